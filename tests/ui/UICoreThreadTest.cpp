// The UI core across threads: download progress from sixteen threads at once, the stall rule
// with the connection detector forced either way, and the exit handshake with a service thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ThreadState.h"
#include "UICoreTestSupport.h"
#include "WaitFor.h"
#include "ui/BKInstallerUICore.h"

namespace {

using uitest::BoxResponder;
using uitest::DrainEvents;
using uitest::Events;
using uitest::FakePlatform;
using uitest::LogCapture;
using uitest::TestCore;

class UICoreThreads : public ::testing::Test {
 protected:
  void SetUp() override { DrainEvents(); }
  void TearDown() override {
    unsetenv("TZ_FORCE_CONNECTED");
    DrainEvents();
  }
  BoxResponder m_boxes;
};

TEST_F(UICoreThreads, ProgressFromSixteenThreadsIsLoggedAndSentOnceInOrder) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 5; ++round) {
    TestCore core;
    core.Put(kStateHandshakeComplete);
    core.OnDownloadBegin();
    DrainEvents();
    LogCapture log("uicore-threads-progress");

    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> declined{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (!go) std::this_thread::yield();
        // Each thread reports the overall percentage as it sees it: ascending, with repeats.
        for (int percent = 0; percent <= 100; ++percent) {
          for (int repeat = 0; repeat <= (percent + t) % 3; ++repeat)
            if (!core.OnDownloadProgress(percent)) ++declined;
        }
      });
    }
    while (ready < kThreads) std::this_thread::yield();
    go = true;
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(0, declined.load());
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const std::string& line : log.Messages()) {
      ++counts[line];
      order.push_back(line);
    }
    std::vector<std::string> want;
    for (int percent = 0; percent <= 99; ++percent) {
      const std::string line = "Download progress: " + std::to_string(percent);
      EXPECT_EQ(1, counts[line]) << line << " in round " << round;
      want.push_back(line);
    }
    EXPECT_EQ(want, order) << "round " << round;

    Events wantEvents;
    for (int percent = 0; percent <= 95; percent += 5)
      wantEvents.push_back({"DownloadProgress", std::to_string(percent)});
    EXPECT_EQ(wantEvents, DrainEvents()) << "round " << round;
    EXPECT_EQ(95, core.GetLastReportedStep());
    EXPECT_EQ(100, core.GetPercent());
  }
}

TEST_F(UICoreThreads, StalledDownloadAsksTheConnectionDetector) {
  TestCore core;
  core.HoldClock(50'000'000);
  core.Put(kStateDownloadInProgress);
  core.OnDownloadBegin();

  setenv("TZ_FORCE_CONNECTED", "0", 1);
  EXPECT_TRUE(core.OnDownloadProgress(10)) << "a new value is never a stall";
  core.AdvanceMs(5000);
  EXPECT_TRUE(core.OnDownloadProgress(10)) << "5000 ms is not yet more than 5000 ms";
  core.AdvanceMs(1);
  EXPECT_FALSE(core.OnDownloadProgress(10)) << "stalled and no connection";
  EXPECT_FALSE(core.OnDownloadProgress(10)) << "asks again at every call without progress";

  setenv("TZ_FORCE_CONNECTED", "1", 1);
  EXPECT_TRUE(core.OnDownloadProgress(10)) << "stalled but connected";
  core.AdvanceMs(60000);
  EXPECT_TRUE(core.OnDownloadProgress(10));

  setenv("TZ_FORCE_CONNECTED", "0", 1);
  EXPECT_TRUE(core.OnDownloadProgress(11)) << "progress restarts the stall time";
  core.AdvanceMs(4000);
  EXPECT_TRUE(core.OnDownloadProgress(11));
  core.AdvanceMs(1001);
  EXPECT_FALSE(core.OnDownloadProgress(11));
  EXPECT_EQ(11, core.GetPercent());

  // A new download starts its stall time afresh, at 0 %.
  core.OnDownloadBegin();
  core.AdvanceMs(3000);
  EXPECT_TRUE(core.OnDownloadProgress(0));
  core.AdvanceMs(2001);
  EXPECT_FALSE(core.OnDownloadProgress(0));
}

