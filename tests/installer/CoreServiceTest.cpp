// The installer service with the real user-interface core (without a window): every failure
// reaches the user as its message box text, with Retry where the person can mend the cause and try
// again (a lost connection, a running product, a full disk) and OK where Retry would only repeat
// the failure; Retry resumes at the failed step, and the core's teardown removes the run's session
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "InstallerTestSupport.h"
#include "ThreadState.h"
#include "WaitFor.h"
#include "analytics/BKTelvoEventQueue.h"
#include "installer/BKInstallerService.h"
#include "network/TZBKCloudParams.h"
#include "network/TZBKCurlMultipartFileDownloader.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "ui/BKInstallerUICore.h"

using namespace tzinstalltest;

namespace {

const char kProductScript[] = "#!/bin/sh\nexit 0\n";

// Takes every queued analytics event (no sender thread runs in these tests): their names.
std::vector<std::string> DrainEvents() {
  std::vector<std::string> names;
  BKTelvoEventQueue& queue = BKTelvoEventQueue::Instance();
  while (queue.Size() > 0) {
    names.push_back(queue.WaitFront().m_name.ToUTF8());
    queue.PopFront();
  }
  return names;
}

bool Contains(const std::vector<std::string>& inNames, const std::string& inName) {
  return std::find(inNames.begin(), inNames.end(), inName) != inNames.end();
}

// Waits up to 6 s for the service to bring the core into inState; the state reached.
kState WaitForState(BKInstallerUICore& ioCore, kState inState) {
  tztest::WaitFor([&] { return ioCore.GetState() == inState; }, std::chrono::seconds(6));
  return ioCore.GetState();
}

struct Box {
  std::string text;
  TZMessageBoxButtons buttons;
};

class CoreServiceTest : public InstallerFixture {
 protected:
  CoreServiceTest() : InstallerFixture("core", "core", kProductScript) {}

  void SetUp() override {
    InstallerFixture::SetUp();
    if (HasFatalFailure()) return;
    m_env.Unset("DISPLAY");
    m_env.Unset("WAYLAND_DISPLAY");
    TZSetMessageBoxResponder([this](const TZMessageBoxRequest& inRequest) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_boxes.push_back({inRequest.m_text.ToUTF8(), inRequest.m_buttons});
      return m_answer ? m_answer(inRequest) : TZDefaultMessageBoxAnswer(inRequest.m_buttons);
    });
  }
  void TearDown() override { TZSetMessageBoxResponder(nullptr); }

  // One run as the entry makes it: the core, the welcome screen, the service until it ends, then
  // the core's teardown. Returns the session folder the run used.
  std::string RunInstaller() {
    // An earlier core of this process removed the session folder; a new run needs it back.
    const std::string session = TZFileUtil::GetSessionTempFolder().ToString().ToUTF8();
    fs::create_directories(session);
    {
      BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
      core.ShowWelcomeScreen();
      {
        BKInstallerService service(core, &m_handler);
        service.StartService();
        service.Join();
      }
      m_finalState = core.GetState();
    }
    return session;
  }

  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
  }

  InstallerCustomExceptionHandler m_handler;
  std::mutex m_mutex;
  std::vector<Box> m_boxes;
  std::function<TZMessageBoxAnswer(const TZMessageBoxRequest&)> m_answer;
  int m_finalState = -1;
};

