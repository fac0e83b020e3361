// Spawn actions shared by the program's posix_spawn calls.
#pragma once

#include <dirent.h>
#include <spawn.h>

#include <cerrno>
#include <cstdlib>

// Adds to inActions the closing, in the child, of every descriptor from inLowest up. Returns 0 or
// an error number, as the posix_spawn_file_actions functions do. With C library 2.34 and later
// the library's own action does it. Older ones (the release file is built on 2.31) get one close
// action for each descriptor open now, listed from /proc/self/fd: a descriptor another thread
// opens after this call reaches the child unless it is close-on-exec. A listed descriptor that is
// closed by then is skipped by the child.
inline int XTZAddCloseFrom(posix_spawn_file_actions_t* inActions, int inLowest) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return posix_spawn_file_actions_addclosefrom_np(inActions, inLowest);
#else
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return errno;
  const int own = dirfd(folder);
  int result = 0;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < inLowest || fd == own) continue;
    result = posix_spawn_file_actions_addclose(inActions, static_cast<int>(fd));
    if (result != 0) break;
  }
  closedir(folder);
  return result;
#endif
}