TEST_F(UICoreThreads, StalledDownloadFromManyThreads) {
  TestCore core;
  core.HoldClock(50'000'000);
  core.Put(kStateDownloadInProgress);
  core.OnDownloadBegin();
  core.OnDownloadProgress(42);
  core.AdvanceMs(6000);
  for (const char* forced : {"0", "1"}) {
    setenv("TZ_FORCE_CONNECTED", forced, 1);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
          if (core.OnDownloadProgress(42)) ++accepted;
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(forced[0] == '1' ? 16 * 20 : 0, accepted.load()) << "TZ_FORCE_CONNECTED=" << forced;
  }
}

// Stands in for the installer service: reports the download until the exit flag is set, then ends
// its run with OnInstallDone, as the service's loop does. With inAfterThread set, it ends only
// once that thread (the window thread, by its kernel id) waits in a blocking call: a service whose
// transfer winds down after the window began to wait for it; otherwise at once.
class ServiceStandIn {
 public:
  ServiceStandIn(BKInstallerUICore& inCore, const std::atomic<pid_t>* inAfterThread) : m_core(inCore) {
    m_thread = std::thread([this, inAfterThread] {
      std::atomic<bool>& cancel = *m_core.GetExitRequestedFlag();
      int percent = 0;
      while (!cancel.load()) {
        m_core.OnDownloadProgress(percent);
        percent = (percent + 1) % 100;
        // A transfer's pace; the reports need not be as fast as they can be.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (inAfterThread != nullptr)
        m_windowWaited = tztest::WaitFor([&] { return tztest::IsWaitingOnFutex(inAfterThread->load()); });
      m_validAtEnd = m_core.IsValidAttempt();
      m_doneCalled = true;
      m_core.OnInstallDone();
    });
  }
  ~ServiceStandIn() {
    if (m_thread.joinable()) m_thread.join();
  }
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;

  void Join() { m_thread.join(); }

  std::atomic<bool> m_doneCalled{false};
  std::atomic<bool> m_validAtEnd{true};
  std::atomic<bool> m_windowWaited{false};

 private:
  BKInstallerUICore& m_core;
  std::thread m_thread;
};

TEST_F(UICoreThreads, LeavingTheLongSurveyWaitsForTheService) {
  struct Row {
    int id;
    const char* code;
    bool mail;
  };
  const Row rows[] = {
      {12, "5", false}, {13, "6", false}, {14, "7", false}, {15, "8", true}, {16, "9", false}};
  for (const Row& row : rows) {
    for (const bool afterTheWindowWaits : {false, true}) {
      SCOPED_TRACE(afterTheWindowWaits ? "the service ends after the window waits"
                                       : "the service ends at once");
      TestCore core;
      FakePlatform platform;
      uitest::Attach(core, platform);
      core.ShowWelcomeScreen();
      core.OnInstallBegin();
      core.OnHandshakeBegin();
      core.OnHandshakeDone(1);
      core.OnDownloadBegin();
      core.RestoreWindow();  // the user brings the window back to press cancel
      std::atomic<pid_t> windowThread{0};
      ServiceStandIn service(core, afterTheWindowWaits ? &windowThread : nullptr);

      m_boxes.Answer(kTZAnswerYes);
      core.OnRegionClicked(kRegionCancel);
      ASSERT_EQ(kStateSurvey, core.GetState());
      DrainEvents();
      platform.Take();

      // The window thread blocks in CloseInstaller until the service has ended; a watchdog
      // reports a deadlock instead of hanging the run.
      auto closing = std::async(std::launch::async, [&] {
        windowThread = tztest::CurrentThreadId();
        core.OnRegionClicked(row.id);
      });
      ASSERT_EQ(std::future_status::ready, closing.wait_for(std::chrono::seconds(30)))
          << "CloseInstaller did not return: row " << row.id;
      closing.get();
      EXPECT_TRUE(service.m_doneCalled) << "returned before the service's OnInstallDone";
      EXPECT_EQ(kStateInstallComplete, core.GetState());
      service.Join();
      EXPECT_EQ(afterTheWindowWaits, service.m_windowWaited.load()) << "the window thread never waited";
      EXPECT_FALSE(service.m_validAtEnd) << "no further attempt after leaving";

      const Events events = DrainEvents();
      std::vector<std::string> names;
      for (const auto& event : events)
        if (event.first != "DownloadProgress") names.push_back(event.first + "=" + event.second);
      EXPECT_EQ((std::vector<std::string>{std::string("ExitSurveyResult=") + row.code,
                                          "InstallExit=15kStateSurvey"}),
                names)
          << "row " << row.id;

      std::vector<std::string> want;
      if (row.mail) want.push_back(std::string("Open:") + kBKFeedbackMailUrl);
      want.insert(want.end(), {"Hide", "StopTimer", "Quit"});
      EXPECT_EQ(want, platform.Take()) << "row " << row.id;
    }
  }
}

// Leaving while the setup program runs (it is not interrupted): the run waits for setup with the
// notification icon showing the finishing texts, the window's loop kept running, and a click on
// the icon does not bring the window back; the icon goes when the run ends. Leaving during the
// download ends without any of that.
TEST_F(UICoreThreads, LeavingDuringSetupKeepsTheIconUntilSetupEnds) {
  const std::string finishing =
      "AddTray:Tarsel Morlix Installer - finishing the installation|The installation is finishing. "
      "The installer closes when it is done.";
  for (const kState stage : {kStateSetupInProgress, kStateDownloadInProgress}) {
    const bool waits = stage == kStateSetupInProgress;
    SCOPED_TRACE(stage);
    TestCore core;
    FakePlatform platform;
    uitest::Attach(core, platform);
    core.Put(stage);
    m_boxes.Answer(kTZAnswerYes);
    core.OnRegionClicked(kRegionCancel);
    ASSERT_EQ(kStateSurvey, core.GetState());
    platform.Take();
    LogCapture log("uicore-finishing");
    std::atomic<pid_t> windowThread{0};
    auto closing = std::async(std::launch::async, [&] {
      windowThread = tztest::CurrentThreadId();
      core.OnRegionClicked(14);
    });
    const std::string waitLine = "Waiting for setup to finish ...";
    auto logged = [&] {
      const std::vector<std::string> messages = log.Messages();
      return std::find(messages.begin(), messages.end(), waitLine) != messages.end();
    };
    if (waits) {
      ASSERT_TRUE(tztest::WaitFor(logged, std::chrono::seconds(5)));
      core.OnTrayIconEvent(kTrayMouseLeftButtonUp);
    }
    // The run is still waiting: setup has not ended. Seen once the window thread is in its wait
    // (the window's loop while setup runs, the wait for the service's end otherwise), or returned.
    const auto ready = [&] { return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_TRUE(tztest::WaitFor([&] {
      return ready() || (waits ? platform.Called("Pump") : tztest::IsWaitingOnFutex(windowThread));
    }));
    EXPECT_FALSE(ready());
    core.OnInstallDone();  // setup ended; the service's loop ends
    ASSERT_EQ(std::future_status::ready, closing.wait_for(std::chrono::seconds(30)));
    closing.get();
    const std::vector<std::string> calls = platform.Take();
    const auto at = [&](const std::string& inCall) {
      return std::find(calls.begin(), calls.end(), inCall) - calls.begin();
    };
    const auto none = static_cast<std::ptrdiff_t>(calls.size());
    EXPECT_EQ(waits, logged());
    if (waits) {
      EXPECT_LT(at(finishing), at("Pump"));
      EXPECT_LT(at("Pump"), at("DeleteTray:157"));
      EXPECT_NE(none, at("DeleteTray:157"));
      EXPECT_EQ(none, at("Show")) << "the icon's click brought the window back";
    } else {
      EXPECT_EQ(none, at(finishing));
      EXPECT_EQ(none, at("Pump"));
    }
    EXPECT_EQ(kStateInstallComplete, core.GetState());
    DrainEvents();
  }
}

TEST_F(UICoreThreads, ServiceEndingFirstDoesNotBlockTheClose) {
  for (int round = 0; round < 20; ++round) {
    TestCore core;
    core.Put(kStateSurvey, kStateSetupInProgress);
    std::thread service([&] {
      if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
      core.OnInstallDone();
    });
    auto closing = std::async(std::launch::async, [&] { core.CloseInstaller(); });
    ASSERT_EQ(std::future_status::ready, closing.wait_for(std::chrono::seconds(30))) << "round " << round;
    closing.get();
    service.join();
    EXPECT_EQ(kStateInstallComplete, core.GetState());
    DrainEvents();
  }
}

// While a survey is shown the service's steps are skipped; the service waits for the answer
// before it asks whether to go on, instead of ending the run or running empty attempts.
TEST_F(UICoreThreads, SurveyPausesTheAttemptsUntilItIsAnswered) {
  struct Row {
    const char* name;
    bool errorBeforeSurvey;  // an earlier error box answered Retry
    bool errorDuringSurvey;  // the attempt failed while the survey was shown, Retry chosen
    int answerRow;           // 11: back to the install; 16: leave
    bool want;
  };
  const Row rows[] = {
      {"attempt cut short, back to the install", false, false, 11, true},
      {"attempt cut short, leave", false, false, 16, false},
      {"earlier Retry, back to the install", true, false, 11, true},
      {"earlier Retry, leave", true, false, 16, false},
      {"Retry during the survey, back to the install", false, true, 11, true},
      {"Retry during the survey, leave", false, true, 16, false},
  };
  for (const Row& row : rows) {
    TestCore core;
    FakePlatform platform;
    uitest::Attach(core, platform);
    core.Put(kStateDownloadInProgress);
    if (row.errorBeforeSurvey) {
      m_boxes.Answer(kTZAnswerRetry);
      core.OnInstallError(9002);
      ASSERT_TRUE(core.IsValidAttempt()) << row.name;
    }
    core.OnDownloadDone(1);
    m_boxes.Answer(kTZAnswerYes);
    core.OnRegionClicked(kRegionCancel);
    ASSERT_EQ(kStateSurvey, core.GetState()) << row.name;
    if (row.errorDuringSurvey) {
      m_boxes.Answer(kTZAnswerRetry);
      core.OnInstallError(9002);
    }

    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
    std::atomic<pid_t> serviceThread{0};
    std::thread service([&] {
      serviceThread = tztest::CurrentThreadId();
      core.WaitUntilNoSurvey();
      returned = true;
      result = core.IsValidAttempt();
      if (!result) core.OnInstallDone();  // the service's loop ends
    });
    // The survey is answered only once the service thread has blocked in the wait (or returned).
    EXPECT_TRUE(tztest::WaitFor([&] { return returned || tztest::IsWaitingOnFutex(serviceThread); }))
        << row.name;
    EXPECT_FALSE(returned) << row.name << ": answered before the survey was";

    auto answering = std::async(std::launch::async, [&] { core.OnRegionClicked(row.answerRow); });
    ASSERT_EQ(std::future_status::ready, answering.wait_for(std::chrono::seconds(30))) << row.name;
    answering.get();
    service.join();
    EXPECT_TRUE(returned) << row.name;
    EXPECT_EQ(row.want, result.load()) << row.name;
    EXPECT_EQ(row.want ? kStateDownloadComplete : kStateInstallComplete, core.GetState()) << row.name;
    DrainEvents();
  }
}

TEST_F(UICoreThreads, StageReportsRacingTheCancelAreNotLost) {
  // The window thread confirms the cancel while the service reports stages as fast as it can:
  // whatever the interleaving, the survey stays on screen and its resume state ends on the last
  // report.
  for (int round = 0; round < 50; ++round) {
    TestCore core;
    core.Put(kStateDownloadComplete);
    std::atomic<int> reports{0};
    std::thread service([&] {
      for (int i = 0; i < 2000; ++i) {
        core.OnExtractBegin();
        core.OnExtractDone();
        ++reports;
      }
    });
    while (reports < 50) std::this_thread::yield();
    m_boxes.Answer(kTZAnswerYes);
    core.ShowCancelConfirmation();
    service.join();
    EXPECT_EQ(kStateSurvey, core.GetState()) << "round " << round;
    EXPECT_EQ(kStateExtractionComplete, core.GetResumeState()) << "round " << round;
    core.OnRegionClicked(kRegionFirstSurveyRow);
    EXPECT_EQ(kStateExtractionComplete, core.GetState()) << "round " << round;
    DrainEvents();
  }
}

}  // namespace
