// The UI core's state machine on one thread: stage reports, clicks, the cancel confirmation, the
// surveys, the error box, the regions of each screen, the notification area and the events.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "UICoreTestSupport.h"
#include "platform/TZFileUtil.h"
#include "ui/BKInstallerErrors.h"
#include "ui/BKInstallerUICore.h"

namespace {

using uitest::BoxResponder;
using uitest::DrainEvents;
using uitest::Event;
using uitest::Events;
using uitest::FakePlatform;
using uitest::LogCapture;
using uitest::TestCore;
using uitest::Text;

using Calls = std::vector<std::string>;

// Gives the state's name text, which is the state number followed by its constant's name: Name(5)
// is "5kStateDownloadInProgress" and Name(15) is "15kStateSurvey". A number outside the states,
// such as 16 or -1, gives an empty string, as StateValueOfEachState pins.
std::string Name(int inState) { return Text(GetStateNameText(inState)); }

// The short survey follows a cancel before the install started, and the long one follows a cancel
// after it; the tests treat both alike wherever a report or a close request must leave the screen
// alone.
bool IsSurvey(int inState) { return inState == kStateSurveyShort || inState == kStateSurvey; }

// Collects the active regions' ids in the core's own order, so a comparison with a list checks the
// order as well as the members.
std::vector<int> ActiveIds(const BKInstallerUICore& inCore) {
  std::vector<int> ids;
  for (const TZHitRegion* region : inCore.GetActiveRegions()) ids.push_back(region->m_id);
  return ids;
}

// The fake platform's record of adding the notification icon: the name before the bar and the
// balloon text after it, as the tray record in TrayRecord holds them.
const char kAddTray[] = "AddTray:Tarsel Morlix Installer|The installation will continue in the background.";

class UICore : public ::testing::Test {
 protected:
  // Events from an earlier test are drained first, because the queue outlives each fixture. The
  // clock is held at a fixed value, so a slide start compared with NowMicroseconds moves only
  // through AdvanceMs.
  void SetUp() override {
    DrainEvents();
    uitest::Attach(m_core, m_platform);
    m_core.HoldClock(1000000000);
  }
  // Draining here keeps this test's events out of the next test's first DrainEvents.
  void TearDown() override { DrainEvents(); }

  // A fresh start: the core as the window layer leaves it after showing the welcome screen.
  void Welcome() {
    // Take clears the calls the welcome screen made, so each test's first expected call list
    // starts after the welcome screen.
    m_core.ShowWelcomeScreen();
    m_platform.Take();
    DrainEvents();
  }

