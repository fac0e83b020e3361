#include "ui/BKInstallerUICore.h"

#include <chrono>

#include "analytics/BKInstallerAnalytics.h"
#include "analytics/BKTelvoEventQueue.h"
#include "network/TZBKCloudUtilsLite.h"
#include "platform/ITZInternetConnectionDetector.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "ui/BKInstallerErrors.h"

const char kBKInstallerCaption[] = "Tarsel Morlix";
const char kBKLicenseTermsUrl[] = "http://www.tarsel.example/go/Morlix11LicTerms";
const char kBKFeedbackMailUrl[] =
    "mailto:morlix-support@tarsel.example?subject=Morlix%20Installer%20Feedback"
    "&body=Please%20enter%20your%20feedback%20here%20...";

namespace {

// The installer's version, as the first stage report logs it.
constexpr int kVersion[4] = {1, 0, 0, 1};

constexpr int32_t kStateBits = 32;

// Slide 0 is the welcome slide; the slide show of the install starts after it, one dot a slide.
constexpr int kFirstInstallingSlide = 1;

uint64_t PackStates(int32_t inState, int32_t inResumeState) {
  return static_cast<uint64_t>(static_cast<uint32_t>(inState)) |
         (static_cast<uint64_t>(static_cast<uint32_t>(inResumeState)) << kStateBits);
}
int32_t StateOf(uint64_t inPacked) { return static_cast<int32_t>(static_cast<uint32_t>(inPacked)); }
int32_t ResumeStateOf(uint64_t inPacked) {
  return static_cast<int32_t>(static_cast<uint32_t>(inPacked >> kStateBits));
}
bool IsSurvey(int32_t inState) { return inState == kStateSurveyShort || inState == kStateSurvey; }

bool LogEnabled() { return TZLogger::Instance().m_enabled; }

void Log(const char* inLine) {
  if (LogEnabled()) TZLogger::Instance().WriteLine(inLine);
}

TZString Decimal(int32_t inValue) { return TZString().AppendInt(inValue); }

// The stage reports: the state each one moves to, its log line (none for the install's begin,
// which logs the version) and its analytics event.
struct StageReport {
  kState m_state;
  const char* m_logLine;
  const char16_t* m_event;
};
const StageReport kStageReports[] = {
    {kStateInstallBegin, nullptr, kTelvoEventInstallBegin},
    {kStateHandshakeInProgress, "Handshaking ... ", kTelvoEventHandshakeBegin},
    {kStateHandshakeComplete, "Handshake complete.", kTelvoEventHandshakeDone},
    {kStateDownloadInProgress, "Downloading ... ", kTelvoEventDownloadBegin},
    {kStateDownloadComplete, "Download complete. ", kTelvoEventDownloadDone},
    {kStateExtractionInProgress, "Extracting ... ", kTelvoEventExtractBegin},
    {kStateExtractionComplete, "Extract complete.", kTelvoEventExtractDone},
    {kStateSetupInProgress, "Installing ... ", kTelvoEventSetupBegin},
    {kStateSetupComplete, "Install complete.", kTelvoEventSetupDone},
    {kStateAppLaunchInProgress, "Launching Morlix ...", kTelvoEventAppLaunchBegin},
    {kStateAppLaunchComplete, "Launching Morlix complete.", kTelvoEventAppLaunchDone},
};

std::vector<TZHitRegion> BuildRegions() {
  std::vector<TZHitRegion> regions;
  regions.reserve(kRegionCount);
  regions.emplace_back(kRegionInstall, 365, 393, 503, 428);
  regions.emplace_back(kRegionLicense, 434, 454, 552, 465);
  regions.emplace_back(kRegionCancel, 596, 57, 610, 71);
  regions.emplace_back(kRegionTopRight, 845, 5, 859, 19);
  for (int k = 0; k <= kRegionLastDot - kRegionFirstDot; ++k)
    regions.emplace_back(kRegionFirstDot + k, 393 + 14 * k, 546, 399 + 14 * k, 552);
  for (int k = 0; k <= kRegionLastSurveyRow - kRegionFirstSurveyRow; ++k)
    regions.emplace_back(kRegionFirstSurveyRow + k, 276, 226 + 50 * k, 592, 256 + 50 * k);
  return regions;
}

// The regions inIds, then inFirst..inLast (none when inFirst is -1), in that order: the order in
// which they are hit-tested.
std::vector<TZHitRegion*> Pick(std::vector<TZHitRegion>& inRegions, std::initializer_list<int> inIds,
                               int inFirst = -1, int inLast = -2) {
  std::vector<TZHitRegion*> list;
  for (int id : inIds) list.push_back(&inRegions[static_cast<size_t>(id)]);
  for (int id = inFirst; id >= 0 && id <= inLast; ++id) list.push_back(&inRegions[static_cast<size_t>(id)]);
  return list;
}

}  // namespace

