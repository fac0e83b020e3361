// BKInstallerUICore: the installer's user-interface state machine, behind the service's stage
// reports (IBKInstallerUIInterface) and the window's clicks.
//
// It holds the visible state (one of the sixteen kState values) and the stage state to return to
// after an exit survey, the download percentage, the flags the window thread and the service
// thread exchange, the clickable regions and the notification-icon record, and the rules for every
// user action: Install, the licence link, cancel with its confirmation, minimise to and restore
// from the notification area, the exit surveys and the final exit. Each stage and user action is
// queued as an analytics event (SendTelvoEvent; nothing here waits for the network) and most are
// logged.
//
// Everything that touches the window system goes through IBKInstallerUIPlatform, which the window
// layer sets with SetPlatform; message boxes go through TZRunMessageBox, owned by the main window.
//
// States and clicks:
//   1 (welcome)       regions 3, 0, 1       Install -> service starts; 3 -> cancel confirmation
//   2..13 (working)   regions 3, 2, 4..10   2 -> cancel confirmation; 3 -> notification area
//   14 (short survey) regions 11..14        entered by a confirmed cancel in state 0 or 1
//   15 (long survey)  regions 11..16        entered by a confirmed cancel in states 2..13
// A stage report N sets the state to N, or only the resume state while a survey is shown. The
// first survey row returns to the resume state; every other row leaves (CloseInstaller). State 13
// is final: nothing moves the state away from it.
//
// Threads: the window thread runs the window's operations (UpdateActiveRegions, OnRegionClicked,
// ShowCancelConfirmation, RestoreWindow, MinimizeToTray, CloseInstaller, OnCloseRequest,
// OnTrayIconEvent); the service thread runs the stage reports, OnInstallError, OnInstallDone,
// WaitUntilNoSurvey, IsValidAttempt, GetExitRequestedFlag and GetState; OnDownloadProgress runs on the
// download threads, several at once. The state pair changes in single atomic steps, the flags are atomic,
// OnDownloadProgress is serialised by a short lock of its own, and m_mutex with m_doneCondition
// carries only the final transition to state 13. No lock of the core is held while it calls out
// (the event queue, the platform, a message box) except the progress lock around the logger and
// the event queue, which keeps the progress events in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/TZMessageBox.h"
#include "platform/TZMutex.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ui/BKInstallerRegions.h"
#include "ui/BKInstallerSystemTrayHelper.h"
#include "ui/IBKInstallerUIInterface.h"
#include "ui/IBKInstallerUIPlatform.h"
#include "ui/TZHitRegion.h"

// A download percentage that stays the same for longer than this makes OnDownloadProgress ask
// the connection detector.
constexpr int64_t kDownloadStallMs = 5000;

// The message-box caption of the installer.
extern const char kBKInstallerCaption[];
// The licence terms and the feedback e-mail draft.
extern const char kBKLicenseTermsUrl[];
extern const char kBKFeedbackMailUrl[];

class BKInstallerUICore : public IBKInstallerUIInterface {
 public:
  // The four program-entry arguments. Builds the hit regions. State 0. (libcurl is set up and
  // cleaned up by the program entry, not here.)
  BKInstallerUICore(void* inInstance, void* inPrevInstance, const TZString& inCommandLine, int inShowCommand);
  // Deletes the run's session folder.
  ~BKInstallerUICore() override;
  BKInstallerUICore(const BKInstallerUICore&) = delete;
  BKInstallerUICore& operator=(const BKInstallerUICore&) = delete;

