// Pieces shared by the installer's service and end-to-end tests: a recording double of the user
// interface, environment overrides, demo-style packages made with tzpack, the nginx access log,
// and a desktop session (Xvfb with the jwm window manager, run as an unprivileged user when the
// test runs as root).
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/ChildProcess.h"
#include "../support/TestServers.h"
#include "../support/XvfbDisplay.h"
#include "TestFiles.h"
#include "ui/IBKInstallerUIInterface.h"

namespace tzinstalltest {

namespace fs = std::filesystem;

using tztest::ReadFile;

// The folder this test process works in: a scratch folder of its own (TestFiles.h), removed when
// the process ends. Folders named after a test alone were shared by every process running that
// test on the machine at once, and one run's set-up removed another's files while it ran. Others
// may read it: the desktop's user runs the installed product from below it.
inline std::string TestTmp() {
  static const tztest::ScratchFolder folder("tzinstalltest");
  static const bool opened = [] {
    fs::permissions(
        folder.Path(),
        fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
        fs::perm_options::add);
    return true;
  }();
  (void)opened;
  return folder.Path();
}

inline void WriteAll(const std::string& inPath, const std::string& inText) {
  fs::create_directories(fs::path(inPath).parent_path());
  std::ofstream(inPath, std::ios::binary | std::ios::trunc) << inText;
}

// Output of a shell command (its standard output), trailing newline removed.
inline std::string Capture(const std::string& inCommand) {
  std::string output = tztest::Shell(inCommand);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Sets environment variables for the life of the object and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second.first)
        setenv(it->first.c_str(), it->second.second.c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
  void Set(const std::string& inName, const std::string& inValue) {
    Save(inName);
    setenv(inName.c_str(), inValue.c_str(), 1);
  }
  void Unset(const std::string& inName) {
    Save(inName);
    unsetenv(inName.c_str());
  }

 private:
  void Save(const std::string& inName) {
    const char* value = getenv(inName.c_str());
    m_saved.emplace_back(inName,
                         std::make_pair(value != nullptr, value != nullptr ? std::string(value) : ""));
  }
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
};

// A double of the user interface: it moves through the stage states as the real one does,
// records every call, and answers an error with what OnError says (true: Retry).
class RecordingUI : public IBKInstallerUIInterface {
 public:
  std::function<bool(int)> m_onError;
  std::function<void(int)> m_onProgress;
  // Called after each stage report is recorded, with its name ("HandshakeBegin", ...); may throw,
  // as a failing stage would.
  std::function<void(const std::string&)> m_onStage;
  std::atomic<bool> m_exitRequested{false};
  std::atomic<int> m_state{kStateWaitingForInstall};
  std::atomic<bool> m_retryChosen{false};
  std::atomic<int> m_progressCalls{0};
  std::atomic<int> m_installDoneCalls{0};
  TZPath m_caPath;

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
  }
  int Count(const std::string& inCall) {
    int count = 0;
    for (const std::string& call : Calls()) count += call == inCall;
    return count;
  }

  void OnInstallBegin() override { Stage("InstallBegin", kStateInstallBegin); }
  void OnInstallDone() override {
    ++m_installDoneCalls;
    Stage("InstallDone", kStateInstallComplete);
  }
  void OnHandshakeBegin() override { Stage("HandshakeBegin", kStateHandshakeInProgress); }
  void OnHandshakeDone(int inAttempts) override {
    Stage("HandshakeDone" + std::to_string(inAttempts), kStateHandshakeComplete);
  }
  void OnDownloadBegin() override { Stage("DownloadBegin", kStateDownloadInProgress); }
  bool OnDownloadProgress(int inPercent) override {
    ++m_progressCalls;
    if (m_onProgress) m_onProgress(inPercent);
    return true;
  }
  void OnDownloadDone(int inAttempts) override {
    Stage("DownloadDone" + std::to_string(inAttempts), kStateDownloadComplete);
  }
  void OnExtractBegin() override { Stage("ExtractBegin", kStateExtractionInProgress); }
  void OnExtractDone() override { Stage("ExtractDone", kStateExtractionComplete); }
  void OnSetupBegin() override { Stage("SetupBegin", kStateSetupInProgress); }
  void OnSetupDone() override { Stage("SetupDone", kStateSetupComplete); }
  void OnAppLaunchBegin() override { Stage("AppLaunchBegin", kStateAppLaunchInProgress); }
  void OnAppLaunchDone() override { Stage("AppLaunchDone", kStateAppLaunchComplete); }
  void OnInstallError(int inCode) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back("Error" + std::to_string(inCode));
      m_errors.push_back(inCode);
    }
    m_retryChosen = m_onError ? m_onError(inCode) : false;
  }
  void RequestExit() override { m_exitRequested = true; }
  // The double shows no survey: nothing to wait for.
  void WaitUntilNoSurvey() override {}
  bool IsValidAttempt() override {
    const int state = m_state;
    return m_retryChosen &&
           (state < kStateAppLaunchComplete || state == kStateSurveyShort || state == kStateSurvey) &&
           !m_exitRequested;
  }
  std::atomic<bool>* GetExitRequestedFlag() override { return &m_exitRequested; }
  kState GetState() override { return static_cast<kState>(m_state.load()); }
  TZString& GetInstallerPath(TZString& outPath) override { return outPath = TZString(u"/proc/self/exe"); }
  TZPath& GetCACertPath(TZPath& outPath) override { return outPath = m_caPath; }

 private:
  void Stage(const std::string& inName, int inState) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(inName);
      m_state = inState;
    }
    if (m_onStage) m_onStage(inName);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::vector<int> m_errors;
};