BKInstallerUICore::BKInstallerUICore(void* inInstance, void* inPrevInstance, const TZString& inCommandLine,
                                     int inShowCommand)
    : m_instance(inInstance),
      m_prevInstance(inPrevInstance),
      m_commandLine(inCommandLine),
      m_showCommand(inShowCommand),
      m_startTime(NowMicroseconds()),
      m_regions(BuildRegions()),
      m_welcomeRegions(Pick(m_regions, {kRegionTopRight, kRegionInstall, kRegionLicense})),
      m_workingRegions(Pick(m_regions, {kRegionTopRight, kRegionCancel}, kRegionFirstDot, kRegionLastDot)),
      m_shortSurveyRegions(Pick(m_regions, {}, kRegionFirstSurveyRow, kRegionLastShortSurveyRow)),
      m_longSurveyRegions(Pick(m_regions, {}, kRegionFirstSurveyRow, kRegionLastSurveyRow)),
      m_activeRegions(&m_noRegions),
      m_tray(this) {
  m_slideStart.store(m_startTime);
}

BKInstallerUICore::~BKInstallerUICore() { TZFileUtil::DeleteSessionTempFolder(); }

int64_t BKInstallerUICore::NowMicroseconds() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- the state pair ----

kState BKInstallerUICore::GetState() { return static_cast<kState>(StateOf(m_states.load())); }

kState BKInstallerUICore::GetResumeState() const {
  return static_cast<kState>(ResumeStateOf(m_states.load()));
}

void BKInstallerUICore::SetStates(kState inState, kState inResumeState) {
  m_states.store(PackStates(inState, inResumeState));
}

void BKInstallerUICore::SetStageState(kState inState) {
  uint64_t old = m_states.load();
  for (;;) {
    const int32_t state = StateOf(old);
    const int32_t resume = ResumeStateOf(old);
    if (state == kStateInstallComplete) return;
    const uint64_t next = IsSurvey(state) ? PackStates(state, inState) : PackStates(inState, resume);
    if (m_states.compare_exchange_weak(old, next)) return;
  }
}

bool BKInstallerUICore::EnterSurvey() {
  uint64_t old = m_states.load();
  for (;;) {
    const int32_t state = StateOf(old);
    if (IsSurvey(state) || state == kStateInstallComplete) return false;
    const int32_t survey = state > kStateWaitingForInstall ? kStateSurvey : kStateSurveyShort;
    if (m_states.compare_exchange_weak(old, PackStates(survey, state))) {
      m_surveyInterrupted.store(true);
      return true;
    }
  }
}

bool BKInstallerUICore::LeaveSurvey() {
  uint64_t old = m_states.load();
  for (;;) {
    if (!IsSurvey(StateOf(old))) return false;
    const int32_t resume = ResumeStateOf(old);
    if (m_states.compare_exchange_weak(old, PackStates(resume, resume))) return true;
  }
}