  // IBKInstallerUIInterface
  void OnInstallBegin() override;
  void OnInstallDone() override;
  void OnHandshakeBegin() override;
  void OnHandshakeDone(int inAttempts) override;
  void OnDownloadBegin() override;
  bool OnDownloadProgress(int inPercent) override;
  void OnDownloadDone(int inAttempts) override;
  void OnExtractBegin() override;
  void OnExtractDone() override;
  void OnSetupBegin() override;
  void OnSetupDone() override;
  void OnAppLaunchBegin() override;
  void OnAppLaunchDone() override;
  void OnInstallError(int inCode) override;
  void RequestExit() override;
  // Whether the service should run another attempt. After an error box: Retry was chosen, the
  // install has not finished and the user has not asked to leave. While an exit survey is shown
  // it waits until the survey is answered (the service's steps are paused meanwhile), then: true
  // when the user went back to an unfinished install that the survey cut short, or chose Retry;
  // false when the user leaves. After an error box answered Cancel or OK it returns false at once.
  // A Retry counts once: this call takes it, and the next call is false unless a new box was
  // answered Retry (or a survey was left back to the install) meanwhile.
  void WaitUntilNoSurvey() override;
  bool IsValidAttempt() override;
  std::atomic<bool>* GetExitRequestedFlag() override;
  kState GetState() override;
  TZString& GetInstallerPath(TZString& outPath) override;
  TZPath& GetCACertPath(TZPath& outPath) override;

  // The window layer. Not owned; set on the window thread before the service starts, and cleared
  // (null) only after the service has ended.
  void SetPlatform(IBKInstallerUIPlatform* inPlatform) { m_platform = inPlatform; }
  IBKInstallerUIPlatform* GetPlatform() const { return m_platform; }

  // The window layer shows the welcome screen: state and resume state 1, UpdateActiveRegions.
  void ShowWelcomeScreen();

  // Chooses the clickable regions for the state (see above) and clears their hover and pressed
  // marks; in state 2 it first moves the window to the notification area, and in states 2..13
  // restarts the slide show at slide 1. State 0 leaves the list as it is.
  void UpdateActiveRegions();
  // The action of a click released on region inId; ids outside 0..16 do nothing.
  void OnRegionClicked(int inId);
  // "Are you sure you want to cancel the installation?" with Yes and No (No default). Yes: event
  // "AppCloseMBYes", the survey (14 from states 0 and 1, else 15) with the old state to return to;
  // No: event "AppCloseMBNo".
  void ShowCancelConfirmation();
  // Event "AppMaximizeClick", slide timer restarted; from the notification area: show the window,
  // remove the icon, bring the window to the front.
  void RestoreWindow();
  // Hides the window and shows the notification icon with its balloon (when the window exists).
  void MinimizeToTray();
  // The user leaves: window hidden, exit requested, and blocks until OnInstallDone has run (at
  // once when the service never started, states 1 and 14). When the setup program runs (it is not
  // interrupted), logs "Waiting for setup to finish ...", shows the notification icon with the
  // finishing texts and keeps the window's loop running (PumpUntil) until the run ends, then
  // removes the icon. Window thread only.
  void CloseInstaller();
  // The main window's close request: the cancel confirmation, except on a survey screen and while
  // a message box is open.
  void OnCloseRequest();
  // A mouse message of the notification icon: a left or right button release restores the window,
  // unless the user has left.
  void OnTrayIconEvent(uint32_t inMouseMessage);

  // The value of a user action's event: the state's name text, and in state 5 the last reported
  // 5 % step directly after it ("5kStateDownloadInProgress35").
  TZString GetStateValue() const;

  kState GetResumeState() const;
  int32_t GetPercent() const { return m_percent.load(); }
  int32_t GetLastReportedStep() const { return m_lastReportedStep.load(); }
  // Whether a box of the core is open (the error box, the cancel confirmation, or both).
  bool IsModal() const { return m_openBoxes.load() > 0; }
  bool IsRetryChosen() const { return m_retryChosen.load(); }
  bool IsExitRequested() const { return m_exitRequested.load(); }
  // The start-up message loop runs while this is true; the Install click clears it.
  const std::atomic<bool>& WaitingForInstallFlag() const { return m_waitingForInstall; }

  // The slide show (driven by the frame composer). Times are NowMicroseconds values.
  int GetSlideIndex() const { return m_slideIndex.load(); }
  void SetSlideIndex(int inIndex) { m_slideIndex.store(inIndex); }
  int64_t GetSlideStart() const { return m_slideStart.load(); }
  void SetSlideStart(int64_t inMicros) { m_slideStart.store(inMicros); }
  bool GetSlideHold() const { return m_slideHold.load(); }
  void SetSlideHold(bool inHold) { m_slideHold.store(inHold); }
  int64_t GetStartTime() const { return m_startTime; }

