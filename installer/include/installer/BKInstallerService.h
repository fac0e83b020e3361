// BKInstallerService: the installation itself, on a worker thread of its own, while the window
// stays responsive on the main thread.
//
// One run of the service is a loop of attempts. An attempt tests the connection (9000), then walks
// the steps handshake (9001), download (9002), extraction (9003), setup (9004 or the setup
// program's own exit code) and product launch (9005). A step runs only while the user
// interface's state is below the step's threshold (4, 6, 8, 10, 12) and the exit-requested flag
// is clear, so a retried attempt resumes at the step that failed and reuses what earlier steps
// kept in the service (the handshake's three values, the package file, the extraction folder).
// A failed attempt's code goes to the user interface's OnInstallError, which shows it and records
// Retry; the loop repeats while IsValidAttempt() and ends with OnInstallDone(). An exception other
// than TZBKException (a translated fault, bad_alloc, a library's exception) fails the attempt with
// the code of the step that was running (9000 for the connection test and the attempt's set-up),
// with the same box.
//
// The package is downloaded into the package cache (BKPackageCache.h), or into the session folder
// when the cache folder is refused. The cached package is removed once the setup program has
// succeeded; any other way out leaves it, or its resumable working file, for the next run, which
// resumes the download. With the package's SHA-256 in the
// handshake reply, the download is checked against it: a mismatch is 9003 (nothing is extracted,
// the cached package is gone). Without one, a plain http:// package URL is refused with 9002 in a
// system install and logged as a warning in a user install.
//
// Everything the user sees goes through IBKInstallerUIInterface; the service shows nothing.
//
// Threads: StartService, StopService, Join and the destructor run on the owner (main) thread; Run
// and every interface call it makes run on the worker thread, except OnDownloadProgress, which
// the download's part threads call. The flags may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "network/ITZBKCloudService.h"
#include "network/TZBKCloudParams.h"
#include "network/TZBKCloudUtilsLite.h"
#include "platform/TZBKWorkerThread.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZFile.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ui/BKInstallerErrors.h"
#include "ui/IBKInstallerUIInterface.h"

// How often the handshake and the download are tried within one attempt.
constexpr int kBKMaxStepTries = 5;
// The handshake: each try may take kBKHandshakeTimeoutMs, and is given up when the server sends
// nothing for kBKHandshakeStallMs; no new try starts once the step has run kBKHandshakeBudgetMs.
// A silent or dribbling server thus ends the step in about a minute.
constexpr uint32_t kBKHandshakeTimeoutMs = 15000;
constexpr uint32_t kBKHandshakeStallMs = 10000;
constexpr int64_t kBKHandshakeBudgetMs = 45000;

// Hands the multipart download's overall percentage to the user interface; its answer (false:
// the connection is lost) aborts the transfer. Called from the part threads, several at once.
class BKDownloadProgressCallback : public ITZBKCurlProgressCallback {
 public:
  explicit BKDownloadProgressCallback(IBKInstallerUIInterface& inUI) : m_ui(inUI) {}
  bool OnProgress(void* inContext, int32_t& inPercent) override;

 private:
  IBKInstallerUIInterface& m_ui;
};

class BKInstallerService : public TZBKWorkerThreadCallback, public ITZBKCloudService {
 public:
  // Nothing is owned; inUI and inHandler must outlive the service. Starts nothing.
  BKInstallerService(IBKInstallerUIInterface& inUI, ITZCustomExceptionHandler* inHandler);
  // StopService(true): waits for the worker thread.
  ~BKInstallerService() override;

  // Clears the finished and paused flags and starts the worker thread, which runs Run().
  void StartService() override;
  // inJoin must be true (otherwise throws TZBKException, kTZErrorInternal): waits for the worker
  // thread. It does not interrupt an attempt; the user interface's exit-requested flag does.
  void StopService(const bool& inJoin) override;
  // Not implemented: always throw TZBKException (kTZErrorInternal).
  void Pause() override;
  void Resume() override;
  // Waits for the worker thread, if one was started.
  void Join() override;
  bool IsFinished() override { return m_finished; }
  bool IsSuccessful() override { return m_succeeded; }
  bool IsPaused() override { return m_paused; }

  // The worker thread's body (both bases name it): the attempt loop, then OnInstallDone().
  void Run() override;

  // One pass over the steps that remain; returns when every step that had to run has run. A
  // failed step throws TZBKException with its code.
  void Attempt();

  // One handshake try with inParams: true when the reply said "success"; the three values are
  // then in the service. Never throws.
  bool DoHandshake(const TZBKCloudParams& inParams);

  // The handshake's settings for an attempt: the built-in defaults, the environment's overrides
  // (see BKInstallerSettings.h) and the certificate bundle.
  TZBKCloudParams MakeHandshakeParams();
  // The download's settings: the defaults with the TLS flag cleared, and the same certificate
  // bundle as the handshake (an https URL is verified whatever the flag says).
  TZBKCloudParams MakeDownloadParams();

  // What the handshake and the steps keep for later attempts.
  const TZString& GetDownloadUrl() const { return m_downloadUrl; }
  const TZString& GetBuildNumber() const { return m_buildNumber; }
  // The package's SHA-256 from the handshake reply (hex), empty when the reply carried none.
  const std::string& GetDownloadSha256() const { return m_downloadSha256; }
  const TZPath& GetLaunchPath() const { return m_launchPath; }
  const TZFile& GetPackageFile() const { return m_packageFile; }
  const TZFile& GetExtractFolder() const { return m_extractFolder; }

 private:
  bool IsExitRequested();
  // The failure's log line, then its box unless the user has asked to leave.
  void ReportFailure(int32_t inCode);
  void HandshakeStep();
  void DownloadStep(const TZBKCloudParams& inParams);
  void ExtractStep();
  void SetupStep();
  void LaunchStep();
  TZPath CertificateBundle();
  // The package's path in the cache folder, or empty when the cache cannot be used (logged).
  std::string CachedPackagePath();

  TZString m_downloadUrl;
  TZString m_buildNumber;
  std::string m_downloadSha256;
  TZFile m_packageFile;
  bool m_packageCached = false;  // m_packageFile is in the package cache
  TZFile m_extractFolder;
  TZPath m_launchPath;
  IBKInstallerUIInterface& m_uiInterface;
  ITZCustomExceptionHandler* m_customExceptionHandler;
  TZBKWorkerThread m_workerThread;
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_succeeded{true};
  std::atomic<bool> m_paused{false};
  bool m_started = false;
  // The code of the step Attempt is running; service thread only.
  int32_t m_stepCode = kBKErrorNoConnection;
  // The certificate bundle with the extra bundle of the environment appended, made once.
  TZPath m_combinedBundle;
};