  // Answers each message box the core opens with the answer last given to Answer, and records each
  // request for Take.
  BoxResponder m_boxes;
  FakePlatform m_platform;
  TestCore m_core;
};

// One stage report: the call to make, the state it moves to, the single log line it writes and the
// event it sends.
struct Report {
  const char* name;
  std::function<void(BKInstallerUICore&)> call;
  kState stage;
  const char* logLine;
  Event event;
};

// Built once and listed in the install's order. RetryStartsOneAttemptThenSuccessEndsTheAttempts
// relies on that order when it skips the stages up to the download.
const std::vector<Report>& Reports() {
  static const std::vector<Report> reports = {
      {"OnInstallBegin",
       [](BKInstallerUICore& c) { c.OnInstallBegin(); },
       kStateInstallBegin,
       "Morlix installer version 1.0.0.1",
       {"InstallBegin", ""}},
      {"OnHandshakeBegin",
       [](BKInstallerUICore& c) { c.OnHandshakeBegin(); },
       kStateHandshakeInProgress,
       "Handshaking ... ",
       {"HandshakeBegin", ""}},
      {"OnHandshakeDone",
       [](BKInstallerUICore& c) { c.OnHandshakeDone(3); },
       kStateHandshakeComplete,
       "Handshake complete.",
       {"HandshakeDone", "3"}},
      {"OnDownloadBegin",
       [](BKInstallerUICore& c) { c.OnDownloadBegin(); },
       kStateDownloadInProgress,
       "Downloading ... ",
       {"DownloadBegin", ""}},
      {"OnDownloadDone",
       [](BKInstallerUICore& c) { c.OnDownloadDone(2); },
       kStateDownloadComplete,
       "Download complete. ",
       {"DownloadDone", "2"}},
      {"OnExtractBegin",
       [](BKInstallerUICore& c) { c.OnExtractBegin(); },
       kStateExtractionInProgress,
       "Extracting ... ",
       {"ExtractBegin", ""}},
      {"OnExtractDone",
       [](BKInstallerUICore& c) { c.OnExtractDone(); },
       kStateExtractionComplete,
       "Extract complete.",
       {"ExtractDone", ""}},
      {"OnSetupBegin",
       [](BKInstallerUICore& c) { c.OnSetupBegin(); },
       kStateSetupInProgress,
       "Installing ... ",
       {"SetupBegin", ""}},
      {"OnSetupDone",
       [](BKInstallerUICore& c) { c.OnSetupDone(); },
       kStateSetupComplete,
       "Install complete.",
       {"SetupDone", ""}},
      {"OnAppLaunchBegin",
       [](BKInstallerUICore& c) { c.OnAppLaunchBegin(); },
       kStateAppLaunchInProgress,
       "Launching Morlix ...",
       {"AppLaunchBegin", ""}},
      {"OnAppLaunchDone",
       [](BKInstallerUICore& c) { c.OnAppLaunchDone(); },
       kStateAppLaunchComplete,
       "Launching Morlix complete.",
       {"AppLaunchDone", ""}},
  };
  return reports;
}

// Each report is tried in every state. The resume state is chosen to differ from the report's
// stage, so that a change to it shows.
TEST_F(UICore, StageReportsMoveTheStateOrOnlyTheResumeStateDuringASurvey) {
  for (const Report& report : Reports()) {
    for (int state = 0; state < kStateCount; ++state) {
      const kState resume = IsSurvey(state) ? kStateDownloadInProgress : kStateWaitingForInstall;
      m_core.Put(static_cast<kState>(state), resume);
      report.call(m_core);
      // Worked case: OnExtractBegin in kStateSurvey leaves the state at kStateSurvey and sets the
      // resume state to kStateExtractionInProgress. In kStateInstallComplete neither state moves,
      // and in any other state the state becomes the stage.
      int wantState = report.stage;
      int wantResume = resume;
      if (state == kStateInstallComplete) {
        wantState = state;  // final
      } else if (IsSurvey(state)) {
        wantState = state;
        wantResume = report.stage;
      }
      EXPECT_EQ(wantState, m_core.GetState()) << report.name << " in state " << state;
      EXPECT_EQ(wantResume, m_core.GetResumeState()) << report.name << " in state " << state;
      // The event goes out in every state, even the final one, where the state does not move.
      EXPECT_EQ(Events{report.event}, DrainEvents()) << report.name << " in state " << state;
      // Clears calls such as the Hide and AddTray of OnInstallBegin, so they do not build up
      // across passes.
      m_platform.Take();
    }
  }
}

TEST_F(UICore, StageReportsWriteTheirLogLines) {
  for (const Report& report : Reports()) {
    // A fresh capture for each report, so that Messages holds only the lines of this one call,
    // made from the plain waiting state.
    LogCapture log("uicore-reports");
    m_core.Put(kStateWaitingForInstall);
    report.call(m_core);
    EXPECT_EQ(std::vector<std::string>{report.logLine}, log.Messages()) << report.name;
    DrainEvents();
  }
}

TEST_F(UICore, InstallBeginMovesTheWindowToTheNotificationArea) {
  Welcome();
  m_core.OnInstallBegin();
  EXPECT_EQ(kStateInstallBegin, m_core.GetState());
  // The window is hidden before the icon is added, and both happen exactly once.
  EXPECT_EQ((Calls{"Hide", kAddTray}), m_platform.Take());
  EXPECT_TRUE(m_core.GetTray().IsInTray());
  // The installing screen: the top-right button (3), region 2 and the seven slide dots (4 to 10).
  // The slide show starts again at slide 1.
  EXPECT_EQ((std::vector<int>{3, 2, 4, 5, 6, 7, 8, 9, 10}), ActiveIds(m_core));
  EXPECT_EQ(1, m_core.GetSlideIndex());

  // During a survey the report only sets the resume state; the window stays.
  m_core.Put(kStateSurveyShort, kStateWaitingForInstall);
  // Makes the survey's four rows active first, so the check after the report shows that the report
  // left them in place.
  m_core.UpdateActiveRegions();
  m_core.OnInstallBegin();
  EXPECT_EQ(kStateSurveyShort, m_core.GetState());
  EXPECT_EQ(kStateInstallBegin, m_core.GetResumeState());
  EXPECT_EQ(Calls{}, m_platform.Take());
  EXPECT_EQ((std::vector<int>{11, 12, 13, 14}), ActiveIds(m_core));
}

TEST_F(UICore, RegionsOfEachState) {
  // A fresh core, before any screen, has no active regions.
  EXPECT_EQ(std::vector<int>{}, ActiveIds(m_core)) << "state 0 before any screen";
  const std::vector<int> welcome = {3, 0, 1};
  const std::vector<int> working = {3, 2, 4, 5, 6, 7, 8, 9, 10};
  for (int state = 0; state < kStateCount; ++state) {
    // Every region hovered and pressed before the update; the listed ones come out clear.
    m_core.Put(kStateWaitingForInstall);
    m_core.UpdateActiveRegions();
    for (int id = 0; id < kRegionCount; ++id) {
      m_core.GetRegion(id).m_hover = true;
      m_core.GetRegion(id).m_pressed = true;
    }
    // Slide 5 shows whether the update resets the slide show: it goes back to 1 only in the states
    // from kStateInstallBegin to kStateInstallComplete.
    m_core.SetSlideIndex(5);
    m_core.Put(static_cast<kState>(state));
    m_core.UpdateActiveRegions();
    std::vector<int> want;
    if (state == 0 || state == 1) {
      want = welcome;  // state 0 leaves the list as it was
    } else if (state <= kStateInstallComplete) {
      want = working;
    } else if (state == kStateSurveyShort) {
      want = {11, 12, 13, 14};
    } else {
      want = {11, 12, 13, 14, 15, 16};
    }
    // Every region was hovered and pressed before the update, so a region that keeps either flag
    // fails here.
    EXPECT_EQ(want, ActiveIds(m_core)) << "state " << state;
    for (const TZHitRegion* region : m_core.GetActiveRegions()) {
      EXPECT_FALSE(region->m_hover) << "state " << state << " region " << region->m_id;
      EXPECT_FALSE(region->m_pressed) << "state " << state << " region " << region->m_id;
    }
    const bool slideShow = state >= kStateInstallBegin && state <= kStateInstallComplete;
    EXPECT_EQ(slideShow ? 1 : 5, m_core.GetSlideIndex()) << "state " << state;
    // Only the kStateInstallBegin pass moves the window to the notification area.
    const Calls tray = state == kStateInstallBegin ? Calls{"Hide", kAddTray} : Calls{};
    EXPECT_EQ(tray, m_platform.Take()) << "state " << state;
    // Clears the tray flag set by the kStateInstallBegin pass, so that later passes start with the
    // window out of the tray.
    m_core.GetTray().SetInTray(false);
  }
}

TEST_F(UICore, RegionGeometryIncludesBothEdges) {
  struct Row {
    int id, left, top, right, bottom;
  };
  // Both edges of each region are inclusive. Region 0 covers x 365 to 503 and y 393 to 428.
  std::vector<Row> rows = {
      {0, 365, 393, 503, 428}, {1, 434, 454, 552, 465}, {2, 596, 57, 610, 71}, {3, 845, 5, 859, 19}};
  // Seven dots 14 px apart, each 7 px wide (393 to 399). The last dot, id 10, covers x 477 to 483.
  for (int k = 0; k < 7; ++k) rows.push_back({4 + k, 393 + 14 * k, 546, 399 + 14 * k, 552});
  // Six survey rows 50 px apart, each 31 px high (226 to 256). Row 16 covers y 476 to 506.
  for (int k = 0; k < 6; ++k) rows.push_back({11 + k, 276, 226 + 50 * k, 592, 256 + 50 * k});
  // Each corner must lie inside its region, and each point one pixel past an edge must lie outside
  // it.
  for (const Row& row : rows) {
    const TZHitRegion& region = m_core.GetRegion(row.id);
    EXPECT_EQ(row.id, region.m_id);
    EXPECT_TRUE(region.Contains(row.left, row.top)) << row.id;
    EXPECT_TRUE(region.Contains(row.right, row.bottom)) << row.id;
    EXPECT_FALSE(region.Contains(row.left - 1, row.top)) << row.id;
    EXPECT_FALSE(region.Contains(row.left, row.top - 1)) << row.id;
    EXPECT_FALSE(region.Contains(row.right + 1, row.bottom)) << row.id;
    EXPECT_FALSE(region.Contains(row.right, row.bottom + 1)) << row.id;
  }
  TZHitRegion& button = m_core.GetRegion(kRegionCancel);
  button.m_hover = false;
  button.m_pressed = false;
  // The button's look is 0 when idle, 1 when hovered and 2 when pressed.
  EXPECT_EQ(0, button.LookIndex());
  button.m_hover = true;
  EXPECT_EQ(1, button.LookIndex());
  button.m_hover = false;
  button.m_pressed = true;  // pressed, mouse moved off: still the pressed look
  EXPECT_EQ(2, button.LookIndex());
}

TEST_F(UICore, CancelConfirmationInEveryState) {
  for (int state = 0; state < kStateCount; ++state) {
    for (TZMessageBoxAnswer answer : {kTZAnswerYes, kTZAnswerNo}) {
      // During a survey the resume state is set to something other than the state, so the two can
      // be told apart.
      const kState resume = IsSurvey(state) ? kStateExtractionInProgress : static_cast<kState>(state);
      m_core.Put(static_cast<kState>(state), resume);
      m_boxes.Answer(answer);
      m_core.ShowCancelConfirmation();

      const std::vector<TZMessageBoxRequest> boxes = m_boxes.Take();
      ASSERT_EQ(1u, boxes.size());
      EXPECT_EQ("Are you sure you want to cancel the installation?", Text(boxes[0].m_text));
      EXPECT_EQ("Tarsel Morlix", Text(boxes[0].m_caption));
      EXPECT_EQ(kTZMessageBoxYesNo, boxes[0].m_buttons);
      // The box is owned by the fake platform's window, so it opens over the installer.
      EXPECT_EQ(&m_platform.m_ownerWindow, boxes[0].m_ownerWindow);

      int wantState = state;
      int wantResume = resume;
      // Yes in any state up to kStateAppLaunchComplete opens a survey and keeps the old state as
      // the resume state. After the install started (past kStateWaitingForInstall) it opens the
      // long survey, otherwise the short one. Example: state 5 becomes kStateSurvey with resume
      // state 5.
      if (answer == kTZAnswerYes && state <= kStateAppLaunchComplete) {
        wantState = state > kStateWaitingForInstall ? kStateSurvey : kStateSurveyShort;
        wantResume = state;
      }
      EXPECT_EQ(wantState, m_core.GetState()) << "state " << state << " answer " << answer;
      EXPECT_EQ(wantResume, m_core.GetResumeState()) << "state " << state << " answer " << answer;
      // The event value is the state's name text. In the download state it also carries the
      // percent, here "0".
      const std::string value = Name(state) + (state == kStateDownloadInProgress ? "0" : "");
      EXPECT_EQ((Events{{answer == kTZAnswerYes ? "AppCloseMBYes" : "AppCloseMBNo", value}}), DrainEvents())
          << "state " << state;
      if (wantState != state) {
        // The long survey has six active rows and the short one four.
        const size_t rows = wantState == kStateSurvey ? 6 : 4;
        EXPECT_EQ(rows, m_core.GetActiveRegions().size()) << "state " << state;
      }
      m_platform.Take();
    }
  }
}

TEST_F(UICore, MessageBoxesDimTheFrameWhileOpen) {
  std::vector<bool> modal;
  // The responder records IsModal while each box is open: the cancel confirmation and the error
  // box both report true, and the flag is clear again once they close.
  TZSetMessageBoxResponder([&](const TZMessageBoxRequest&) {
    modal.push_back(m_core.IsModal());
    return kTZAnswerNo;
  });
  m_core.Put(kStateDownloadInProgress);
  EXPECT_FALSE(m_core.IsModal());
  m_core.ShowCancelConfirmation();
  m_core.OnInstallError(9003);
  EXPECT_EQ((std::vector<bool>{true, true}), modal);
  EXPECT_FALSE(m_core.IsModal());
}

TEST_F(UICore, ClicksOnTheWelcomeScreen) {
  Welcome();
  // The flag stays set while the welcome screen waits for Install; the click clears it without
  // sending any event.
  EXPECT_TRUE(m_core.WaitingForInstallFlag());
  m_core.OnRegionClicked(kRegionInstall);
  EXPECT_FALSE(m_core.WaitingForInstallFlag());
  EXPECT_EQ(kStateWaitingForInstall, m_core.GetState());
  EXPECT_EQ(Events{}, DrainEvents()) << "no event at the Install click";

  m_core.OnRegionClicked(kRegionLicense);
  EXPECT_EQ((Events{{"EULAClicked", "1kStateWaitingForInstall"}}), DrainEvents());
  // The license link is opened through the platform, which records the URL.
  EXPECT_EQ(Calls{"Open:http://www.tarsel.example/go/Morlix11LicTerms"}, m_platform.Take());

  m_boxes.Answer(kTZAnswerNo);
  // On the welcome screen the top-right button closes: it sends its event, then asks for
  // confirmation, and the answer No keeps the state.
  m_core.OnRegionClicked(kRegionTopRight);
  EXPECT_EQ(
      (Events{{"AppCloseClick", "1kStateWaitingForInstall"}, {"AppCloseMBNo", "1kStateWaitingForInstall"}}),
      DrainEvents());
  EXPECT_EQ(kStateWaitingForInstall, m_core.GetState());

  // Ids outside the regions, negative or too large, are ignored without any event.
  for (int id : {-1, 17, 100}) m_core.OnRegionClicked(id);
  EXPECT_EQ(Events{}, DrainEvents());
  EXPECT_EQ(kStateWaitingForInstall, m_core.GetState());
}

TEST_F(UICore, ClicksOnTheInstallingScreens) {
  Welcome();
  m_core.OnInstallBegin();
  m_core.OnDownloadBegin();
  // The state value carries 35, the last five-percent step sent, not the final 36.
  for (int percent : {0, 5, 10, 15, 20, 25, 30, 35, 36}) m_core.OnDownloadProgress(percent);
  DrainEvents();
  m_platform.Take();

  // Minimise from the screen: the window goes to the notification area (no event from
  // MinimizeToTray itself), and comes back with AppMaximizeClick.
  m_core.GetTray().SetInTray(false);
  m_core.OnRegionClicked(kRegionTopRight);
  EXPECT_EQ((Events{{"AppMinimizeClick", "5kStateDownloadInProgress35"}}), DrainEvents());
  EXPECT_EQ((Calls{"Hide", kAddTray}), m_platform.Take());
  EXPECT_TRUE(m_core.GetTray().IsInTray());

  m_core.AdvanceMs(1500);
  // 513 is the button-down event, which changes nothing; only a release restores the window.
  m_core.OnTrayIconEvent(513);  // button down: nothing
  EXPECT_EQ(Calls{}, m_platform.Take());
  m_core.OnTrayIconEvent(kTrayMouseLeftButtonUp);
  EXPECT_EQ((Events{{"AppMaximizeClick", "5kStateDownloadInProgress35"}}), DrainEvents());
  // Restoring shows the window, removes icon 157 and brings the window to the front. The slide
  // timer restarts at the held clock's now.
  EXPECT_EQ((Calls{"Show", "DeleteTray:157", "Front"}), m_platform.Take());
  EXPECT_FALSE(m_core.GetTray().IsInTray());
  EXPECT_EQ(m_core.NowMicroseconds(), m_core.GetSlideStart());

  // A second restore while on screen only sends the event.
  m_core.OnTrayIconEvent(kTrayMouseRightButtonUp);
  EXPECT_EQ((Events{{"AppMaximizeClick", "5kStateDownloadInProgress35"}}), DrainEvents());
  EXPECT_EQ(Calls{}, m_platform.Take());

  // Minimise again, restore between: the icon comes back with its balloon.
  m_core.OnRegionClicked(kRegionTopRight);
  m_core.RestoreWindow();
  m_core.OnRegionClicked(kRegionTopRight);
  EXPECT_EQ((Calls{"Hide", kAddTray, "Show", "DeleteTray:157", "Front", "Hide", kAddTray}),
            m_platform.Take());
  // Minimise while already in the notification area adds no second icon.
  m_core.MinimizeToTray();
  EXPECT_EQ((Calls{"Hide"}), m_platform.Take());
  m_core.RestoreWindow();
  DrainEvents();
  m_platform.Take();

  // Slide dots.
  for (int id = kRegionFirstDot; id <= kRegionLastDot; ++id) {
    m_core.SetSlideHold(false);
    m_core.AdvanceMs(10);
    m_core.OnRegionClicked(id);
    EXPECT_EQ(id - 3, m_core.GetSlideIndex());
    EXPECT_TRUE(m_core.GetSlideHold());
    EXPECT_EQ(m_core.NowMicroseconds(), m_core.GetSlideStart());
  }
  EXPECT_EQ(Events{}, DrainEvents());

  // Cancel button: its event, then the confirmation.
  m_boxes.Answer(kTZAnswerYes);
  m_core.OnRegionClicked(kRegionCancel);
  EXPECT_EQ((Events{{"InstallCancelClick", "5kStateDownloadInProgress35"},
                    {"AppCloseMBYes", "5kStateDownloadInProgress35"}}),
            DrainEvents());
  EXPECT_EQ(kStateSurvey, m_core.GetState());
  EXPECT_EQ(kStateDownloadInProgress, m_core.GetResumeState());
}

TEST_F(UICore, WithoutAWindowNothingMovesToTheNotificationArea) {
  // The fake reports no window, so minimising neither hides anything nor adds an icon.
  m_platform.m_windowExists = false;
  m_core.Put(kStateDownloadInProgress);
  m_core.MinimizeToTray();
  EXPECT_FALSE(m_core.GetTray().IsInTray());
  EXPECT_EQ(Calls{}, m_platform.Take());
}

TEST_F(UICore, CloseRequestIsIgnoredOnTheSurveys) {
  // State 0 is skipped. In every other state but the two surveys, a close request opens the
  // confirmation; the answer No leaves the state unchanged.
  for (int state = 1; state < kStateCount; ++state) {
    m_core.Put(static_cast<kState>(state));
    m_boxes.Answer(kTZAnswerNo);
    m_core.OnCloseRequest();
    const size_t boxes = m_boxes.Take().size();
    EXPECT_EQ(IsSurvey(state) ? 0u : 1u, boxes) << "state " << state;
    m_boxes.Take();
    DrainEvents();
  }
}

TEST_F(UICore, CloseRequestIsIgnoredWhileABoxIsOpen) {
  int boxes = 0;
  // The responder calls OnCloseRequest while the error box is still open, as the window's close
  // button would.
  TZSetMessageBoxResponder([&](const TZMessageBoxRequest&) {
    ++boxes;
    m_core.OnCloseRequest();  // the window's close button while the box is up
    return kTZAnswerRetry;
  });
  m_core.Put(kStateDownloadInProgress);
  m_core.OnInstallError(9002);
  EXPECT_EQ(1, boxes);
  m_core.OnCloseRequest();
  // After the box, a close request opens the confirmation, the second box. That box's own nested
  // request adds no third one, and Retry, which is neither Yes nor No, keeps the download state.
  EXPECT_EQ(2, boxes) << "after the box the confirmation opens, and ignores a second request itself";
  EXPECT_EQ(kStateDownloadInProgress, m_core.GetState());
}

// Answer codes and outcomes of every survey row. The long survey's leaving rows need the service
// (UICoreThreadTest); here the short survey's rows, where the service never ran.
TEST_F(UICore, ShortSurveyRows) {
  // Each row uses a fresh core, led through the welcome screen and a close answered Yes into the
  // short survey. Rows 15 and 16 are not shown there, so clicks on them do nothing.
  struct Row {
    int id;
    const char* code;  // null: the row is not on this survey
    bool leaves;
    bool mail;
  };
  const Row rows[] = {
      {11, "0", false, false}, {12, "1", true, false},      {13, "2", true, true},
      {14, "3", true, false},  {15, nullptr, false, false}, {16, nullptr, false, false},
  };
  for (const Row& row : rows) {
    TestCore core;
    FakePlatform platform;
    uitest::Attach(core, platform);
    core.ShowWelcomeScreen();
    m_boxes.Answer(kTZAnswerYes);
    core.OnCloseRequest();
    ASSERT_EQ(kStateSurveyShort, core.GetState());
    DrainEvents();
    platform.Take();

    core.OnRegionClicked(row.id);
    Events want;
    if (row.code) want.push_back({"ExitSurveyResult", row.code});
    // A leaving row reports its code, then InstallExit with the short survey's state value, then
    // hides, stops the timer and quits.
    if (row.leaves) want.push_back({"InstallExit", "14kStateSurveyShort"});
    EXPECT_EQ(want, DrainEvents()) << "row " << row.id;

    Calls calls;
    if (row.mail) calls.push_back(std::string("Open:") + kBKFeedbackMailUrl);
    if (row.leaves) calls.insert(calls.end(), {"Hide", "StopTimer", "Quit"});
    EXPECT_EQ(calls, platform.Take()) << "row " << row.id;

    // Leaving ends in kStateInstallComplete with the shared exit flag raised, the same flag the
    // service and the downloads read.
    if (row.leaves) {
      EXPECT_EQ(kStateInstallComplete, core.GetState());
      EXPECT_TRUE(core.IsExitRequested());
      EXPECT_TRUE(core.GetExitRequestedFlag()->load());
    } else if (row.code) {
      // Back to the welcome screen with the Install button clickable again.
      EXPECT_EQ(kStateWaitingForInstall, core.GetState());
      EXPECT_EQ((std::vector<int>{3, 0, 1}), ActiveIds(core));
      EXPECT_FALSE(core.IsExitRequested());
    } else {
      EXPECT_EQ(kStateSurveyShort, core.GetState());
    }
  }
}

// Leads the install to 40 % of the download, then cancels with Yes into the long survey.
TEST_F(UICore, LongSurveyFirstRowReturnsToTheNewestStage) {
  Welcome();
  m_core.OnInstallBegin();
  m_core.OnHandshakeBegin();
  m_core.OnHandshakeDone(1);
  m_core.OnDownloadBegin();
  m_core.OnDownloadProgress(40);
  m_boxes.Answer(kTZAnswerYes);
  m_core.OnRegionClicked(kRegionCancel);
  ASSERT_EQ(kStateSurvey, m_core.GetState());
  EXPECT_EQ(kStateDownloadInProgress, m_core.GetResumeState());

  // Reports while the survey is shown change only the resume state.
  m_core.OnDownloadDone(1);
  m_core.OnExtractBegin();
  EXPECT_EQ(kStateSurvey, m_core.GetState());
  EXPECT_EQ(kStateExtractionInProgress, m_core.GetResumeState());
  EXPECT_EQ((std::vector<int>{11, 12, 13, 14, 15, 16}), ActiveIds(m_core));
  DrainEvents();

  // Slide 6 and 250 ms later show that the return restarts the slide show at slide 1, timed from
  // the current now.
  m_core.SetSlideIndex(6);
  m_core.AdvanceMs(250);
  m_core.OnRegionClicked(11);
  EXPECT_EQ((Events{{"ExitSurveyResult", "4"}}), DrainEvents());
  EXPECT_EQ(kStateExtractionInProgress, m_core.GetState());
  EXPECT_EQ(1, m_core.GetSlideIndex()) << "slide show restarted at slide 1";
  EXPECT_EQ(m_core.NowMicroseconds(), m_core.GetSlideStart());
  EXPECT_EQ((std::vector<int>{3, 2, 4, 5, 6, 7, 8, 9, 10}), ActiveIds(m_core));
  EXPECT_FALSE(m_core.IsExitRequested());
}

TEST_F(UICore, SurveyRowsOutsideASurveyDoNothing) {
  for (kState state : {kStateWaitingForInstall, kStateDownloadInProgress, kStateInstallComplete}) {
    m_core.Put(state);
    // Every survey row is clicked outside a survey: no event is sent, the state does not change
    // and no exit is requested.
    for (int id = kRegionFirstSurveyRow; id <= kRegionLastSurveyRow; ++id) m_core.OnRegionClicked(id);
    EXPECT_EQ(Events{}, DrainEvents());
    EXPECT_EQ(state, m_core.GetState());
    EXPECT_FALSE(m_core.IsExitRequested());
  }
}

TEST_F(UICore, ErrorBoxAndIsValidAttempt) {
  struct Row {
    int code;
    kState state;
    TZMessageBoxAnswer answer;
    TZMessageBoxButtons buttons;
    bool valid;
  };
  // Codes whose message allows a retry get Retry/Cancel buttons, and 9003 and 9005 get OK. An
  // attempt is valid only after Retry in a state not yet finished: Retry at
  // kStateAppLaunchComplete is not.
  const Row rows[] = {
      {9002, kStateDownloadInProgress, kTZAnswerRetry, kTZMessageBoxRetryCancel, true},
      {9002, kStateDownloadInProgress, kTZAnswerCancel, kTZMessageBoxRetryCancel, false},
      {9000, kStateInstallBegin, kTZAnswerRetry, kTZMessageBoxRetryCancel, true},
      {30, kStateSetupInProgress, kTZAnswerRetry, kTZMessageBoxRetryCancel, true},
      {9003, kStateExtractionInProgress, kTZAnswerOK, kTZMessageBoxOK, false},
      {9005, kStateAppLaunchInProgress, kTZAnswerOK, kTZMessageBoxOK, false},
      {19, kStateAppLaunchComplete, kTZAnswerRetry, kTZMessageBoxRetryCancel, false},  // finished
      {19, kStateSurvey, kTZAnswerCancel, kTZMessageBoxRetryCancel, false},  // no wait for the survey
  };
  for (const Row& row : rows) {
    TestCore core;
    FakePlatform platform;
    uitest::Attach(core, platform);
    core.Put(row.state);
    // The error arrives while the window is in the notification area, so the core first brings the
    // window back (AppMaximizeClick, Show, DeleteTray, Front). It hides the window again unless
    // the answer was Retry.
    core.GetTray().SetInTray(true);  // the error arrives while the window is hidden
    m_boxes.Answer(row.answer);
    LogCapture log("uicore-error");
    core.OnInstallError(row.code);

    bool retryable = false;
    const std::string text = Text(GetInstallErrorMessage(row.code, retryable));
    const std::vector<TZMessageBoxRequest> boxes = m_boxes.Take();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(text, Text(boxes[0].m_text)) << row.code;
    EXPECT_EQ("Tarsel Morlix", Text(boxes[0].m_caption));
    EXPECT_EQ(row.buttons, boxes[0].m_buttons) << row.code;
    EXPECT_EQ(&platform.m_ownerWindow, boxes[0].m_ownerWindow);
    const std::string value = Name(row.state) + (row.state == kStateDownloadInProgress ? "0" : "");
    EXPECT_EQ((Events{{"AppMaximizeClick", value}, {"LastError", std::to_string(row.code)}}), DrainEvents());
    Calls calls = {"Show", "DeleteTray:157", "Front"};
    if (row.answer != kTZAnswerRetry) calls.push_back("Hide");
    EXPECT_EQ(calls, platform.Take()) << row.code;
    std::string logged;
    for (const std::string& line : log.Messages()) logged += (logged.empty() ? "" : "\n") + line;
    // The log holds exactly the message text shown in the box.
    EXPECT_EQ(text, logged) << row.code;

    EXPECT_EQ(row.answer == kTZAnswerRetry, core.IsRetryChosen()) << row.code;
    // The service waits for a survey before it asks; a box answered without Retry does not wait.
    if (row.answer != kTZAnswerRetry) {
      // Waits on another thread for at most 10 s, so that a wait that never ends fails the row
      // instead of hanging the test. In the survey row the box's answer alone ends the wait.
      auto waiting = std::async(std::launch::async, [&core] { core.WaitUntilNoSurvey(); });
      ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(10))) << row.code;
    }
    EXPECT_EQ(row.valid, core.IsValidAttempt()) << row.code << " in state " << row.state;
    // Once exit is requested, no attempt is valid, whatever was answered.
    core.RequestExit();
    EXPECT_FALSE(core.IsValidAttempt()) << "exit requested";
  }
}

