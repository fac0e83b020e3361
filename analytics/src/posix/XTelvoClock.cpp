/*
 * Local calendar time on POSIX through the reentrant localtime_r.
 */
#include "XTelvoClock.h"

bool XTelvoLocalTime(std::time_t inSeconds, std::tm& outTime) {
  return localtime_r(&inSeconds, &outTime) != nullptr;
}
