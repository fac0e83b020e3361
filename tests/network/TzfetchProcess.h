// Starts the tzfetch tool as a separate process, as a person runs it, for the tests of the tool.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

extern char** environ;

namespace nettest {

// Starts tzfetch with inArgs and TMPDIR=inTmp, standard input from /dev/null and standard error to
// inErrFile; returns the pid (-1 when it cannot start). inEnv: extra NAME=value entries; every proxy
// variable of the test's own environment is dropped, so only what a test sets applies.
inline pid_t StartTzfetch(const std::vector<std::string>& inArgs, const std::string& inTmp,
                          const std::string& inErrFile, const std::vector<std::string>& inEnv = {}) {
  std::vector<std::string> args = {TZ_BINARY_DIR "/tools/tzfetch"};
  args.insert(args.end(), inArgs.begin(), inArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "tmpdir" && name.find("proxy") == std::string::npos) env.push_back(entry);
  }
  env.push_back("TMPDIR=" + inTmp);
  env.insert(env.end(), inEnv.begin(), inEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, inErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace nettest
