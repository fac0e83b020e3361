// The contract between the installer service, which does the work on its own thread, and the user
// interface. The service reports every stage through it, asks it whether to try again after an
// error, reads from it whether the user wants to leave, and takes from it the path of the
// certificate bundle for its HTTPS requests.
//
// Threads: every operation is called on the service thread unless its comment says otherwise.
// Stage reports never block on the network or on the window: they change state and queue
// analytics events only.
#pragma once

#include <atomic>

#include "platform/TZPath.h"
#include "platform/TZString.h"

// The visible state of the installer. A stage report moves it forward; the surveys (14, 15)
// remember the stage state to return to.
enum kState : int32_t {
  kStateInstallInit = 0,
  kStateWaitingForInstall = 1,
  kStateInstallBegin = 2,
  kStateHandshakeInProgress = 3,
  kStateHandshakeComplete = 4,
  kStateDownloadInProgress = 5,
  kStateDownloadComplete = 6,
  kStateExtractionInProgress = 7,
  kStateExtractionComplete = 8,
  kStateSetupInProgress = 9,
  kStateSetupComplete = 10,
  kStateAppLaunchInProgress = 11,
  kStateAppLaunchComplete = 12,
  kStateInstallComplete = 13,
  kStateSurveyShort = 14,
  kStateSurvey = 15,
};
constexpr int kStateCount = 16;

// The name text of a state, used as an analytics value: the decimal value followed by the name,
//   kStateDownloadInProgress -> "5kStateDownloadInProgress"
// A value outside 0..15 gives an empty text.
const TZString& GetStateNameText(int32_t inState);

class IBKInstallerUIInterface {
 public:
  virtual ~IBKInstallerUIInterface() = default;

  virtual void OnInstallBegin() = 0;
  // Also called by the user interface itself when it closes before the service ran.
  virtual void OnInstallDone() = 0;
  virtual void OnHandshakeBegin() = 0;
  virtual void OnHandshakeDone(int inAttempts) = 0;
  virtual void OnDownloadBegin() = 0;
  // inPercent: 0 to 100. False asks the caller to stop the download (the connection is lost).
  // Called from the download threads, several at once.
  virtual bool OnDownloadProgress(int inPercent) = 0;
  virtual void OnDownloadDone(int inAttempts) = 0;
  virtual void OnExtractBegin() = 0;
  virtual void OnExtractDone() = 0;
  virtual void OnSetupBegin() = 0;
  virtual void OnSetupDone() = 0;
  virtual void OnAppLaunchBegin() = 0;
  virtual void OnAppLaunchDone() = 0;
  // Shows the error's message box on the calling thread and records whether the user chose Retry.
  virtual void OnInstallError(int inCode) = 0;
  // Called by the user interface itself (window thread) when the user leaves.
  virtual void RequestExit() = 0;
  // Blocks while an exit survey is shown, until the user answers it or leaves; returns at once
  // when no survey is shown, or when the last error box was answered without Retry (the run then
  // ends, and the survey's own answer ends the installer). Called before an error box and before
  // IsValidAttempt, so that neither decides while the user is still answering the survey.
  virtual void WaitUntilNoSurvey() = 0;
  // Does not block. Whether another attempt is wanted: Retry was chosen in the last error box, or
  // the user went back to the install from a survey that cut the attempt short; the install has
  // not finished and the user has not asked to leave. Takes those answers, so each one starts one
  // attempt at most.
  virtual bool IsValidAttempt() = 0;
  // The exit-requested flag, owned by the user interface for the whole run. The service and the
  // downloads read it as their cancel flag.
  virtual std::atomic<bool>* GetExitRequestedFlag() = 0;
  virtual kState GetState() = 0;
  // The path of the running executable. A slot of the prescribed interface; nothing calls it.
  virtual TZString& GetInstallerPath(TZString& outPath) = 0;
  // The certificate-bundle file written at start-up.
  virtual TZPath& GetCACertPath(TZPath& outPath) = 0;
};
