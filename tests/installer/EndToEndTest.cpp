// The real morlix-installer under Xvfb with the jwm window manager (run as "nobody" when the test
// runs as root), against nginx over HTTPS: Install is pressed with xdotool, the product is
// installed and started as the desktop's user, and nothing of the run but its log file is left in
// the temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <cstdio>
#include <cstring>

#include "../analytics/TelvoTestSupport.h"
#include "InstallerTestSupport.h"

extern char** environ;

using namespace tzinstalltest;

namespace {

const char kProductScript[] = "#!/bin/sh\n# morlix end-to-end product\nsleep 20\n";

// Kills the installer if a test ends before it did (a failed assertion returns early).
struct InstallerGuard {
  pid_t m_pid;
  ~InstallerGuard() {
    int status = 0;
    if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == 0) {
      // The group: the installer and the programs it started.
      kill(-m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
  }
};

class EndToEndTest : public InstallerFixture {
 protected:
  EndToEndTest() : InstallerFixture("e2e", "e2e", kProductScript) {}

  void SetUp() override {
    InstallerFixture::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(m_root + "/tmp");
    const std::string http = tztest::TestServers::Shared().NginxHttp("/");
    m_env.Set("TZ_TELVO_HOST", "127.0.0.1");
    m_env.Set("TZ_TELVO_PORT", http.substr(http.rfind(':') + 1, http.size() - http.rfind(':') - 2));
    m_env.Set("TMPDIR", m_root + "/tmp");
    m_env.Set("XDG_DATA_HOME", m_root + "/data");
  }

  // A 25 MiB download the fault server holds after its first megabyte.
  void ServeStalledDownload() {
    const std::string stalled = m_package + "-stall";
    tztest::TestServers::Shared().MakeFile(stalled + ".bin", 25 * 1024 * 1024, 5);
    WriteHandshake(SuccessReply(
        tztest::TestServers::Shared().FaultHttps("/stall/any/1000000/" + stalled + ".bin"), m_installPath));
  }

