// tzpack [--mimetype TYPE] [--store] DIR OUT.zip: writes the folder DIR as the zip package
// OUT.zip with the package library. Entry names are the paths below DIR, '/' separated, in
// sorted order; folders get directory entries. With --mimetype the stored "mimetype" entry
// comes first; --store stores every file instead of deflating it. Each entry is recorded as made
// on a Unix host with its file type and permission bits (owner bits, group and other read and
// execute; set-uid, set-gid, sticky and group or other write are left out). A symbolic link is
// stored as a link entry holding its target, not followed; a link whose target is absolute or
// climbs above DIR fails the run with one line naming it. Other special files are skipped with
// a warning.
// Exit status: 0 success, 1 failure (nothing is left at OUT.zip), 2 wrong command line.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pkg/Package.h"
#include "pkg/PkgException.h"
#include "pkg/zip/ZipLayout.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlock = 1 << 20;

int Usage() {
  std::fprintf(stderr, "usage: tzpack [--mimetype TYPE] [--store] DIR OUT.zip\n");
  return 2;
}

// The entry name of inPath below inRoot, '/' separated.
std::string EntryName(const fs::path& inRoot, const fs::path& inPath) {
  return inPath.lexically_relative(inRoot).generic_string();
}

void AddFile(const pkg::PackagePtr& inPackage, const fs::path& inPath, const std::string& inName,
             bool inStore, std::vector<char>& ioBlock) {
  std::ifstream in(inPath, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + inPath.string());
  }
  pkg::PkgFilePtr file = inPackage->GetEntry(inName, false);
  if (inStore) {
    file->SetCompression(pkg::kPkgCompressionStored);
  }
  pkg::PkgStreamPtr stream = file->OpenStream(pkg::kPkgModeOut, false);
  while (in) {
    in.read(ioBlock.data(), static_cast<std::streamsize>(ioBlock.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      stream->write(ioBlock.data(), got);
    }
  }
  if (in.bad()) {
    throw std::runtime_error("error reading " + inPath.string());
  }
  stream->Close();
}

// The mode an entry records for a file of type inType with permissions inPerms. Set-uid,
// set-gid, sticky and group or other write are left out: a package installs into folders that
// others share, and no reader should restore them.
uint32_t EntryMode(uint32_t inType, fs::perms inPerms) {
  constexpr uint32_t kKept = 0755;
  return inType | (static_cast<uint32_t>(inPerms) & kKept);
}

// Whether the link target inTarget, read from the folder inFolder (a path below the packed
// folder), stays inside the packed folder: relative, and never climbing above its root.
bool StaysInside(const fs::path& inFolder, const fs::path& inTarget) {
  if (inTarget.empty() || inTarget.is_absolute() || inTarget.has_root_name()) {
    return false;
  }
  long depth = 0;
  for (const fs::path& part : inFolder) {
    if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  for (const fs::path& part : inTarget) {
    if (part == "..") {
      if (--depth < 0) {
        return false;
      }
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

// A link is stored as a link entry whose data are its target, as it is (not followed).
void AddLink(const pkg::PackagePtr& inPackage, const fs::path& inPath, const std::string& inName) {
  const fs::path target = fs::read_symlink(inPath);
  if (!StaysInside(fs::path(inName).parent_path(), target)) {
    throw std::runtime_error("link " + inName + " -> " + target.string() + " leaves the packed folder");
  }
  pkg::PkgFilePtr file = inPackage->GetEntry(inName, false);
  file->SetCompression(pkg::kPkgCompressionStored);
  pkg::zip::SetZipEntryUnixMode(*file, pkg::zip::kZipModeLink | 0777);
  const std::string text = target.string();
  pkg::PkgStreamPtr stream = file->OpenStream(pkg::kPkgModeOut, false);
  stream->write(text.data(), static_cast<std::streamsize>(text.size()));
  stream->Close();
}

void Pack(const fs::path& inRoot, const fs::path& inOut, const std::string& inMimeType, bool inStore) {
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(inRoot); it != fs::recursive_directory_iterator(); ++it) {
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());

  pkg::PackagePtr package = pkg::zip::ZipPackageFactory::GetInstance()->CreatePackage(
      inOut.string(), inMimeType, true, nullptr, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  if (!inMimeType.empty()) {
    pkg::zip::SetZipEntryUnixMode(*package->GetEntry("mimetype", true), pkg::zip::kZipModeFile | 0644);
  }
  std::vector<char> block(kReadBlock);
  const fs::path outPath = fs::weakly_canonical(inOut);
  for (const fs::path& path : paths) {
    const std::string name = EntryName(inRoot, path);
    const fs::file_status status = fs::symlink_status(path);
    if (fs::is_regular_file(status) && path.filename() == outPath.filename() &&
        fs::weakly_canonical(path) == outPath) {
      continue;  // the package being written, when it lies inside the folder
    }
    if (!inMimeType.empty() && name == "mimetype") {
      continue;  // the mime type given on the command line is the package's
    }
    if (fs::is_symlink(status)) {
      AddLink(package, path, name);
    } else if (fs::is_directory(status)) {
      pkg::PkgDirectoryPtr folder = package->GetDirectory(name, false);
      folder->Create();
      pkg::zip::SetZipEntryUnixMode(*folder, EntryMode(pkg::zip::kZipModeDirectory, status.permissions()));
    } else if (fs::is_regular_file(status)) {
      AddFile(package, path, name, inStore, block);
      pkg::zip::SetZipEntryUnixMode(*package->GetEntry(name, true),
                                    EntryMode(pkg::zip::kZipModeFile, status.permissions()));
    } else {
      std::fprintf(stderr, "tzpack: skipping %s (not a regular file)\n", path.c_str());
    }
  }
  package->CommitUpdate();
  package->Close();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mimeType;
  bool store = false;
  std::vector<std::string> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mimetype" && i + 1 < argc) {
      mimeType = argv[++i];
      if (mimeType.empty()) {
        return Usage();
      }
    } else if (arg == "--store") {
      store = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) {
    return Usage();
  }
  const fs::path root(operands[0]);
  const fs::path out(operands[1]);
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    std::fprintf(stderr, "tzpack: %s is not a folder\n", root.c_str());
    return 1;
  }
  try {
    Pack(root, out, mimeType, store);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tzpack: %s\n", failure.what());
    fs::remove(out, error);
    return 1;
  }
  return 0;
}