  // A monotonic clock in microseconds; tests replace it.
  virtual int64_t NowMicroseconds() const;

  // Region inId (0..16); the geometry is fixed, the marks change.
  TZHitRegion& GetRegion(int inId) { return m_regions[static_cast<size_t>(inId)]; }
  // The clickable regions of the current screen, in hit-test order. The list itself never
  // changes; UpdateActiveRegions switches to another one.
  const std::vector<TZHitRegion*>& GetActiveRegions() const { return *m_activeRegions.load(); }

  BKInstallerSystemTrayHelper& GetTray() { return m_tray; }
  // The certificate bundle written at start-up (window layer, before the service starts).
  void SetCACertPath(const TZPath& inPath) { m_caCertPath = inPath; }

  // The program-entry arguments as given; the window layer reads only the instance.
  void* GetInstance() const { return m_instance; }
  void* GetPrevInstance() const { return m_prevInstance; }
  const TZString& GetCommandLine() const { return m_commandLine; }
  int GetShowCommand() const { return m_showCommand; }

 protected:
  // Sets the state to inState, or only the resume state while a survey is shown. Does nothing
  // once the state is 13.
  void SetStageState(kState inState);
  // One stage report: its log line, its analytics event with inValue, then SetStageState.
  void ReportStage(kState inState, const TZString& inValue);
  // The cancel confirmation's Yes: resume state = state, state = the survey. False (nothing
  // changes) when a survey is already shown or the state is 13.
  bool EnterSurvey();
  // The first survey row: state = resume state. False when no survey is shown.
  bool LeaveSurvey();
  void SetStates(kState inState, kState inResumeState);
  void SendStateEvent(const char16_t* inName);
  void NotifySurveyWaiters();
  void ShowSurveyAnswer(int inId);
  // Shows a box of the core, counted as open while it is shown.
  TZMessageBoxAnswer RunBox(const TZMessageBoxRequest& inRequest);

 private:
  // m_state in the low 32 bits, m_resumeState in the high 32 bits, so that both change in one
  // atomic step.
  std::atomic<uint64_t> m_states{0};
  void* const m_instance;
  void* const m_prevInstance;
  const TZString m_commandLine;
  const int m_showCommand;
  const int64_t m_startTime;

  IBKInstallerUIPlatform* m_platform = nullptr;

  TZMutex m_progressMutex;  // guards the next three
  std::array<bool, 100> m_reportedPercents{};
  int64_t m_percentChangeTime = 0;
  std::atomic<int32_t> m_percent{0};  // written under m_progressMutex
  std::atomic<int32_t> m_lastReportedStep{0};

  std::atomic<bool> m_exitRequested{false};
  std::atomic<bool> m_retryChosen{false};
  std::atomic<bool> m_waitingForInstall{true};
  std::atomic<int> m_openBoxes{0};  // the boxes of the core open now
  std::atomic<int> m_slideIndex{0};
  std::atomic<int64_t> m_slideStart{0};
  std::atomic<bool> m_slideHold{false};

  TZPath m_caCertPath;

  TZMutex m_mutex;  // the final transition to state 13
  TZCondition m_doneCondition;

  // The service's wait while a survey is shown; notified when a survey is left, on an exit
  // request and at the end.
  TZMutex m_surveyMutex;
  TZCondition m_surveyCondition;
  std::atomic<bool> m_attemptFailed{false};      // an error box was answered since the last check
  std::atomic<bool> m_surveyInterrupted{false};  // a survey was shown since the last check

  std::vector<TZHitRegion> m_regions;
  const std::vector<TZHitRegion*> m_welcomeRegions;
  const std::vector<TZHitRegion*> m_workingRegions;
  const std::vector<TZHitRegion*> m_shortSurveyRegions;
  const std::vector<TZHitRegion*> m_longSurveyRegions;
  const std::vector<TZHitRegion*> m_noRegions;
  std::atomic<const std::vector<TZHitRegion*>*> m_activeRegions;

  BKInstallerSystemTrayHelper m_tray;
};
