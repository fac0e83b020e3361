// The installer's calls into the system (src/posix/).
#pragma once

#include "platform/TZString.h"

// Gives the file's owner, group and others the right to execute it (as far as they may read it).
// False when the file does not exist or its mode cannot be changed.
bool XBKMakeExecutable(const TZString& inPath);
