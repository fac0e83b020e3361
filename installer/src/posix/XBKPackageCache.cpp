// The package cache's file-system half: making and checking the folder, removing old entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "installer/BKPackageCache.h"

// Only the effective uid is read, so any process whose effective uid is 0 counts as a system
// install, whatever its real uid.
bool BKPackageCache::IsSystemInstall() { return ::geteuid() == 0; }

bool BKPackageCache::Prepare(const std::string& inFolder, std::string& outWhy) {
  // An empty or relative path is refused before anything is made, so the parent loop always starts
  // after a leading slash.
  if (inFolder.empty() || inFolder[0] != '/') {
    outWhy = "no absolute folder named";
    return false;
  }
  // The missing folders on the way, as private as the cache itself.
  for (size_t slash = inFolder.find('/', 1); slash != std::string::npos;
       slash = inFolder.find('/', slash + 1))
    ::mkdir(inFolder.substr(0, slash).c_str(), 0700);
  // An existing folder is not an error here; whether it is a usable folder is decided after
  // opening it.
  if (::mkdir(inFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    outWhy = std::string("cannot be made (") + std::strerror(errno) + ")";
    return false;
  }
  // Opened without following a link, then checked and tightened through the descriptor, so that
  // what is checked is what is used.
  const int fd = ::open(inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat info;
    // With O_NOFOLLOW a link usually fails with ELOOP; the lstat check still names a link when
    // open reports another error.
    if (errno == ELOOP || (::lstat(inFolder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)))
      outWhy = "is a link";
    else if (errno == ENOTDIR)
      outWhy = "is not a folder";
    else
      outWhy = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return false;
  }
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    outWhy = std::string("cannot be read (") + std::strerror(errno) + ")";
  } else if (info.st_uid != ::geteuid()) {
    outWhy = "belongs to uid " + std::to_string(info.st_uid);
    ok = false;
  } else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    outWhy = std::string("its mode cannot be set to 0700 (") + std::strerror(errno) + ")";
    ok = false;
  }
  ::close(fd);
  return ok;
}

int BKPackageCache::Sweep(const std::string& inFolder, const std::string& inKeep, int64_t inNow,
                          int64_t inMaxAgeSeconds) {
  const int dirFd = ::open(inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A missing or unopenable folder sweeps nothing and reports 0 removed.
  if (dirFd < 0) return 0;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return 0;
  }
  const std::string prefix = kEntryPrefix;
  const std::string working = inKeep + ".tzdl";
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Entries without kEntryPrefix are skipped, and so are "." and "..".
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat info;
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode)) continue;
    // The kept entry and any name starting with inKeep + ".tzdl" count as ours; with an empty
    // inKeep nothing does, so every prefixed non-folder is removed.
    const bool ours = !inKeep.empty() && (name == inKeep || name.compare(0, working.size(), working) == 0);
    // Example: inNow 1000, mtime 100, inMaxAgeSeconds 600 gives an age of 900, which is over 600,
    // so even an entry of ours is removed.
    const bool old = inNow - static_cast<int64_t>(info.st_mtime) > inMaxAgeSeconds;
    if ((!ours || old) && ::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}
