// Spawn actions shared by the program's posix_spawn calls.
#pragma once

#include <dirent.h>
#include <spawn.h>

#include <cerrno>
#include <cstdlib>

// Adds to inActions one close action for each descriptor from inLowest up that is open now,
// listed from /proc/self/fd. Returns 0 or an error number, as the posix_spawn_file_actions
// functions do. A descriptor another thread opens after this call reaches the child unless it is
// close-on-exec; a listed one that is closed by the time of the spawn is skipped by the child.
inline int XTZAddCloseEachOpen(posix_spawn_file_actions_t* inActions, int inLowest) {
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
}

// Adds to inActions the closing, in the child, of every descriptor from inLowest up: the C
// library's own action from 2.34 on, else (the release file is built on 2.31) XTZAddCloseEachOpen.
inline int XTZAddCloseFrom(posix_spawn_file_actions_t* inActions, int inLowest) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  return posix_spawn_file_actions_addclosefrom_np(inActions, inLowest);
#else
  return XTZAddCloseEachOpen(inActions, inLowest);
#endif
}