// Each Retry starts one attempt: the question after it takes the choice, so an attempt that ends
// without a new box (an earlier Retry still set) cannot start another one.
TEST_F(UICore, RetryStartsOneAttemptThenSuccessEndsTheAttempts) {
  m_core.Put(kStateDownloadInProgress);
  EXPECT_FALSE(m_core.IsValidAttempt()) << "no error box yet";
  m_boxes.Answer(kTZAnswerRetry);
  m_core.OnInstallError(9002);
  // IsValidAttempt consumes the Retry: the first call answers true and the next call false.
  EXPECT_TRUE(m_core.IsValidAttempt());
  EXPECT_FALSE(m_core.IsValidAttempt()) << "the Retry was taken by the attempt it started";
  for (const Report& report : Reports()) {
    // Starts after the download, the stage set at the top. Each later report, followed by an error
    // answered Retry, gives one valid attempt, except at kStateAppLaunchComplete, where the work
    // is already done.
    if (report.stage <= kStateDownloadInProgress) continue;
    report.call(m_core);
    EXPECT_FALSE(m_core.IsValidAttempt()) << report.name << ": no box since the last Retry";
    m_boxes.Answer(kTZAnswerRetry);
    m_core.OnInstallError(30);
    EXPECT_EQ(report.stage < kStateAppLaunchComplete, m_core.IsValidAttempt()) << report.name;
    EXPECT_FALSE(m_core.IsValidAttempt()) << report.name << ": taken";
  }
  // An OK box offers no retry, so no attempt starts.
  m_boxes.Answer(kTZAnswerOK);
  m_core.OnInstallError(9005);
  EXPECT_FALSE(m_core.IsValidAttempt());
}

