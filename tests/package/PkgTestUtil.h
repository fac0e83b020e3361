// Helpers shared by the package tests: fixture paths, a scratch folder, reading whole streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "pkg/Package.h"
#include "pkg/PkgException.h"

namespace pkgtest {

inline std::filesystem::path FixtureDir() {
  return std::filesystem::path(TZ_BINARY_DIR) / "tests/package/fixtures";
}
inline std::string Fixture(const std::string& inName) { return (FixtureDir() / inName).string(); }

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& inPath) {
  const std::string bytes = tztest::ReadFile(inPath);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The shared scratch folder (TestFiles.h), with its path as a std::filesystem::path.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& inName) : m_folder(inName), m_path(m_folder.Path()) {}
  const std::filesystem::path& Path() const { return m_path; }
  std::size_t CountFiles() const { return m_folder.CountFiles(); }

 private:
  tztest::ScratchFolder m_folder;
  std::filesystem::path m_path;
};

// Reads a stream to its end in blocks of inBlock bytes.
inline std::string ReadAll(std::istream& inStream, std::size_t inBlock = 65536) {
  std::string all;
  std::string block(inBlock, '\0');
  while (inStream) {
    inStream.read(&block[0], static_cast<std::streamsize>(block.size()));
    all.append(block.data(), static_cast<std::size_t>(inStream.gcount()));
  }
  return all;
}

// The code of the PackageException that inAction throws, or -1 when it throws none.
template <class F>
int CodeOf(F inAction) {
  try {
    inAction();
  } catch (const pkg::PackageException& e) {
    return e.GetCode();
  }
  return -1;
}

// Every file and folder below inRoot: relative path -> contents ("<dir>" for a folder); empty
// when inRoot does not exist.
inline std::map<std::string, std::string> Tree(const std::filesystem::path& inRoot) {
  std::map<std::string, std::string> tree;
  if (!std::filesystem::exists(inRoot)) {
    return tree;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(inRoot)) {
    const std::string rel = std::filesystem::relative(entry.path(), inRoot).string();
    tree[rel] = entry.is_directory() ? "<dir>" : tztest::ReadFile(entry.path());
  }
  return tree;
}

}  // namespace pkgtest
