#pragma once
// The platform file tests' helpers: small helpers to write and read whole files, and the log
// written during an action. Their scratch folder is tztest::ScratchFolder (tests/support).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "TestFiles.h"
#include "platform/TZFile.h"
#include "platform/TZLogger.h"
#include "platform/TZString.h"

inline void WriteFileText(const std::string& inPath, const std::string& inText) {
  std::ofstream out(inPath, std::ios::binary | std::ios::trunc);
  out << inText;
}

inline std::string ReadFileText(const std::string& inPath) { return tztest::ReadFile(inPath); }

inline bool PathExists(const std::string& inPath) {
  struct stat info;
  return lstat(inPath.c_str(), &info) == 0;
}

inline long long FileSize(const std::string& inPath) {
  struct stat info;
  return stat(inPath.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// What the process-wide logger wrote while inAction ran: the log goes to a scratch file for that
// time and back to its previous file afterwards.

inline std::string LoggedDuring(const std::function<void()>& inAction) {
  tztest::ScratchFolder folder("tz-files-log");
  const std::string path = folder.Path() + "/log.txt";
  TZLogger& logger = TZLogger::Instance();
  const TZString previous = logger.GetLogFile();
  logger.SetLogFile(TZString(path.c_str()));
  inAction();
  logger.SetLogFile(previous);
  return ReadFileText(path);
}

// A file object for a UTF-8 path.
inline TZFile FileAt(const std::string& inPath) { return TZFile(TZString(inPath.c_str(), 1)); }

// Bytes as spaced lower-case hex pairs, so a failed comparison shows where the bytes differ.
inline std::string Hex(const std::string& inBytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : inBytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}
