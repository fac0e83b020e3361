// The scratch folder and the whole-file read that every test suite uses.
//
// ScratchFolder: a new, empty folder for one test, made with a unique name under the build
// tree's "tests/scratch" folder (TZ_BINARY_DIR, set for every test by tz_add_gtest; the system's
// temporary folder when it is not set), so that parallel test runs, and other processes running
// the same test, never share one. The destructor removes it with everything in it, read-only
// folders and files included (write permission is given back first); symbolic links are removed,
// never followed. It is the one scratch folder of every suite; suites add only what is theirs.
//
// ReadFile: a file's whole contents as bytes in a string; empty when it cannot be read.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tztest {

inline std::string ReadFile(const std::filesystem::path& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScratchFolder {
 public:
  // inTag starts the folder's name, to tell the folders of different tests apart.
  explicit ScratchFolder(const std::string& inTag = "scratch") {
#ifdef TZ_BINARY_DIR
    const std::filesystem::path parent = std::filesystem::path(TZ_BINARY_DIR) / "tests" / "scratch";
#else
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
#endif
    std::filesystem::create_directories(parent);
    std::string pattern = (parent / (inTag + "-XXXXXX")).string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
      throw std::runtime_error("cannot make a scratch folder under " + parent.string());
    }
    m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's absolute path as text, and the path of a name below it.
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& inRelative) const { return m_path + "/" + inRelative; }

  // Writes a file below the folder (its folders made first), and reads one back whole.
  void Write(const std::string& inRelative, const std::string& inBytes) const {
    std::filesystem::create_directories(std::filesystem::path(File(inRelative)).parent_path());
    std::ofstream(File(inRelative), std::ios::binary | std::ios::trunc) << inBytes;
  }
  std::string Read(const std::string& inRelative) const { return ReadFile(File(inRelative)); }
  // Whether a name below the folder exists; a dangling link counts (it is not followed).
  bool Exists(const std::string& inRelative) const {
    struct stat info;
    return ::lstat(File(inRelative).c_str(), &info) == 0;
  }

  // Regular files below the folder, at any depth.
  std::size_t CountFiles() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path)) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }

 private:
  std::string m_path;
};

}  // namespace tztest