TZString BKInstallerUICore::GetStateValue() const {
  const int32_t state = StateOf(m_states.load());
  TZString value = GetStateNameText(state);
  if (state == kStateDownloadInProgress) value.AppendInt(m_lastReportedStep.load());
  return value;
}

void BKInstallerUICore::SendStateEvent(const char16_t* inName) {
  SendTelvoEvent(TZString(inName), GetStateValue());
}

void BKInstallerUICore::ShowWelcomeScreen() {
  SetStates(kStateWaitingForInstall, kStateWaitingForInstall);
  UpdateActiveRegions();
}

// ---- stage reports (service thread) ----

void BKInstallerUICore::ReportStage(kState inState, const TZString& inValue) {
  for (const StageReport& report : kStageReports) {
    if (report.m_state != inState) continue;
    if (report.m_logLine != nullptr) Log(report.m_logLine);
    SendTelvoEvent(TZString(report.m_event), inValue);
    SetStageState(inState);
    return;
  }
}

void BKInstallerUICore::OnInstallBegin() {
  if (LogEnabled())
    TZLogger::Instance().Log("Morlix installer version %d.%d.%d.%d", kVersion[0], kVersion[1], kVersion[2],
                             kVersion[3]);
  ReportStage(kStateInstallBegin, TZString());
  UpdateActiveRegions();
}

void BKInstallerUICore::OnHandshakeBegin() { ReportStage(kStateHandshakeInProgress, TZString()); }

void BKInstallerUICore::OnHandshakeDone(int inAttempts) {
  ReportStage(kStateHandshakeComplete, Decimal(inAttempts));
}

void BKInstallerUICore::OnDownloadBegin() {
  {
    TZLock lock(m_progressMutex);
    m_percent.store(0);
    m_percentChangeTime = NowMicroseconds();
    m_reportedPercents.fill(false);
  }
  ReportStage(kStateDownloadInProgress, TZString());
}

bool BKInstallerUICore::OnDownloadProgress(int inPercent) {
  bool stalled = false;
  {
    // One download thread at a time: each percentage is logged and sent once, and the 5 % events
    // leave in the order the percentages arrived. The logger's and the event queue's locks are
    // taken inside this one; neither calls back.
    TZLock lock(m_progressMutex);
    if (inPercent >= 0 && inPercent <= 99 && !m_reportedPercents[static_cast<size_t>(inPercent)]) {
      m_reportedPercents[static_cast<size_t>(inPercent)] = true;
      if (LogEnabled()) TZLogger::Instance().Log("Download progress: %d", inPercent);
      if (inPercent % 5 == 0) {
        m_lastReportedStep.store(inPercent);
        SendTelvoEvent(TZString(kTelvoEventDownloadProgress), Decimal(inPercent));
      }
    }
    const int64_t now = NowMicroseconds();
    if (inPercent == m_percent.load()) {
      stalled = (now - m_percentChangeTime) / 1000 > kDownloadStallMs;
    } else {
      m_percentChangeTime = now;
      m_percent.store(inPercent);
    }
  }
  // The detector reads the system's network state under a lock of its own: ask it outside ours.
  // The percentage is unchanged on this path, so nothing else is left to do.
  if (stalled && !ITZInternetConnectionDetector::Instance().IsConnected()) return false;
  return true;
}

void BKInstallerUICore::OnDownloadDone(int inAttempts) {
  {
    TZLock lock(m_progressMutex);
    m_percent.store(100);
  }
  ReportStage(kStateDownloadComplete, Decimal(inAttempts));
}

void BKInstallerUICore::OnExtractBegin() { ReportStage(kStateExtractionInProgress, TZString()); }

void BKInstallerUICore::OnExtractDone() { ReportStage(kStateExtractionComplete, TZString()); }

void BKInstallerUICore::OnSetupBegin() { ReportStage(kStateSetupInProgress, TZString()); }

void BKInstallerUICore::OnSetupDone() { ReportStage(kStateSetupComplete, TZString()); }

