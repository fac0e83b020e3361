// The registry stand-in: a key of a registry view is a folder under the registry root.
#pragma once

#include "platform/TZString.h"

// Whether <inRoot>/<inView>/HKEY_LOCAL_MACHINE/<inKey> is an existing folder, each "\" of inKey
// a folder level. False when it cannot be read.
bool XBKLocalMachineKeyExists(const TZString& inRoot, const char* inView, const TZString& inKey);