TEST_F(CoreServiceTest, EveryFailureShowsItsTextWithRetryWhereDesigned) {
  const tztest::TestServers& servers = tztest::TestServers::Shared();
  const std::string codeFile = m_root + "/exit-code";
  servers.MakeFile(m_package + "-corrupt.zip", 200000, 9);
  MakePackage(m_package + "-nosetup", {{"installPath", m_installPath}}, {{"morlix", kProductScript}}, false);
  const std::string keyFolder = m_root + "/registry/64/HKEY_LOCAL_MACHINE/SOFTWARE/Tarsel/Tarsel Morlix/11.0";
  struct Row {
    const char* name;
    std::function<void()> make;
    int code;
    const char* text;  // the start of the box text
    bool retry;
  };
  const std::vector<Row> rows = {
      {"9000 detector forced", [&] { m_env.Set("TZ_FORCE_CONNECTED", "0"); }, 9000,
       "Unable to connect to the network. Please verify your internet connection settings and click retry.",
       true},
      {"9001 server down", [&] { m_env.Set("TZ_HANDSHAKE_PORT", "1"); }, 9001,
       "Unable to connect to the Tarsel server.", true},
      {"9001 bad JSON", [&] { WriteHandshake("{{{"); }, 9001, "Unable to connect to the Tarsel server.",
       true},
      {"9001 result not success", [&] { WriteHandshake("{\"result\": \"denied\"}"); }, 9001,
       "Unable to connect to the Tarsel server.", true},
      {"9002 package missing",
       [&] { WriteHandshake(SuccessReply(servers.NginxHttps("/missing.zip"), m_installPath)); }, 9002,
       "Unable to download Tarsel Morlix.", true},
      {"9003 corrupt package",
       [&] {
         WriteHandshake(SuccessReply(servers.NginxHttps("/" + m_package + "-corrupt.zip"), m_installPath));
       },
       9003, "Unable to install Tarsel Morlix.\n\nFor more help, please contact ", false},
      {"9004 no Set-up.exe",
       [&] {
         WriteHandshake(SuccessReply(servers.NginxHttps("/" + m_package + "-nosetup.zip"), m_installPath));
       },
       9004, "Unable to install Tarsel Morlix.", false},
      {"setup 7 without the key", [&] { WriteAll(codeFile, "7"); }, 7, "Setup encountered an error.", false},
      {"setup 7 with the key",
       [&] {
         WriteAll(codeFile, "7");
         fs::create_directories(keyFolder);
       },
       7, "Another version of Tarsel Morlix is already installed.", true},
      {"setup 19", [&] { WriteAll(codeFile, "19"); }, 19, "Tarsel Morlix is currently running.", true},
      {"setup 30", [&] { WriteAll(codeFile, "30"); }, 30, "There is not enough disk space", true},
      {"setup 32", [&] { WriteAll(codeFile, "32"); }, 32,
       "Tarsel Morlix is already installed on this system.", true},
      {"9005 no desktop shell", [] {}, 9005, "Please launch Tarsel Morlix from the Start Menu.", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    fs::remove_all(m_root + "/registry");
    fs::remove(codeFile);
    ServeGoodPackage({{"exitCodeFile", codeFile}});
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_boxes.clear();
    }
    // Cancel (or OK) at the first box: the run ends there.
    m_answer = nullptr;
    m_env.Set("TZ_FORCE_CONNECTED", "1");
    m_env.Set("TZ_HANDSHAKE_PORT", std::to_string(NginxHttpsPort()));
    row.make();
    m_answer = [](const TZMessageBoxRequest& inRequest) {
      return inRequest.m_buttons == kTZMessageBoxRetryCancel ? kTZAnswerCancel : kTZAnswerOK;
    };
    const std::string session = RunInstaller();
    const std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(row.text, 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].buttons, row.retry ? kTZMessageBoxRetryCancel : kTZMessageBoxOK);
    if (row.code != 9005) {
      EXPECT_NE(boxes[0].text.find("with the error code " + std::to_string(row.code) + "."),
                std::string::npos);
    } else {
      EXPECT_EQ(boxes[0].text, row.text);
    }
    EXPECT_EQ(m_finalState, kStateInstallComplete);
    EXPECT_FALSE(fs::exists(session)) << "the session folder is left";
  }
}

// With no display the error box cannot be shown: its text goes to standard error and it answers
// Cancel, so a failure that would fail again ends the run instead of retrying with nobody there.
// A watchdog asks the run to end if it is still going after 5 s.
TEST_F(CoreServiceTest, ABoxThatCannotBeShownEndsTheRunWithCancel) {
  TZSetMessageBoxResponder(nullptr);
  m_env.Set("TZ_FORCE_CONNECTED", "0");
  const std::string session = TZFileUtil::GetSessionTempFolder().ToString().ToUTF8();
  fs::create_directories(session);
  DrainEvents();
  ::testing::internal::CaptureStderr();
  bool endedByItself = false;
  {
    BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
    core.ShowWelcomeScreen();
    BKInstallerService service(core, &m_handler);
    service.StartService();
    endedByItself = tztest::WaitFor([&] { return service.IsFinished(); }, std::chrono::seconds(5));
    if (!endedByItself) core.RequestExit();
    service.Join();
    m_finalState = core.GetState();
  }
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(endedByItself);
  EXPECT_EQ(m_finalState, kStateInstallComplete);
  const std::string boxLine = "Tarsel Morlix: Unable to connect to the network.";
  size_t boxes = 0;
  for (size_t at = error.find(boxLine); at != std::string::npos; at = error.find(boxLine, at + 1)) ++boxes;
  EXPECT_EQ(boxes, 1u) << error.substr(0, 2000);
  const std::vector<std::string> events = DrainEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "LastError"), 1);
  EXPECT_TRUE(Contains(events, "InstallError"));
}

TEST_F(CoreServiceTest, RetryAfterASetupFailureResumesAtSetupWithoutNewTransfers) {
  const std::string codeFile = m_root + "/exit-code";
  WriteAll(codeFile, "19");
  ServeGoodPackage({{"exitCodeFile", codeFile}});
  m_answer = [](const TZMessageBoxRequest& inRequest) {
    return inRequest.m_buttons == kTZMessageBoxRetryCancel ? kTZAnswerRetry : kTZAnswerOK;
  };
  const int handshakes = CountAccess("GET", "/handshake");
  const int downloads = CountAccess("GET", "/" + m_package + ".zip");
  const std::string session = RunInstaller();
  const std::vector<Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text.rfind("Tarsel Morlix is currently running.", 0), 0u);
  // The second attempt installed the product and failed only at the launch (no desktop here).
  EXPECT_EQ(boxes[1].text, "Please launch Tarsel Morlix from the Start Menu.");
  EXPECT_TRUE(fs::exists(m_installPath));
  EXPECT_EQ(CountAccess("GET", "/handshake") - handshakes, 1);
  EXPECT_EQ(CountAccess("GET", "/" + m_package + ".zip") - downloads, 1);
  EXPECT_FALSE(fs::exists(session));
}

