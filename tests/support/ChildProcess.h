// Other programs a test runs: a shell command whose output it reads, and a helper program (an X
// server's window manager, a tray) that runs beside the test and ends with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tztest {

// The standard output of a shell command (empty when it cannot run).
inline std::string Shell(const std::string& inCommand) {
  std::string output;
  if (FILE* pipe = popen(inCommand.c_str(), "r")) {
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
  }
  return output;
}

// Starts inArguments (found on PATH) with its output thrown away; the child ends with the test
// process, also when that is killed. Returns its pid (-1 when it cannot fork).
inline pid_t SpawnQuiet(const std::vector<std::string>& inArguments) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> argv;
    for (const std::string& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Ends a child started by SpawnQuiet and waits for it; ioPid becomes -1.
inline void StopChild(pid_t& ioPid) {
  if (ioPid <= 0) return;
  kill(ioPid, SIGTERM);
  waitpid(ioPid, nullptr, 0);
  ioPid = -1;
}

}  // namespace tztest
