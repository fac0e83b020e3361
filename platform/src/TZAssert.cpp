#include "platform/TZAssert.h"

#include "platform/TZLogger.h"

void TZReportAssert(const char* inMessage, const char* inSourceFile, int32_t inLine) noexcept {
  TZLogger* instance = nullptr;
  try {
    instance = &TZLogger::Instance();
  } catch (...) {
    return;  // the logger could not be made: there is nowhere to report to
  }
  TZLogger& logger = *instance;
  if (!logger.m_enabled) return;
  const char* file = inSourceFile ? inSourceFile : "";
  if (inMessage)
    logger.Log("Assert failed: %s at %s:%d", inMessage, file, inLine);
  else
    logger.Log("Assert failed at %s:%d", file, inLine);
}
