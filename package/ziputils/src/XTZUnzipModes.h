// What unpacking needs of the system to give entries their Unix modes and links; the system's
// half is in posix/.
//
// Both act on paths that the unzip itself made or checked below its destination (see
// TZInternalZipUtils.h). Thread-safe.
#pragma once

#include <cstdint>
#include <string>

// Sets the permission bits (07777 and below) of the file or folder at inPath, which this unzip
// has just made: one system call, which would follow a link standing there. False, with the
// system's reason in outWhy, when it cannot.
bool XTZSetPermissions(const std::string& inPath, uint32_t inPermissions, std::string& outWhy);

// Makes the symbolic link inPath holding inTarget. A file or a link already at inPath is
// replaced (the link is made beside it under a fresh name and renamed over it); a folder there
// is refused. False, with the reason in outWhy, when the link cannot be made.
bool XTZMakeLink(const std::string& inTarget, const std::string& inPath, std::string& outWhy);