void BKInstallerUICore::OnAppLaunchBegin() { ReportStage(kStateAppLaunchInProgress, TZString()); }

void BKInstallerUICore::OnAppLaunchDone() { ReportStage(kStateAppLaunchComplete, TZString()); }

void BKInstallerUICore::OnInstallError(int inCode) {
  RestoreWindow();
  SendTelvoEvent(TZString(kTelvoEventLastError), Decimal(inCode));
  bool retryable = false;
  const TZString text = GetInstallErrorMessage(inCode, retryable);
  if (LogEnabled()) TZLogger::Instance().Log("%s", text.ToUTF8().c_str());

  TZMessageBoxRequest request;
  request.m_caption = TZString(kBKInstallerCaption);
  request.m_text = text;
  request.m_buttons = retryable ? kTZMessageBoxRetryCancel : kTZMessageBoxOK;
  request.m_ownerWindow = m_platform ? m_platform->GetMessageBoxOwner() : nullptr;
  const TZMessageBoxAnswer answer = RunBox(request);

  const bool retry = answer == kTZAnswerRetry;
  m_retryChosen.store(retry);
  m_attemptFailed.store(true);
  if (!retry && m_platform) m_platform->HideMainWindow();
}

void BKInstallerUICore::OnInstallDone() {
  Log("Install complete.");
  if (m_exitRequested.load())
    SendTelvoEvent(TZString(kTelvoEventInstallExit), GetStateValue());
  else if (GetState() == kStateAppLaunchComplete)
    SendTelvoEvent(TZString(kTelvoEventInstallSuccess), TZString());
  else
    SendTelvoEvent(TZString(kTelvoEventInstallError), GetStateValue());
  {
    // Only the transition itself is under the lock: CloseInstaller waits for it. The calls out
    // (the event queue, the platform, the survey waiters) take locks of their own.
    TZLock lock(m_mutex);
    SetStates(kStateInstallComplete, kStateInstallComplete);
  }
  m_doneCondition.NotifyAll();
  if (m_platform) {
    m_platform->StopRepaintTimer();
    m_platform->PostQuitMessage();
  }
  NotifySurveyWaiters();
}

void BKInstallerUICore::RequestExit() {
  if (m_platform && m_tray.IsInTray() && m_platform->WindowExists() && m_tray.TakeInTray()) {
    m_platform->ShowMainWindow();
    m_platform->DeleteTrayIcon(m_tray.GetIconData());
    m_platform->BringToFront();
  }
  if (m_platform) m_platform->HideMainWindow();
  TZBKSetCancelled(&m_exitRequested);
  NotifySurveyWaiters();
}

void BKInstallerUICore::WaitUntilNoSurvey() {
  // A box answered without Retry ends the run; it does not wait for a survey still shown.
  if (m_attemptFailed.load() && !m_retryChosen.load()) return;
  // On a survey the service's steps are skipped; wait for the answer instead of ending the run
  // behind the user's back or running empty attempts.
  TZLock lock(m_surveyMutex);
  while (IsSurvey(GetState()) && !m_exitRequested.load()) m_surveyCondition.Wait(lock);
}

bool BKInstallerUICore::IsValidAttempt() {
  const bool failed = m_attemptFailed.exchange(false);
  // A Retry starts one attempt: the choice is taken here, so that an attempt that ends without a
  // new answer does not start another one by itself.
  const bool retry = m_retryChosen.exchange(false);
  if (failed && !retry) return false;
  const bool surveyed = m_surveyInterrupted.exchange(false);
  const int32_t state = GetState();
  if (m_exitRequested.load() || (state >= kStateAppLaunchComplete && !IsSurvey(state))) return false;
  return retry || (!failed && surveyed);
}

void BKInstallerUICore::NotifySurveyWaiters() {
  TZLock lock(m_surveyMutex);
  m_surveyCondition.NotifyAll();
}

std::atomic<bool>* BKInstallerUICore::GetExitRequestedFlag() { return &m_exitRequested; }

