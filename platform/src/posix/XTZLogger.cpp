/*
 * Passes the logger's UTF-16 input to the narrow WriteLine after UTF-8 conversion, converts times
 * to UTC, names the default log file in the temporary folder, and opens that file only after
 * checking it. Any exception during conversion or formatting is swallowed, so the line is dropped.
 */
#include "XTZLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/TZFileUtil.h"

void XTZLogger::WriteLineW(const TZString& inLine) noexcept {
  if (!m_enabled) return;
  try {
    WriteLine(inLine.ToUTF8().c_str());
  } catch (...) {
    // The line is lost (see TZLogger.h).
  }
}

void XTZLogger::LogW(const char16_t* inFormat, ...) noexcept {
  if (!m_enabled || !inFormat) return;
  va_list args;
  va_start(args, inFormat);
  try {
    const std::string format = TZString(inFormat).ToUTF8();
    // A format with no '%' is written as it is, without FormatV, so text such as "Ready" never
    // reads the argument list.
    if (!std::strchr(format.c_str(), '%')) {
      WriteLine(format.c_str());
    } else {
      const std::string line = FormatV(format.c_str(), args);
      WriteLine(line.c_str());
    }
  } catch (...) {
    // The line is lost (see TZLogger.h).
  }
  va_end(args);
}

bool XTZUtcTime(std::time_t inTime, std::tm& outTime) { return gmtime_r(&inTime, &outTime) != nullptr; }

TZString XTZDefaultLogPath() {
  TZString folder = TZFileUtil::GetTempFolder().ToString();
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder + u"tzbk_log.txt";
}

std::unique_ptr<std::ofstream> XTZOpenLogStream(const TZString& inPath) {
  const std::string path = inPath.ToUTF8();
  // O_NOFOLLOW makes the open fail if the path is a symbolic link, and O_NONBLOCK keeps it from
  // waiting if the path is a FIFO. The file is not truncated yet.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  struct stat info;
  // The file is emptied only after the checks pass: it must be a regular file owned by the
  // effective user, with one link. Otherwise it is left untouched and null is returned.
  const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                    info.st_nlink == 1 && ::ftruncate(fd, 0) == 0;
  std::unique_ptr<std::ofstream> stream;
  if (ours) {
    // The stream opens the very file the descriptor holds (a name swapped meanwhile does not
    // matter); appending, since it has been emptied already.
    stream =
        std::make_unique<std::ofstream>("/proc/self/fd/" + std::to_string(fd), std::ios::out | std::ios::app);
    if (!stream->is_open()) stream.reset();
  }
  ::close(fd);
  return stream;
}