// Lines of nginx's access log ("METHOD "URI" STATUS") whose URI contains inText.
inline int CountAccess(const std::string& inMethod, const std::string& inText) {
  // nginx writes a line after the response went out: give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::istringstream log(ReadFile(tztest::TestServers::Shared().Dir() + "/logs/access.log"));
  int count = 0;
  std::string line;
  while (std::getline(log, line))
    count += line.rfind(inMethod + " ", 0) == 0 && line.find(inText) != std::string::npos;
  return count;
}

// Requests the fault server has seen with method inMethod and a path that contains inText, from
// its log (written as each request arrives, by its HTTP and HTTPS ports alike; its request list
// holds only those of its HTTP port).
inline int CountFaultRequests(const std::string& inMethod, const std::string& inText) {
  std::istringstream log(ReadFile(tztest::TestServers::Shared().Dir() + "/logs/fault.log"));
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // "METHOD /path range=..."
    const size_t space = line.find(' ');
    const size_t end = line.find(" range=", space);
    count += space != std::string::npos && end != std::string::npos &&
             line.compare(0, space, inMethod) == 0 &&
             line.substr(space + 1, end - space - 1).find(inText) != std::string::npos;
  }
  return count;
}

inline int NginxHttpsPort() {
  const std::string url = tztest::TestServers::Shared().NginxHttps("/");
  const size_t colon = url.rfind(':');
  return std::atoi(url.c_str() + colon + 1);
}

// A package in the document root, made from a folder laid out like the demo's: Set-up.exe (the
// demo's own, unless inWithSetup is false), deploy/en_US_deployment.xml with inDeployment's
// elements, and product/ with the files given (name -> text; a file starting with "#!" is made
// executable). Returns the package's path in the document root.
inline std::string MakePackage(const std::string& inName,
                               const std::map<std::string, std::string>& inDeployment,
                               const std::map<std::string, std::string>& inProductFiles,
                               bool inWithSetup = true) {
  const std::string stage = TestTmp() + "/pkgstage-" + inName;
  fs::remove_all(stage);
  fs::create_directories(stage + "/deploy");
  fs::create_directories(stage + "/product");
  if (inWithSetup)
    fs::copy_file(std::string(TZ_SOURCE_DIR) + "/demo/setup/Set-up.exe", stage + "/Set-up.exe");
  std::string xml = "<deployment>\n";
  for (const auto& element : inDeployment)
    xml += "  <" + element.first + ">" + element.second + "</" + element.first + ">\n";
  xml += "</deployment>\n";
  WriteAll(stage + "/deploy/en_US_deployment.xml", xml);
  for (const auto& file : inProductFiles) WriteAll(stage + "/product/" + file.first, file.second);
  const std::string out = tztest::TestServers::Shared().DocRoot() + "/" + inName + ".zip";
  fs::remove(out);
  const std::string command = std::string(TZ_TZPACK_EXE) + " '" + stage + "' '" + out + "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  fs::remove_all(stage);
  return out;
}

// The handshake reply the document root serves.
inline void WriteHandshake(const std::string& inJson) {
  WriteAll(tztest::TestServers::Shared().DocRoot() + "/handshake.json", inJson);
}

inline std::string SuccessReply(const std::string& inDownloadUrl, const std::string& inInstallPath) {
  return "{\"result\": \"success\", \"morlixdownloadUrl\": \"" + inDownloadUrl +
         "\", \"morlixinstallPath\": \"" + inInstallPath + "\", \"morlixbuildNumber\": \"42\"}";
}

// A field of /proc/<pid>/status ("Uid", ...): the first number after the name; -1 when missing.
inline long StatusField(int inPid, const std::string& inField);