TEST_F(UICore, AnAttemptThatRanEveryStepEndsTheRun) {
  m_core.Put(kStateAppLaunchComplete);
  EXPECT_FALSE(m_core.IsValidAttempt());
  // A survey shown and left during the attempt does not matter once the work is done.
  m_boxes.Answer(kTZAnswerYes);
  // Yes opens a survey from the finished state, and the survey's first row returns there. The
  // finished work still leaves no valid attempt.
  m_core.ShowCancelConfirmation();
  m_core.OnRegionClicked(kRegionFirstSurveyRow);
  EXPECT_EQ(kStateAppLaunchComplete, m_core.GetState());
  EXPECT_FALSE(m_core.IsValidAttempt());
}

TEST_F(UICore, InstallDoneChoosesItsEvent) {
  struct Row {
    kState state;
    bool exit;
    Event event;
  };
  // InstallSuccess only for a finished launch without an exit request. An exit request gives
  // InstallExit with the state value, and anything else gives InstallError, even during a survey.
  const Row rows[] = {
      {kStateAppLaunchComplete, false, {"InstallSuccess", ""}},
      {kStateAppLaunchComplete, true, {"InstallExit", "12kStateAppLaunchComplete"}},
      {kStateDownloadInProgress, false, {"InstallError", "5kStateDownloadInProgress0"}},
      {kStateSetupComplete, false, {"InstallError", "10kStateSetupComplete"}},
      {kStateSurvey, true, {"InstallExit", "15kStateSurvey"}},
      {kStateSurvey, false, {"InstallError", "15kStateSurvey"}},
      {kStateWaitingForInstall, true, {"InstallExit", "1kStateWaitingForInstall"}},
  };
  for (const Row& row : rows) {
    TestCore core;
    FakePlatform platform;
    uitest::Attach(core, platform);
    core.Put(row.state, kStateHandshakeComplete);
    if (row.exit) core.RequestExit();
    platform.Take();
    LogCapture log("uicore-done");
    core.OnInstallDone();
    EXPECT_EQ(Events{row.event}, DrainEvents()) << row.state;
    // Every row ends with both the state and the resume state at kStateInstallComplete, the timer
    // stopped, the loop quit and one log line written.
    EXPECT_EQ(kStateInstallComplete, core.GetState());
    EXPECT_EQ(kStateInstallComplete, core.GetResumeState());
    EXPECT_EQ((Calls{"StopTimer", "Quit"}), platform.Take());
    EXPECT_EQ(std::vector<std::string>{"Install complete."}, log.Messages());
    EXPECT_FALSE(core.IsValidAttempt());
  }
}

