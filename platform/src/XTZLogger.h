// The logger of this platform: wide texts become UTF-8; there is no debugger output.
#pragma once

#include <ctime>
#include <fstream>
#include <memory>

#include "platform/TZLogger.h"

class XTZLogger : public TZLogger {
 public:
  XTZLogger() = default;

  void WriteLineW(const TZString& inLine) noexcept override;
  void LogW(const char16_t* inFormat, ...) noexcept override;
};

// The calendar time inTime in UTC; false (outTime untouched) when it cannot be expressed.
bool XTZUtcTime(std::time_t inTime, std::tm& outTime);

// The temporary folder + "tzbk_log.txt".
TZString XTZDefaultLogPath();

// Opens inPath for the log, emptied: created if missing; refused (null) when it is a symbolic
// link, not a plain file, not this user's, or has another name (a hard link).
std::unique_ptr<std::ofstream> XTZOpenLogStream(const TZString& inPath);