TEST_F(CoreServiceTest, CancelDuringTheDownloadEndsWithoutABoxAndRemovesTheSessionFolder) {
  const std::string name = m_package + "-stall";
  tztest::TestServers::Shared().MakeFile(name + ".bin", 25 * 1024 * 1024, 5);
  WriteHandshake(SuccessReply(tztest::TestServers::Shared().FaultHttps("/stall/any/1000000/" + name + ".bin"),
                              m_installPath));
  const std::string session = TZFileUtil::GetSessionTempFolder().ToString().ToUTF8();
  fs::create_directories(session);
  DrainEvents();
  std::chrono::steady_clock::time_point cancelledAt;
  std::chrono::steady_clock::time_point ended;
  {
    BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
    core.ShowWelcomeScreen();
    BKInstallerService service(core, &m_handler);
    service.StartService();
    ASSERT_EQ(WaitForState(core, kStateDownloadInProgress), kStateDownloadInProgress);
    // The user leaves once every part is on its way (each range asked for, and held).
    const int parts = static_cast<int>(
        TZBKCurlMultipartFileDownloader::PartCount(25 * 1024 * 1024, TZBKCloudParams().m_partSizeBytes));
    EXPECT_TRUE(tztest::WaitFor([&] { return CountFaultRequests("GET", name) >= parts; }));
    cancelledAt = std::chrono::steady_clock::now();
    // What the window's leave path does: hide, exit requested, wait for OnInstallDone.
    core.CloseInstaller();
    service.Join();
    ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(service.IsFinished());
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelledAt).count(), 2000);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(fs::exists(session));
  const std::vector<std::string> events = DrainEvents();
  EXPECT_TRUE(Contains(events, "InstallExit"));
  EXPECT_FALSE(Contains(events, "LastError"));
  // Every part of the 25 MiB file (three ranges) was asked for once, and none was restarted.
  EXPECT_EQ(CountFaultRequests("GET", name), 3);
}

// A failure while the exit survey is shown waits for the survey's answer, whether logging is on or
// not: no error box over the survey, and after "continue" the box appears on the installing screen.
TEST_F(CoreServiceTest, AFailureDuringTheSurveyShowsItsBoxOnlyAfterTheAnswer) {
  const std::string name = m_package + "-missing.bin";
  // The size query is answered 404 after 300 ms, which ends the download with code 9002.
  WriteHandshake(
      SuccessReply(tztest::TestServers::Shared().FaultHttps("/headslow/300/" + name), m_installPath));
  const std::string session = TZFileUtil::GetSessionTempFolder().ToString().ToUTF8();
  fs::create_directories(session);
  struct LoggingOff {
    bool was = TZLogger::Instance().m_enabled.exchange(false);
    ~LoggingOff() { TZLogger::Instance().m_enabled = was; }
  } loggingOff;
  std::atomic<BKInstallerUICore*> shown{nullptr};
  std::atomic<int> stateAtErrorBox{-1};
  m_answer = [&](const TZMessageBoxRequest& inRequest) {
    if (inRequest.m_buttons == kTZMessageBoxYesNo) return kTZAnswerYes;
    stateAtErrorBox = shown.load()->GetState();
    return kTZAnswerCancel;
  };
  {
    BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
    shown = &core;
    core.ShowWelcomeScreen();
    const std::set<pid_t> before = tztest::ThreadIds();
    BKInstallerService service(core, &m_handler);
    service.StartService();
    ASSERT_EQ(WaitForState(core, kStateDownloadInProgress), kStateDownloadInProgress);
    core.OnRegionClicked(kRegionCancel);
    ASSERT_EQ(core.GetState(), kStateSurvey);
    // The error box would be up by the time the size query was answered and the service, its only
    // thread left, waits in a blocking call: after the query (a 404 is not tried again) nothing
    // blocks it but the wait for the survey's answer (or a box that waits for its own answer).
    const auto serviceWaits = [&] {
      std::vector<pid_t> started;
      for (pid_t id : tztest::ThreadIds())
        if (before.count(id) == 0) started.push_back(id);
      return started.size() == 1 && tztest::IsWaitingOnFutex(started[0]);
    };
    EXPECT_TRUE(tztest::WaitFor([&] { return CountFaultRequests("HEAD", name) >= 1 && serviceWaits(); },
                                std::chrono::seconds(15)));
    EXPECT_EQ(Boxes().size(), 1u) << "only the cancel confirmation while the survey is shown";
    core.OnRegionClicked(kRegionFirstSurveyRow);  // "continue": back to the installing screen
    service.Join();
  }
  const std::vector<Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].buttons, kTZMessageBoxRetryCancel);
  EXPECT_EQ(stateAtErrorBox.load(), kStateDownloadInProgress);
}

}  // namespace