// Processes whose command line contains inText (their ids). A child whose parent matches too is
// left out: a shell's child between fork and exec still shows the shell's command line.
inline std::vector<int> FindProcesses(const std::string& inText) {
  std::vector<int> ids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(inText) != std::string::npos && std::stoi(name) != getpid())
      ids.push_back(std::stoi(name));
  }
  std::vector<int> topmost;
  for (int id : ids)
    if (std::find(ids.begin(), ids.end(), StatusField(id, "PPid")) == ids.end()) topmost.push_back(id);
  return topmost;
}

inline long StatusField(int inPid, const std::string& inField) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(inPid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(inField + ":", 0) == 0) return std::strtol(line.c_str() + inField.size() + 1, nullptr, 10);
  }
  return -1;
}

// An X display (Xvfb) with the jwm window manager. As root, jwm runs as the user "nobody" (setpriv),
// so the desktop's user differs from the installer's; otherwise as the caller. Stops both when
// destroyed.
class DesktopSession {
 public:
  // inWindowManager: the program run as the desktop's shell (jwm, or a stand-in given by path).
  explicit DesktopSession(const std::string& inWindowManager = "jwm") : m_xvfb("1024x768", true) {
    if (!m_xvfb.Ready()) return;
    m_display = m_xvfb.Name();
    m_env.Set("DISPLAY", m_display);
    m_env.Unset("XAUTHORITY");
    const passwd* nobody = getpwnam("nobody");
    m_desktopUid =
        geteuid() == 0 && nobody != nullptr ? static_cast<int>(nobody->pw_uid) : static_cast<int>(geteuid());
    m_jwm = fork();
    if (m_jwm == 0) {
      if (geteuid() == 0 && nobody != nullptr) {
        const std::string uid = std::to_string(nobody->pw_uid);
        const std::string gid = std::to_string(nobody->pw_gid);
        execlp("setpriv", "setpriv", ("--reuid=" + uid).c_str(), ("--regid=" + gid).c_str(), "--clear-groups",
               inWindowManager.c_str(), static_cast<char*>(nullptr));
      } else {
        execlp(inWindowManager.c_str(), inWindowManager.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    // Ready when the window manager has named its check window.
    for (int i = 0; i < 100 && !m_ready; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      m_ready = std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0;
    }
  }
  ~DesktopSession() {
    if (m_jwm > 0) {
      kill(m_jwm, SIGTERM);
      waitpid(m_jwm, nullptr, 0);
    }
  }
  bool Ready() const { return m_ready; }
  const std::string& Display() const { return m_display; }
  int DesktopUid() const { return m_desktopUid; }
  pid_t WindowManagerPid() const { return m_jwm; }

 private:
  ScopedEnv m_env;
  tztest::XvfbDisplay m_xvfb;
  pid_t m_jwm = -1;
  std::string m_display;
  int m_desktopUid = -1;
  bool m_ready = false;
};

// The fixture of the installer service tests: a folder of the test's own below TestTmp() (open to
// the desktop's user for reading), the environment that points the installer at nginx over HTTPS
// with the run's CA and at a registry and package cache of the test's own, and a package named
// after the test. The destructor gives the environment back.
class InstallerFixture : public ::testing::Test {
 protected:
  // inKind starts the names of the test's folder and package; inProductScript is the product's
  // program in the good package.
  InstallerFixture(const std::string& inKind, const std::string& inPackageKind, std::string inProductScript)
      : m_productScript(std::move(inProductScript)) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_root = TestTmp() + "/" + inKind + "-" + name;
    m_installPath = m_root + "/install/morlix";
    m_package = inPackageKind + "-" + name;
  }

  void SetUp() override {
    TZ_REQUIRE_TEST_SERVERS();
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    m_env.Set("TZ_HANDSHAKE_HOST", "127.0.0.1");
    m_env.Set("TZ_HANDSHAKE_PORT", std::to_string(NginxHttpsPort()));
    m_env.Set("TZ_EXTRA_CA_BUNDLE", tztest::TestServers::Shared().CaFile());
    m_env.Set("TZ_FORCE_CONNECTED", "1");
    m_env.Set("TZ_REGISTRY_ROOT", m_root + "/registry");
    m_env.Set("TZ_CACHE_ROOT", m_root + "/cache");
  }

  // A good package whose deployment file carries inExtra too, and the handshake pointing at it.
  void ServeGoodPackage(std::map<std::string, std::string> inExtra = {}) {
    inExtra["installPath"] = m_installPath;
    MakePackage(m_package, inExtra, {{"morlix", m_productScript}});
    WriteHandshake(
        SuccessReply(tztest::TestServers::Shared().NginxHttps("/" + m_package + ".zip"), m_installPath));
  }

  ScopedEnv m_env;
  std::string m_root;
  std::string m_installPath;
  std::string m_package;
  std::string m_productScript;
};

}  // namespace tzinstalltest
