// System calls the file layer needs beyond the C runtime's buffered files. The Linux half is
// src/posix/XPkgFile.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace pkg {

// The runtime's text for the error number ("Unknown error" when it has none).
std::string XPkgErrorText(int inErrno);

// The calendar time inTime in the local time zone; false when it cannot be expressed.
bool XPkgLocalTime(std::time_t inTime, std::tm& outTime);

// The process id.
uint32_t XPkgProcessId();

// The temporary folder: $TMPDIR, else "/tmp".
std::string XPkgTempFolder();

// fopen with the mode text; null with outErrno set on failure.
std::FILE* XPkgOpen(const std::string& inPath, const char* inMode, int& outErrno);

// Removes the file, or renames inFrom to inTo replacing it; 0, or the errno value.
int XPkgRemove(const std::string& inPath);
int XPkgRename(const std::string& inFrom, const std::string& inTo);

// Gives inFile the permission bits of the file inModel; failures are ignored (the file keeps
// owner-only permissions).
void XPkgCopyPermissions(const std::string& inModel, std::FILE* inFile);

// Creates inPath exclusively (read and write for the owner only) and returns it as a buffered
// file opened "w+b". Returns null with outErrno set when the file exists (EEXIST) or cannot be
// made; the file is removed again when only the buffered wrapping fails.
std::FILE* XPkgCreateExclusive(const std::string& inPath, int& outErrno);

// 64-bit seek, tell and truncate on a buffered file; false or -1 on failure with errno set.
bool XPkgSeek(std::FILE* inFile, int64_t inOffset, int inOrigin);
int64_t XPkgTell(std::FILE* inFile);
bool XPkgTruncate(std::FILE* inFile, int64_t inSize);

}  // namespace pkg