TZString& BKInstallerUICore::GetInstallerPath(TZString& outPath) {
  outPath = TZFileUtil::GetApplicationPath().ToString();
  return outPath;
}

TZPath& BKInstallerUICore::GetCACertPath(TZPath& outPath) {
  outPath = m_caCertPath;
  return outPath;
}

// ---- the window's actions ----

void BKInstallerUICore::UpdateActiveRegions() {
  const int32_t state = GetState();
  if (state >= kStateInstallBegin && state <= kStateInstallComplete) {
    if (state == kStateInstallBegin) MinimizeToTray();
    m_slideIndex.store(kFirstInstallingSlide);
    m_slideStart.store(NowMicroseconds());
  }
  // The service thread (first stage report) and the window thread (survey) may both rebuild the
  // list; whoever stores last stores the list of the state that holds now.
  int32_t chosenFor = 0;
  do {
    chosenFor = GetState();
    const std::vector<TZHitRegion*>* list = nullptr;
    if (chosenFor == kStateWaitingForInstall)
      list = &m_welcomeRegions;
    else if (chosenFor >= kStateInstallBegin && chosenFor <= kStateInstallComplete)
      list = &m_workingRegions;
    else if (chosenFor == kStateSurveyShort)
      list = &m_shortSurveyRegions;
    else if (chosenFor == kStateSurvey)
      list = &m_longSurveyRegions;
    if (list) m_activeRegions.store(list);
  } while (chosenFor != GetState());
  for (TZHitRegion* region : *m_activeRegions.load()) {
    region->m_hover.store(false);
    region->m_pressed.store(false);
  }
}

void BKInstallerUICore::OnRegionClicked(int inId) {
  switch (inId) {
    case kRegionInstall:
      m_waitingForInstall.store(false);
      return;
    case kRegionLicense:
      SendStateEvent(kTelvoEventEULAClicked);
      if (m_platform) m_platform->OpenURL(TZString(kBKLicenseTermsUrl));
      return;
    case kRegionCancel:
      SendStateEvent(kTelvoEventInstallCancelClick);
      ShowCancelConfirmation();
      return;
    case kRegionTopRight:
      if (GetState() == kStateWaitingForInstall) {
        SendStateEvent(kTelvoEventAppCloseClick);
        ShowCancelConfirmation();
      } else {
        SendStateEvent(kTelvoEventAppMinimizeClick);
        MinimizeToTray();
      }
      return;
    default:
      break;
  }
  if (inId >= kRegionFirstDot && inId <= kRegionLastDot) {
    m_slideIndex.store(kFirstInstallingSlide + (inId - kRegionFirstDot));
    m_slideStart.store(NowMicroseconds());
    m_slideHold.store(true);
  } else if (inId >= kRegionFirstSurveyRow && inId <= kRegionLastSurveyRow) {
    ShowSurveyAnswer(inId);
  }
}

void BKInstallerUICore::ShowSurveyAnswer(int inId) {
  const int32_t state = GetState();
  // A row counts only on the survey that shows it: four rows on the short one, six on the long.
  if (state == kStateSurveyShort ? inId > kRegionLastShortSurveyRow : state != kStateSurvey) return;
  const int32_t code = inId - kRegionFirstSurveyRow + (state == kStateSurvey ? kLongSurveyFirstResult : 0);
  SendTelvoEvent(TZString(kTelvoEventExitSurveyResult), Decimal(code));
  if (inId == kRegionSurveyBack) {
    LeaveSurvey();
    UpdateActiveRegions();
    NotifySurveyWaiters();
    return;
  }
  const bool otherReason = (state == kStateSurvey && inId == kRegionLongSurveyOtherReason) ||
                           (state == kStateSurveyShort && inId == kRegionShortSurveyOtherReason);
  if (otherReason && m_platform) m_platform->OpenURL(TZString(kBKFeedbackMailUrl));
  CloseInstaller();
}

