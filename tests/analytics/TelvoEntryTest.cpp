// The real morlix-installer starts the analytics thread first and stops it at the end: its events
// reach the service (nginx on loopback) before the process exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TelvoTestSupport.h"
#include "TestServers.h"

extern char** environ;

namespace {

using namespace telvotest;

int RunInstaller(const std::vector<std::string>& inArguments,
                 const std::vector<std::string>& inExtraEnvironment, const fs::path& inOut) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    // The extra entries replace inherited ones of the same name.
    bool replaced = false;
    for (const std::string& extra : inExtraEnvironment)
      replaced = replaced || text.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), inExtraEnvironment.begin(), inExtraEnvironment.end());
  std::vector<char*> argv, envp;
  for (const auto& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, inOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(TelvoEntryTest, InstallerSendsTestThenLaunchBeforeItExits) {
  TZ_REQUIRE_TEST_SERVERS();
  TelvoScratch scratch;
  fs::create_directories(scratch.Path() / "tmp");
  fs::create_directories(scratch.TelvoFolder());
  const std::string uid = TestUserId(31);
  WriteFile(scratch.IdFile(), uid);
  // Under a file name of its own, so that no other running copy counts as another instance.
  const fs::path exe = scratch.Path() / ("telvo-" + std::to_string(getpid()) + "-installer");
  fs::copy_file(TZ_INSTALLER_EXE, exe);
  const std::string url = tztest::TestServers::Shared().NginxHttp("/");
  const std::string port = url.substr(17, url.find('/', 17) - 17);
  const int status =
      RunInstaller({exe.string(), "campaign 7#x&y=z"},
                   {"TMPDIR=" + (scratch.Path() / "tmp").string(), "XDG_DATA_HOME=" + scratch.Data().string(),
                    "TZ_TELVO_HOST=127.0.0.1", "TZ_TELVO_PORT=" + port},
                   scratch.Path() / "out.txt");
  EXPECT_EQ(0, status) << ReadFile(scratch.Path() / "out.txt");

  const std::string log =
      tztest::TestServers::Shared().WaitForTelvoLog({"uid=" + uid + "&app=MorlixInstallerTelvo&name=Launch"});
  const auto pings = PingsOf(log, uid);
  ASSERT_EQ(2u, pings.size()) << log;
  EXPECT_EQ("Test", pings[0].Get("name"));
  EXPECT_EQ("campaign%207%23x&y=z", pings[0].Get("value"));
  EXPECT_EQ("Launch", pings[1].Get("name"));
  EXPECT_EQ(0u, pings[1].Get("value").rfind("Linux_", 0)) << pings[1].m_uri;
  const std::string session = pings[0].Get("group").substr(0, 16);
  EXPECT_EQ(session + "_0_", pings[0].Get("group").substr(0, 19));
  EXPECT_EQ(session + "_1_", pings[1].Get("group").substr(0, 19));
  // The events were logged (the first may go to the default log, the thread starts before the
  // switch), and "Done. Exiting ..." comes after the thread's last line.
  const std::string installerLog = ReadFile(scratch.Path() / "tmp" / "tzbk_installer_log.txt");
  const std::string defaultLog = ReadFile(scratch.Path() / "tmp" / "tzbk_log.txt");
  EXPECT_NE(std::string::npos, (installerLog + defaultLog).find("Telvo Test campaign 7#x&y=z"))
      << installerLog;
  const size_t launch = installerLog.find("Telvo Launch Linux_");
  ASSERT_NE(std::string::npos, launch) << installerLog;
  EXPECT_LT(launch, installerLog.find("Done. Exiting ..."));
  EXPECT_EQ(std::string::npos, installerLog.find("Telvo error"));
}

}  // namespace