TEST_F(UICore, RequestExitBringsTheWindowBackFromTheNotificationAreaThenHidesIt) {
  m_core.Put(kStateDownloadInProgress);
  m_core.MinimizeToTray();
  m_platform.Take();
  // The flag as the service and the downloads hold it, taken before the request.
  const std::atomic<bool>* const flag = m_core.GetExitRequestedFlag();
  EXPECT_FALSE(flag->load());
  m_core.RequestExit();
  // From the notification area the window is shown, the icon is removed, the window is brought to
  // the front and then hidden. No event is sent.
  EXPECT_EQ((Calls{"Show", "DeleteTray:157", "Front", "Hide"}), m_platform.Take());
  EXPECT_FALSE(m_core.GetTray().IsInTray());
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(Events{}, DrainEvents());
}

TEST_F(UICore, DownloadProgressLogsEachPercentOnceAndSendsTheFivePercentSteps) {
  m_core.Put(kStateDownloadInProgress);
  m_core.OnDownloadBegin();
  DrainEvents();
  LogCapture log("uicore-progress");
  // Every call returns true. For 0, 0, 5, 5, 7, 100, -3, 100 the log holds 0, 5 and 7 and the
  // events 0 and 5; the state value keeps 5 while the percent ends at 100.
  for (int percent : {0, 0, 5, 5, 7, 100, -3, 100}) EXPECT_TRUE(m_core.OnDownloadProgress(percent));
  EXPECT_EQ(
      (std::vector<std::string>{"Download progress: 0", "Download progress: 5", "Download progress: 7"}),
      log.Messages());
  EXPECT_EQ((Events{{"DownloadProgress", "0"}, {"DownloadProgress", "5"}}), DrainEvents());
  EXPECT_EQ("5kStateDownloadInProgress5", Text(m_core.GetStateValue()));
  EXPECT_EQ(100, m_core.GetPercent());

  // A new download reports its percentages again.
  m_core.OnDownloadBegin();
  EXPECT_EQ(0, m_core.GetPercent());
  DrainEvents();
  m_core.OnDownloadProgress(5);
  EXPECT_EQ((Events{{"DownloadProgress", "5"}}), DrainEvents());
  m_core.OnDownloadDone(1);
  EXPECT_EQ(100, m_core.GetPercent());
}

