// What the threads of this process are doing, as the kernel reports it, for tests that must know
// that another thread has reached a blocking wait before they go on (rather than sleeping until it
// probably has).
//
// ThreadIds(): the kernel ids of this process's threads now.
// CurrentThreadId(): the calling thread's kernel id.
// IsWaitingOnFutex(id): whether that thread sleeps in the futex system call, which is where a
// thread waits for a mutex, a condition variable or a join; false for a thread that runs, sleeps
// in any other call (poll, nanosleep, read) or is gone, and for id 0.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace tztest {

inline std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
    ids.insert(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
  return ids;
}

inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

inline bool IsWaitingOnFutex(pid_t inThread) {
  if (inThread == 0) return false;
  // "<number> <arguments...>" while the thread is blocked in a system call; "running" or "-1 ..."
  // otherwise.
  std::ifstream in("/proc/self/task/" + std::to_string(inThread) + "/syscall");
  long number = -1;
  return static_cast<bool>(in >> number) && number == SYS_futex;
}

}  // namespace tztest