  // Starts the installer with its output in <root>/installer.out.
  pid_t StartInstaller() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = m_root + "/installer.out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A copy under a name of this test and process's own: the installer refuses to run beside
    // another copy of the same name, and other end-to-end tests, or other runs of this one, may
    // run at the same time.
    const std::string exe = m_root + "/morlix-installer-" + m_package + "-" + std::to_string(getpid());
    fs::copy_file(TZ_INSTALLER_EXE, exe, fs::copy_options::overwrite_existing);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    // A process group of its own, so that a failed test can stop the installer and its boxes.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // The installer's main window id, waiting up to 20 s for it.
  std::string WaitForWindow() {
    for (int i = 0; i < 200; ++i) {
      const std::string id = Capture("xdotool search --name '^Tarsel Morlix$' 2>/dev/null | head -n 1");
      if (!id.empty()) return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  // Waits up to inSeconds for the process to end; its exit status, or -1 (then it is killed).
  int WaitForExit(pid_t inPid, int inSeconds) {
    for (int i = 0; i < inSeconds * 10; ++i) {
      int status = 0;
      if (waitpid(inPid, &status, WNOHANG) == inPid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(-inPid, SIGKILL);
    waitpid(inPid, nullptr, 0);
    return -1;
  }

  std::string InstallerOutput() { return ReadFile(m_root + "/installer.out"); }

  // Clicks Install (365..503 x 393..428 in the window) until the installer logs that the install
  // began: on a loaded machine a click that comes before the window takes input is lost.
  bool PressInstall(const std::string& inWindow) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (std::system(("xdotool mousemove --window " + inWindow + " 434 410 click 1").c_str()) != 0) continue;
      for (int i = 0; i < 50; ++i) {
        if (InstallerOutput().find("Morlix installer version") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return false;
  }
};

TEST_F(EndToEndTest, InstallStartsTheProductAsTheDesktopUser) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and jwm did not start";
  ServeGoodPackage();
  const int handshakes = CountAccess("GET", "/handshake");
  const pid_t installer = StartInstaller();
  InstallerGuard guard{installer};
  const std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty()) << InstallerOutput();
  ASSERT_TRUE(PressInstall(window)) << InstallerOutput();
  const int status = WaitForExit(installer, 120);
  const std::string output = InstallerOutput();
  EXPECT_EQ(status, 0) << output;
  for (const char* stage : {"Handshaking ... ", "Downloading ... ", "Extracting ... ", "Installing ... ",
                            "Launching Morlix ...", "Launching Morlix complete."})
    EXPECT_NE(output.find(stage), std::string::npos) << stage;
  EXPECT_EQ(CountAccess("GET", "/handshake") - handshakes, 1);

  // The installer ran as this test's user; the product runs as the desktop's.
  std::vector<int> products = FindProcesses(m_installPath + " --campaignID cnet");
  ASSERT_EQ(products.size(), 1u) << output;
  EXPECT_EQ(StatusField(products[0], "Uid"), desktop.DesktopUid());
  if (geteuid() == 0) {
    EXPECT_NE(StatusField(products[0], "Uid"), 0);
  }
  kill(products[0], SIGTERM);

  EXPECT_TRUE(fs::exists(m_installPath));
  EXPECT_TRUE(
      fs::is_directory(m_root + "/registry/64/HKEY_LOCAL_MACHINE/SOFTWARE/Tarsel/Tarsel Morlix/11.0"));
  // Nothing of the run but its log files is left in the temporary folder.
  for (const std::string& name : tztest::ListFolder(m_root + "/tmp"))
    EXPECT_TRUE(name == "tzbk_installer_log.txt" || name == "tzbk_log.txt") << name;

  // The run's pings reached the analytics service with one uid and one session, numbered 0, 1,
  // 2, ..., its stages in order.
  const std::string uid =
      ReadFile(m_root + "/data/Tarsel/Access Tarsel Resource 11.0/userid.txt").substr(0, 22);
  const std::vector<telvotest::Ping> pings =
      telvotest::PingsOf(tztest::TestServers::Shared().WaitForTelvoLog(
                             {"uid=" + uid + "&app=MorlixInstallerTelvo&name=InstallSuccess"}),
                         uid);
  ASSERT_FALSE(pings.empty());
  const std::string session = pings[0].Get("group").substr(0, pings[0].Get("group").find('_'));
  std::vector<std::string> stages;
  for (size_t i = 0; i < pings.size(); ++i) {
    EXPECT_EQ(pings[i].Get("group").rfind(session + "_" + std::to_string(i) + "_", 0), 0u) << pings[i].m_uri;
    const std::string name = pings[i].Get("name");
    if (name != "DownloadProgress") stages.push_back(name);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"Launch", "InstallBegin", "HandshakeBegin", "HandshakeDone",
                                              "DownloadBegin", "DownloadDone", "ExtractBegin", "ExtractDone",
                                              "SetupBegin", "SetupDone", "AppLaunchBegin", "AppLaunchDone",
                                              "InstallSuccess"}));
}

TEST_F(EndToEndTest, RetryAfterASetupFailureResumesAtSetup) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and jwm did not start";
  const std::string codeFile = m_root + "/exit-code";
  WriteAll(codeFile, "19");
  ServeGoodPackage({{"exitCodeFile", codeFile}});
  const int handshakes = CountAccess("GET", "/handshake");
  const int downloads = CountAccess("HEAD", "/" + m_package + ".zip");
  const pid_t installer = StartInstaller();
  InstallerGuard guard{installer};
  const std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty()) << InstallerOutput();
  ASSERT_TRUE(PressInstall(window)) << InstallerOutput();
  // The error box (Retry default) appears in the window, which comes back from the stand-in, once
  // setup has failed: answer it with Return.
  bool shown = false;
  for (int i = 0; i < 900 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = InstallerOutput().find("Tarsel Morlix is currently running.") != std::string::npos &&
            Capture("xwininfo -id " + window + " 2>/dev/null").find("IsViewable") != std::string::npos;
  }
  ASSERT_TRUE(shown) << InstallerOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(std::system(("xdotool windowactivate --sync " + window + " windowfocus --sync " + window +
                         " key Return 2>/dev/null")
                            .c_str()),
            0);
  const int status = WaitForExit(installer, 120);
  EXPECT_EQ(status, 0) << InstallerOutput();
  EXPECT_NE(InstallerOutput().find("Launching Morlix complete."), std::string::npos) << InstallerOutput();
  EXPECT_EQ(CountAccess("GET", "/handshake") - handshakes, 1);
  EXPECT_EQ(CountAccess("HEAD", "/" + m_package + ".zip") - downloads, 1);
  for (int pid : FindProcesses(m_installPath + " --campaignID cnet")) kill(pid, SIGTERM);
}

// Geometry of an X window from xwininfo: its absolute position and size; false when it has none.
// (xdotool's position of a framed window counts the frame twice.)
// Asked a few times: a window being mapped or framed may not answer at once.
bool Geometry(const std::string& inWindow, int& outX, int& outY, int& outW, int& outH) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string info = Capture("xwininfo -id " + inWindow + " 2>/dev/null");
    auto field = [&](const char* inName, int& outValue) {
      const size_t at = info.find(inName);
      return at != std::string::npos &&
             std::sscanf(info.c_str() + at + std::strlen(inName), "%d", &outValue) == 1;
    };
    if (field("Absolute upper-left X:", outX) && field("Absolute upper-left Y:", outY) &&
        field("Width:", outW) && field("Height:", outH))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Moves the pointer to inX, inY and clicks, with a one-pixel move first that SDL notices.
void ClickScreen(int inX, int inY) {
  std::system(("xdotool mousemove " + std::to_string(inX - 1) + " " + std::to_string(inY - 1) +
               " mousemove_relative 1 1 sleep 0.1 click 1")
                  .c_str());
}

// Cancel through the window while the download is held by the server: the notification-area
// icon brings the window back, Cancel and Yes open the long survey, and its second answer leaves.
// The installer ends with status 0, without an error box, having sent "InstallExit", and leaves
// nothing but its logs in the temporary folder.
TEST_F(EndToEndTest, CancelDuringTheDownloadThroughTheWindow) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and jwm did not start";
  ServeStalledDownload();
  const pid_t installer = StartInstaller();
  InstallerGuard guard{installer};
  const std::string window = WaitForWindow();
  ASSERT_FALSE(window.empty()) << InstallerOutput();
  ASSERT_TRUE(PressInstall(window)) << InstallerOutput();
  for (int i = 0; i < 300 && InstallerOutput().find("Downloading ... ") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(InstallerOutput().find("Downloading ... "), std::string::npos) << InstallerOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  // The icon: the small square window named as the installer, docked in jwm's tray or the
  // notification-area stand-in (the balloon and the tip have its name too).
  auto visible = [&] {
    return Capture("xdotool search --onlyvisible --name '^Tarsel Morlix$' 2>/dev/null").find(window) !=
           std::string::npos;
  };
  for (int attempt = 0; attempt < 5 && !visible(); ++attempt) {
    std::istringstream ids(Capture("xdotool search --name '^Tarsel Morlix Installer$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
      int x = 0, y = 0, w = 0, h = 0;
      if (Geometry(id, x, y, w, h) && w == h && w <= 64) ClickScreen(x + w / 2, y + h / 2);
    }
    for (int i = 0; i < 20 && !visible(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(visible()) << InstallerOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Cancel (the button at 603, 64), then Yes in the confirmation drawn in the window: Tab moves
  // the focus from No (the default) to Yes, and Return presses it.
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(Geometry(window, left, top, width, height))
      << window << "\n"
      << Capture("xwininfo -id " + window + " 2>&1; xwininfo -root -tree") << InstallerOutput();
  ClickScreen(left + 603, top + 64);
  for (int attempt = 0; attempt < 5 && InstallerOutput().find("Telvo AppCloseMBYes") == std::string::npos;
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::system(("xdotool windowactivate --sync " + window + " windowfocus --sync " + window +
                 " key --delay 100 Tab Return 2>/dev/null")
                    .c_str());
    for (int i = 0; i < 10 && InstallerOutput().find("Telvo AppCloseMBYes") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(InstallerOutput().find("Telvo AppCloseMBYes"), std::string::npos) << InstallerOutput();

  // The long survey's second answer (its rows are 50 pixels apart from 226) ends the run.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(Geometry(window, left, top, width, height));
  ClickScreen(left + 400, top + 290);
  const int status = WaitForExit(installer, 30);
  const std::string output = InstallerOutput();
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Telvo ExitSurveyResult 5"), std::string::npos) << output;
  EXPECT_NE(output.find("Telvo InstallExit"), std::string::npos) << output;
  EXPECT_EQ(output.find("Telvo LastError"), std::string::npos) << output;
  EXPECT_EQ(output.find("Extracting ... "), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(m_installPath));
  for (const std::string& name : tztest::ListFolder(m_root + "/tmp"))
    EXPECT_TRUE(name == "tzbk_installer_log.txt" || name == "tzbk_log.txt") << name;
}

// A termination signal ends the installer through its ordinary way out: on the welcome screen and
// while a download is held by the server, the run logs its usual last lines, sends "InstallExit",
// ends with 128 + the signal in bounded time and leaves nothing but its logs in the temporary
// folder (the session folder with the certificate bundle is gone). A second signal does not wait:
// the session folder still goes, and the status is that of the signal received first.
TEST_F(EndToEndTest, TerminationSignalRunsTheCleanUp) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and jwm did not start";
  // What the temporary folder holds besides the run's logs.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const std::string& name : tztest::ListFolder(m_root + "/tmp"))
      if (name != "tzbk_installer_log.txt" && name != "tzbk_log.txt") names.push_back(name);
    return names;
  };
  enum Moment { kOnWelcome, kWhileDownloading, kWithTheErrorBoxOpen };
  struct Case {
    int m_signal;
    Moment m_moment;
    int m_second;  // a different signal sent right after the first, or 0
  };
  for (const Case& test :
       {Case{SIGHUP, kOnWelcome, 0}, Case{SIGTERM, kWhileDownloading, 0}, Case{SIGINT, kWhileDownloading, 0},
        Case{SIGTERM, kWhileDownloading, SIGINT}, Case{SIGTERM, kWithTheErrorBoxOpen, 0}}) {
    const char* const moments[] = {" on welcome", " while downloading", " with the error box open"};
    SCOPED_TRACE(std::string(strsignal(test.m_signal)) + moments[test.m_moment] +
                 (test.m_second ? " and a second signal" : ""));
    if (test.m_moment == kWithTheErrorBoxOpen)
      WriteHandshake(
          SuccessReply(tztest::TestServers::Shared().NginxHttps("/no-such-package.zip"), m_installPath));
    else
      ServeStalledDownload();
    const pid_t installer = StartInstaller();
    InstallerGuard guard{installer};
    const std::string window = WaitForWindow();
    ASSERT_FALSE(window.empty()) << InstallerOutput();
    const char* const ready = test.m_moment == kOnWelcome          ? "Waiting for install button click ..."
                              : test.m_moment == kWhileDownloading ? "Downloading ... "
                                                                   : "with the error code 9002.";
    if (test.m_moment != kOnWelcome) {
      ASSERT_TRUE(PressInstall(window)) << InstallerOutput();
    }
    for (int i = 0; i < 300 && InstallerOutput().find(ready) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(InstallerOutput().find(ready), std::string::npos) << InstallerOutput();
    if (test.m_moment == kWithTheErrorBoxOpen) {
      // The box is drawn in the window, which comes back from the stand-in to show it.
      auto viewable = [&] {
        return Capture("xwininfo -id " + window + " 2>/dev/null").find("IsViewable") != std::string::npos;
      };
      for (int i = 0; i < 100 && !viewable(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_TRUE(viewable()) << InstallerOutput();
    }
    // The session folder holds the certificate bundle while the run lives.
    ASSERT_FALSE(leftovers().empty());

    ASSERT_EQ(kill(installer, test.m_signal), 0);
    if (test.m_second) kill(installer, test.m_second);
    const int status = WaitForExit(installer, 15);
    const std::string output = InstallerOutput();
    if (test.m_second) {
      // Two signals pending at once arrive lowest number first: the status is that of either.
      EXPECT_TRUE(status == 128 + test.m_signal || status == 128 + test.m_second) << status << output;
      EXPECT_NE(output.find("Leaving at once"), std::string::npos) << output;
    } else {
      EXPECT_EQ(status, 128 + test.m_signal) << output;
      EXPECT_EQ(output.find("Leaving at once"), std::string::npos) << output;
      EXPECT_NE(output.find("Telvo InstallExit"), std::string::npos) << output;
      EXPECT_NE(output.find("Done. Exiting ..."), std::string::npos) << output;
      if (test.m_moment != kOnWelcome) {
        EXPECT_NE(output.find("UI loop done"), std::string::npos) << output;
      }
    }
    // The box went with the run, answered Cancel: no second attempt began.
    if (test.m_moment == kWithTheErrorBoxOpen) {
      const std::string begin = "Telvo HandshakeBegin";
      const size_t first = output.find(begin);
      EXPECT_NE(first, std::string::npos) << output;
      EXPECT_EQ(output.find(begin, first + 1), std::string::npos) << output;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
