#include "XTZLogger.h"

#include <cstring>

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