TEST_F(UICore, StateValueOfEachState) {
  // Sets the percent to 35, which only the download state adds to its value.
  m_core.OnDownloadProgress(35);
  for (int state = 0; state < kStateCount; ++state) {
    m_core.Put(static_cast<kState>(state));
    const std::string want = Name(state) + (state == kStateDownloadInProgress ? "35" : "");
    EXPECT_EQ(want, Text(m_core.GetStateValue()));
  }
  EXPECT_EQ("5kStateDownloadInProgress", Name(5));
  EXPECT_EQ("15kStateSurvey", Name(15));
  EXPECT_EQ("", Name(16));
  EXPECT_EQ("", Name(-1));
}

TEST_F(UICore, TrayRecord) {
  int window = 0;
  int instance = 0;
  // The tray helper belongs to the core and names it as its owner.
  BKInstallerSystemTrayHelper& tray = m_core.GetTray();
  EXPECT_EQ(&m_core, tray.GetOwner());
  // The window and instance passed in are stored as given. The icon id 157 is the one that
  // DeleteTray:157 removes, and the tip, the balloon title and the balloon text match kAddTray.
  tray.SetWindow(&window);
  tray.FillIconData(&instance);
  const BKTrayIconData& data = tray.GetIconData();
  EXPECT_EQ(956u, data.m_size);
  EXPECT_EQ(&window, data.m_window);
  EXPECT_EQ(157u, data.m_iconId);
  EXPECT_EQ(23u, data.m_flags);
  EXPECT_EQ(1025u, data.m_callbackMessage);
  EXPECT_EQ(&instance, data.m_instance);
  EXPECT_EQ(159, data.m_iconResource);
  EXPECT_EQ("Tarsel Morlix Installer", Text(data.m_tip));
  EXPECT_EQ("The installation will continue in the background.", Text(data.m_balloonText));
  EXPECT_EQ(5000u, data.m_balloonTimeoutMs);
  EXPECT_EQ("Tarsel Morlix Installer", Text(data.m_balloonTitle));
  EXPECT_EQ(1u, data.m_balloonIcon);
  EXPECT_FALSE(tray.IsInTray());
}

