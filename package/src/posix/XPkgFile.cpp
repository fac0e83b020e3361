/*
 * Implements the file-layer system calls with POSIX and GNU C library functions, reporting failure
 * through errno values, null or false instead of exceptions.
 */
#include "XPkgFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pkg {

std::string XPkgErrorText(int inErrno) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(inErrno, buffer, sizeof(buffer));
  return text != nullptr ? text : "Unknown error";
}

bool XPkgLocalTime(std::time_t inTime, std::tm& outTime) { return localtime_r(&inTime, &outTime) != nullptr; }

uint32_t XPkgProcessId() { return static_cast<uint32_t>(::getpid()); }

std::string XPkgTempFolder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (dir != nullptr && dir[0] != '\0') {
    return dir;
  }
  return "/tmp";
}

std::FILE* XPkgOpen(const std::string& inPath, const char* inMode, int& outErrno) {
  std::FILE* file = std::fopen(inPath.c_str(), inMode);
  if (file == nullptr) {
    // errno is read at once, before another call can overwrite it.
    outErrno = errno;
  }
  return file;
}

// unlink removes files only, not directories.
int XPkgRemove(const std::string& inPath) { return ::unlink(inPath.c_str()) == 0 ? 0 : errno; }

int XPkgRename(const std::string& inFrom, const std::string& inTo) {
  return std::rename(inFrom.c_str(), inTo.c_str()) == 0 ? 0 : errno;
}

void XPkgCopyPermissions(const std::string& inModel, std::FILE* inFile) {
  struct stat model {};
  // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file-type bits
  // of st_mode.
  if (::stat(inModel.c_str(), &model) == 0) {
    (void)::fchmod(::fileno(inFile), model.st_mode & 07777);
  }
}

std::FILE* XPkgCreateExclusive(const std::string& inPath, int& outErrno) {
  // O_EXCL makes an existing path fail with EEXIST instead of being reused; O_CLOEXEC keeps the
  // descriptor out of programs the process executes.
  const int fd = ::open(inPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    outErrno = errno;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w+b");
  if (file == nullptr) {
    // errno is saved before close and unlink, which could change it.
    outErrno = errno;
    ::close(fd);
    ::unlink(inPath.c_str());
    return nullptr;
  }
  return file;
}

bool XPkgSeek(std::FILE* inFile, int64_t inOffset, int inOrigin) {
  // 0 and 1 pick the start and the current position; any other origin seeks from the end.
  const int whence = inOrigin == 0 ? SEEK_SET : (inOrigin == 1 ? SEEK_CUR : SEEK_END);
  return ::fseeko(inFile, static_cast<off_t>(inOffset), whence) == 0;
}

int64_t XPkgTell(std::FILE* inFile) { return static_cast<int64_t>(::ftello(inFile)); }

bool XPkgTruncate(std::FILE* inFile, int64_t inSize) {
  // Buffered writes must reach the descriptor first, or a later flush could write them past the
  // new size.
  if (std::fflush(inFile) != 0) {
    return false;
  }
  return ::ftruncate(::fileno(inFile), static_cast<off_t>(inSize)) == 0;
}

}  // namespace pkg