TZMessageBoxAnswer BKInstallerUICore::RunBox(const TZMessageBoxRequest& inRequest) {
  // The error box (service thread) and the cancel confirmation (window thread) may be open at
  // once: the window counts as modal until the last of them is answered.
  struct OpenBox {
    std::atomic<int>& m_count;
    explicit OpenBox(std::atomic<int>& inCount) : m_count(inCount) { ++m_count; }
    ~OpenBox() { --m_count; }
  } open(m_openBoxes);
  return TZRunMessageBox(inRequest);
}

void BKInstallerUICore::ShowCancelConfirmation() {
  const TZString value = GetStateValue();
  TZMessageBoxRequest request;
  request.m_caption = TZString(kBKInstallerCaption);
  request.m_text = TZString("Are you sure you want to cancel the installation?");
  request.m_buttons = kTZMessageBoxYesNo;
  request.m_ownerWindow = m_platform ? m_platform->GetMessageBoxOwner() : nullptr;
  const TZMessageBoxAnswer answer = RunBox(request);
  if (answer == kTZAnswerYes) {
    SendTelvoEvent(TZString(kTelvoEventAppCloseMBYes), value);
    // The state may have moved on while the box was open; the survey returns to the newest one.
    if (EnterSurvey()) UpdateActiveRegions();
  } else {
    SendTelvoEvent(TZString(kTelvoEventAppCloseMBNo), value);
  }
}

void BKInstallerUICore::RestoreWindow() {
  SendStateEvent(kTelvoEventAppMaximizeClick);
  m_slideStart.store(NowMicroseconds());
  if (m_platform && m_tray.IsInTray() && m_platform->WindowExists() && m_tray.TakeInTray()) {
    m_platform->ShowMainWindow();
    m_platform->DeleteTrayIcon(m_tray.GetIconData());
    m_platform->BringToFront();
  }
}

void BKInstallerUICore::MinimizeToTray() {
  if (!m_platform || !m_platform->WindowExists()) return;
  m_platform->HideMainWindow();
  if (!m_tray.PutInTray()) m_platform->AddTrayIcon(m_tray.GetIconData());
}

void BKInstallerUICore::CloseInstaller() {
  const uint64_t before = m_states.load();
  const int32_t stage = IsSurvey(StateOf(before)) ? ResumeStateOf(before) : StateOf(before);
  RequestExit();
  // The service never started on the welcome screen and its short survey: end the run here.
  const int32_t state = GetState();
  if (state == kStateWaitingForInstall || state == kStateSurveyShort) OnInstallDone();
  // The setup program is not interrupted. While the run waits for it, the person keeps the icon
  // with a tip that says so, instead of an invisible installer; the window's loop goes on so
  // that the icon lives, and the run ends when setup does.
  if (stage == kStateSetupInProgress && m_platform && GetState() != kStateInstallComplete) {
    Log("Waiting for setup to finish ...");
    m_tray.SetFinishingTexts();
    if (!m_tray.PutInTray()) m_platform->AddTrayIcon(m_tray.GetIconData());
    m_platform->PumpUntil([this] { return GetState() == kStateInstallComplete; });
    if (m_tray.TakeInTray()) m_platform->DeleteTrayIcon(m_tray.GetIconData());
  }
  TZLock lock(m_mutex);
  while (GetState() != kStateInstallComplete) m_doneCondition.Wait(lock);
}

void BKInstallerUICore::OnCloseRequest() {
  // While one of the boxes is open the window takes no input, as a window owning a modal box.
  if (!IsSurvey(GetState()) && !IsModal()) ShowCancelConfirmation();
}

void BKInstallerUICore::OnTrayIconEvent(uint32_t inMouseMessage) {
  // After the user left, the icon only says that the installation is finishing.
  if (m_exitRequested.load()) return;
  if (inMouseMessage == kTrayMouseLeftButtonUp || inMouseMessage == kTrayMouseRightButtonUp) RestoreWindow();
}