TEST_F(UICore, EntryArgumentsAndPaths) {
  // Two distinct, non-null instances: an accessor that answers a constant or the other field fails.
  int instance = 0;
  int previous = 0;
  BKInstallerUICore core(&instance, &previous, TZString("demo run"), 5);
  EXPECT_EQ(&instance, core.GetInstance());
  EXPECT_EQ(&previous, core.GetPrevInstance());
  EXPECT_EQ("demo run", Text(core.GetCommandLine()));
  EXPECT_EQ(5, core.GetShowCommand());
  EXPECT_EQ(kStateInstallInit, core.GetState());

  TZString path;
  // GetInstallerPath fills the string passed in and returns that same object. The path names the
  // test program.
  EXPECT_EQ(&path, &core.GetInstallerPath(path));
  EXPECT_NE(std::string::npos, Text(path).find("ui_core_tests")) << Text(path);

  // The certificate path reads back exactly as it was set.
  core.SetCACertPath(TZPath(TZString("/tmp/x/cacert.pem")));
  TZPath cert;
  EXPECT_EQ("/tmp/x/cacert.pem", Text(core.GetCACertPath(cert).ToString()));
}

TEST_F(UICore, DestructorDeletesTheRunsScratchFolder) {
  std::string session;
  {
    BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
    // Creating a data file makes the run's session folder, which must exist while the core lives.
    const TZFile file = TZFileUtil::CreateUniqueDataFile(TZString("probe"));
    ASSERT_FALSE(file.ToString().empty());
    session = Text(TZFileUtil::GetSessionTempFolder().ToString());
    ASSERT_TRUE(std::filesystem::is_directory(session)) << session;
  }
  EXPECT_FALSE(std::filesystem::exists(session)) << session;
}

}  // namespace
