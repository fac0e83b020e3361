// The platform half of the analytics identity: the local calendar time.
#pragma once

#include <ctime>

// Breaks inSeconds (since 1970, UTC) into local calendar time; false if the system cannot.
// Thread-safe.
bool XTelvoLocalTime(std::time_t inSeconds, std::tm& outTime);
