// A scratch folder for file tests, removed with everything in it (write bits restored first), on
// the shared helper of tests/support.
#ifndef TESTS_FOUNDATION_TEMPFOLDER_H
#define TESTS_FOUNDATION_TEMPFOLDER_H

#include <sys/stat.h>
#include <tarsel/orn/AFile.h>
#include <tarsel/orn/APath.h>
#include <tarsel/orn/AString.h>
#include <tarsel/orn/AString8.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestFiles.h"

// The shared scratch folder (TestFiles.h) with the foundation tests' conveniences.
class TempFolder {
 public:
  TempFolder() : m_folder("orn-test") {}

  bool Ok() const { return !m_folder.Path().empty(); }
  // The absolute UTF-8 path of a name below the root.
  std::string Path(const std::string& inRelative = "") const {
    return inRelative.empty() ? m_folder.Path() : m_folder.File(inRelative);
  }
  void Write(const std::string& inRelative, const std::string& inContents) const {
    std::filesystem::create_directories(std::filesystem::path(Path(inRelative)).parent_path());
    std::ofstream(Path(inRelative), std::ios::binary) << inContents;
  }
  std::string Read(const std::string& inRelative) const { return tztest::ReadFile(Path(inRelative)); }
  bool Exists(const std::string& inRelative) const {
    struct stat info;
    return ::lstat(Path(inRelative).c_str(), &info) == 0;
  }

 private:
  tztest::ScratchFolder m_folder;
};

inline tarsel::orn::AString Text(const std::string& inUtf8) {
  tarsel::orn::AString text;
  tarsel::orn::AString::UTF8ToAString(tarsel::orn::AString8(inUtf8.data(), inUtf8.size()), text);
  return text;
}

inline std::string Utf8(const tarsel::orn::AString& inText) {
  tarsel::orn::AString8 bytes;
  tarsel::orn::AString::AStringToUTF8(inText, bytes);
  return std::string(bytes.c_str(), bytes.size());
}

inline tarsel::orn::AFile FileAt(const std::string& inUtf8) { return tarsel::orn::AFile(Text(inUtf8)); }

#endif  // TESTS_FOUNDATION_TEMPFOLDER_H
