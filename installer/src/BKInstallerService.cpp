#include "installer/BKInstallerService.h"

#include <ctime>
#include <string>

#include "BKInstallerPlatform.h"
#include "installer/BKDesktopUser.h"
#include "installer/BKInstallerSettings.h"
#include "installer/BKPackageCache.h"
#include "network/BKHandshakeResponse.h"
#include "network/TZBKCurlFileDownloader.h"
#include "network/TZBKCurlMultipartFileDownloader.h"
#include "network/TZBKDownloadFile.h"
#include "network/TZBKHandshakeRequest.h"
#include "network/TZBKPrefixHasher.h"
#include "platform/ITZInternetConnectionDetector.h"
#include "platform/SystemUtils.h"
#include "platform/TZBKException.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "ziputils/TZInternalZipUtils.h"

namespace {

#define BK_LOG(...)                                    \
  do {                                                 \
    TZLogger& bkLogger = TZLogger::Instance();         \
    if (bkLogger.m_enabled) bkLogger.Log(__VA_ARGS__); \
  } while (0)

// Priority code 2: the service thread keeps the priority it inherits.
constexpr uint32_t kServiceThreadPriority = 2;

std::string Utf8(const TZString& inText) { return inText.ToUTF8(); }

bool IsPlainHttp(const std::string& inUrl) {
  return TZBKPrefixHasher::Lower(inUrl.substr(0, 7)) == "http://";
}

}  // namespace

bool BKDownloadProgressCallback::OnProgress(void* /*inContext*/, int32_t& inPercent) {
  return m_ui.OnDownloadProgress(inPercent);
}

BKInstallerService::BKInstallerService(IBKInstallerUIInterface& inUI, ITZCustomExceptionHandler* inHandler)
    : m_uiInterface(inUI),
      m_customExceptionHandler(inHandler),
      m_workerThread(kServiceThreadPriority, this, inHandler) {}

BKInstallerService::~BKInstallerService() {
  try {
    StopService(true);
  } catch (...) {
    // StopService(true) throws only for a thread the system refused to join; nothing to add.
  }
}

void BKInstallerService::StartService() {
  BK_LOG("BKInstallerService::StartService");
  m_finished = false;
  m_paused = false;
  m_started = true;
  m_workerThread.Start();
}

void BKInstallerService::StopService(const bool& inJoin) {
  BK_LOG("BKInstallerService::StopService");
  if (!inJoin) throw TZBKException(TZString(kTZErrorInternal), __FILE__, __LINE__);
  if (IsPaused()) Resume();
  if (m_started) m_workerThread.Join();
}

void BKInstallerService::Pause() {
  BK_LOG("BKInstallerService::Pause, not implemented!");
  throw TZBKException(TZString(kTZErrorInternal), __FILE__, __LINE__);
}

void BKInstallerService::Resume() {
  BK_LOG("BKInstallerService::Resume, not implemented!");
  throw TZBKException(TZString(kTZErrorInternal), __FILE__, __LINE__);
}

void BKInstallerService::Join() {
  BK_LOG("BKInstallerService::Join");
  if (m_started) m_workerThread.Join();
}

bool BKInstallerService::IsExitRequested() {
  std::atomic<bool>* flag = m_uiInterface.GetExitRequestedFlag();
  return flag != nullptr && flag->load();
}

void BKInstallerService::Run() {
  BK_LOG("BKInstallerService::Run");
  m_succeeded = false;
  do {
    BK_LOG("BKInstallerService::Attempt");
    try {
      Attempt();
      m_succeeded = true;
    } catch (const TZBKException& exception) {
      ReportFailure(exception.GetCode());
    } catch (...) {
      // Anything else (a translated fault, bad_alloc, a library's exception) failed the step that
      // was running: the user sees that step's code and box, as for the step's own failures.
      BK_LOG("Caught unknown exception in BKInstallerService::Run");
      m_succeeded = false;
      try {
        ReportFailure(m_stepCode);
      } catch (...) {
        BK_LOG("Caught unknown exception in BKInstallerService::Run when reporting code %d", m_stepCode);
      }
    }
    m_uiInterface.WaitUntilNoSurvey();
  } while (m_uiInterface.IsValidAttempt());

  try {
    m_uiInterface.OnInstallDone();
  } catch (...) {
    BK_LOG("Caught unknown exception in BKInstallerService::Run when calling m_uiInterface.OnInstallDone");
  }
  m_finished = true;
}

void BKInstallerService::ReportFailure(int32_t inCode) {
  // While an exit survey is shown the error box waits for its answer, so it never appears over
  // the survey, and a user who leaves sees none.
  m_uiInterface.WaitUntilNoSurvey();
  // For the log only: no box has been answered since the last attempt began, so this takes no
  // Retry; the next attempt is decided after the box.
  const bool validAttempt = m_uiInterface.IsValidAttempt();
  const bool exitRequested = IsExitRequested();
  BK_LOG("Caught exception: %d validAttempt:%d exitRequested:%d", inCode, validAttempt ? 1 : 0,
         exitRequested ? 1 : 0);
  if (!exitRequested) m_uiInterface.OnInstallError(inCode);
}

TZPath BKInstallerService::CertificateBundle() {
  TZPath uiBundle;
  m_uiInterface.GetCACertPath(uiBundle);
  const TZPath extra = BKInstallerSettings::GetExtraCABundle();
  if (extra.ToString().empty()) return uiBundle;
  if (uiBundle.ToString().empty()) return extra;
  if (m_combinedBundle.ToString().empty()) {
    const TZFile target = TZFileUtil::CreateUniqueDataFile(TZString(u"cacert.pem"));
    if (target.ToString().empty() ||
        !BKInstallerSettings::CombineBundles(uiBundle, extra, target.GetPath())) {
      BK_LOG("Could not add the extra certificate bundle %s", Utf8(extra.ToString()).c_str());
      return uiBundle;
    }
    m_combinedBundle = target.GetPath();
  }
  return m_combinedBundle;
}

TZBKCloudParams BKInstallerService::MakeHandshakeParams() {
  TZBKCloudParams params;
  params.m_host = TZString(kTZBKHandshakeHost);
  params.m_pathPrefix.clear();
  params.m_port = TZString(u"443");
  params.m_useTLS = true;
  params.m_timeoutMs = kBKHandshakeTimeoutMs;
  params.m_minSpeedBytesPerSecond = 1;
  params.m_minSpeedTimeMs = kBKHandshakeStallMs;
  BKInstallerSettings::ApplyHandshakeOverrides(params);
  params.m_caFile = CertificateBundle();
  return params;
}

TZBKCloudParams BKInstallerService::MakeDownloadParams() {
  TZBKCloudParams params;
  params.m_useTLS = false;
  params.m_caFile = CertificateBundle();
  return params;
}

void BKInstallerService::Attempt() {
  m_stepCode = kBKErrorNoConnection;
  if (!ITZInternetConnectionDetector::Instance().IsConnected())
    throw TZBKException(kBKErrorNoConnection, __FILE__, __LINE__);

  const TZBKCloudParams downloadParams = MakeDownloadParams();

  if (m_uiInterface.GetState() == kStateWaitingForInstall) {
    m_uiInterface.OnInstallBegin();
    BK_LOG("TZBKCurlMultipartFileDownloader::Initialize");
    TZBKCurlFileDownloader::Initialize(downloadParams);
  }

  // Each step's code is recorded before it starts, for a failure that is not the step's own.
  m_stepCode = kBKErrorHandshakeFailed;
  if (m_uiInterface.GetState() < kStateHandshakeComplete && !IsExitRequested()) HandshakeStep();
  m_stepCode = kBKErrorDownloadFailed;
  if (m_uiInterface.GetState() < kStateDownloadComplete && !IsExitRequested()) DownloadStep(downloadParams);
  m_stepCode = kBKErrorExtractionFailed;
  if (m_uiInterface.GetState() < kStateExtractionComplete && !IsExitRequested()) ExtractStep();
  m_stepCode = kBKErrorSetupNotStarted;
  if (m_uiInterface.GetState() < kStateSetupComplete && !IsExitRequested()) SetupStep();
  m_stepCode = kBKErrorProductNotStarted;
  if (m_uiInterface.GetState() < kStateAppLaunchComplete && !IsExitRequested()) LaunchStep();
}

bool BKInstallerService::DoHandshake(const TZBKCloudParams& inParams) {
  try {
    std::string body;
    const std::atomic<bool>* cancel = m_uiInterface.GetExitRequestedFlag();
    const int result = TZBKHandshakeRequest::Perform(inParams, cancel, body);
    if (result != 0 || IsExitRequested()) {
      BK_LOG("DoHandshake, failed with res=%d", result);
      return false;
    }
    // The reply ends at its first zero byte.
    body.resize(std::char_traits<char>::length(body.c_str()));
    BKHandshakeResponse response(body);
    response.Read();
    if (response.m_result != TZString(u"success")) {
      BK_LOG("DoHandshake, errorCode:%s.", Utf8(response.m_result).c_str());
      return false;
    }
    // A hash that is there but unusable must not turn into no hash: the reply is not used.
    if (response.HasMalformedSha256()) {
      BK_LOG("DoHandshake, malformed package hash (morlixdownloadSha256).");
      return false;
    }
    m_downloadSha256 = TZBKPrefixHasher::Lower(Utf8(response.m_downloadSha256));
    m_downloadUrl = response.m_downloadUrl;
    m_buildNumber = response.m_buildNumber;
    m_launchPath = TZPath(response.m_installPath);
    return true;
  } catch (...) {
    BK_LOG("DoHandshake, Caught unknown exception.");
    return false;
  }
}

void BKInstallerService::HandshakeStep() {
  m_uiInterface.OnHandshakeBegin();
  const TZBKCloudParams params = MakeHandshakeParams();
  const int64_t start = TZBKCloudUtilsLite::SteadyMs();
  for (int tries = 1; tries <= kBKMaxStepTries; ++tries) {
    if (tries > 1 && TZBKCloudUtilsLite::SteadyMs() - start >= kBKHandshakeBudgetMs) break;
    if (!DoHandshake(params)) continue;
    BK_LOG("Download URL: %s", Utf8(m_downloadUrl).c_str());
    BK_LOG("Build Number: %s", Utf8(m_buildNumber).c_str());
    BK_LOG("Package SHA-256: %s", m_downloadSha256.empty() ? "none" : m_downloadSha256.c_str());
    BK_LOG("Launch Path: %s", Utf8(m_launchPath.ToString()).c_str());
    m_uiInterface.OnHandshakeDone(tries);
    return;
  }
  throw TZBKException(kBKErrorHandshakeFailed, __FILE__, __LINE__);
}

std::string BKInstallerService::CachedPackagePath() {
  const std::string folder = BKPackageCache::Folder(BKPackageCache::IsSystemInstall());
  std::string why;
  if (!BKPackageCache::Prepare(folder, why)) {
    BK_LOG("Package cache %s not used: %s; downloading into the session folder", folder.c_str(), why.c_str());
    return std::string();
  }
  const std::string entry = BKPackageCache::EntryName(Utf8(m_buildNumber), Utf8(m_downloadUrl));
  const int removed = BKPackageCache::Sweep(folder, entry, static_cast<int64_t>(std::time(nullptr)));
  if (removed > 0) BK_LOG("Package cache %s: removed %d old entries", folder.c_str(), removed);
  return folder + "/" + entry;
}

void BKInstallerService::DownloadStep(const TZBKCloudParams& inParams) {
  m_uiInterface.OnDownloadBegin();
  if (m_downloadSha256.empty() && IsPlainHttp(Utf8(m_downloadUrl))) {
    if (BKPackageCache::IsSystemInstall()) {
      BK_LOG(
          "DownloadStep, refused: a system install does not run a package fetched over plain http:// "
          "without a package hash (morlixdownloadSha256) in the handshake reply");
      throw TZBKException(kBKErrorDownloadFailed, __FILE__, __LINE__);
    }
    BK_LOG(
        "DownloadStep, warning: the package comes over plain http:// and the handshake reply carries no "
        "package hash; nothing checks it in transit");
  }
  const std::string cached = CachedPackagePath();
  m_packageCached = !cached.empty();
  if (m_packageCached) {
    m_packageFile = TZFile(TZString(cached.c_str()));
    // A whole package left by an earlier run is used again only when the hash vouches for it.
    if (m_packageFile.Exists()) {
      const long long size = TZBKDownloadFile::SizeOf(cached);
      if (!m_downloadSha256.empty() && size >= 0 &&
          TZBKPrefixHasher::HashFile(cached, static_cast<uint64_t>(size)) == m_downloadSha256) {
        BK_LOG("DownloadStep, the cached package %s has the expected hash", cached.c_str());
        m_uiInterface.OnDownloadDone(1);
        return;
      }
      TZFile(m_packageFile).Delete();
    }
  } else {
    m_packageFile = TZFileUtil::CreateUniqueDataFile(TZString(u"morlix_build"));
  }
  BKDownloadProgressCallback progress(m_uiInterface);
  TZBKCurlMultipartFileDownloader downloader(&inParams, m_customExceptionHandler,
                                             m_uiInterface.GetExitRequestedFlag(), m_packageFile,
                                             m_downloadUrl);
  downloader.SetProgressReceiver(&progress, nullptr);
  downloader.SetExpectedSha256(m_downloadSha256);
  // In the cache, what an earlier run left is resumed where its blocks check out.
  if (m_packageCached) downloader.SetResumeMode(TZBKResumeMode::kResume);
  downloader.SetResumeObserver([](uint64_t inPresent, uint64_t inTotal) {
    BK_LOG("DownloadStep, resuming: %llu of %llu bytes present", static_cast<unsigned long long>(inPresent),
           static_cast<unsigned long long>(inTotal));
  });
  // The package is checked before it runs (hash or the zip's own checks) and not kept past the
  // install; a resumed file's blocks are checked against their record: no need to wait for the disk.
  downloader.SetDurable(false);
  // The downloader retries within one budget of failures and time without progress; calling it
  // again would start a new budget. Only a file that changed on the server during the download is
  // worth a new call, which asks for its new size and version.
  for (int calls = 1; calls <= kBKMaxStepTries; ++calls) {
    if (downloader.DownloadFile()) {
      m_uiInterface.OnDownloadDone(calls);
      return;
    }
    BK_LOG("DownloadStep, call %d failed: %s", calls, downloader.GetResult().Describe().c_str());
    if (downloader.GetResult().m_failure == TZBKFailure::kHashMismatch) {
      BK_LOG("DownloadStep, the package's SHA-256 is %s, the handshake reply says %s: nothing is extracted",
             downloader.GetSha256().empty() ? "unknown" : downloader.GetSha256().c_str(),
             m_downloadSha256.c_str());
      if (m_packageFile.Exists()) TZFile(m_packageFile).Delete();
      throw TZBKException(kBKErrorExtractionFailed, __FILE__, __LINE__);
    }
    if (downloader.GetResult().m_failure != TZBKFailure::kChanged) break;
  }
  throw TZBKException(kBKErrorDownloadFailed, __FILE__, __LINE__);
}

void BKInstallerService::ExtractStep() {
  m_uiInterface.OnExtractBegin();
  m_extractFolder = TZFileUtil::CreateUniqueSessionFolder(TZString(u"TZ"), TZString(u"morlix_build_unzip"));
  BK_LOG("Unzipping to %s", Utf8(m_extractFolder.ToString()).c_str());
  if (m_extractFolder.ToString().empty() ||
      TZInternalZipUtils::Unzip(m_packageFile.GetPath(), m_extractFolder.GetPath()) != 0)
    throw TZBKException(kBKErrorExtractionFailed, __FILE__, __LINE__);
  BK_LOG("Unzip complete. ");
  m_uiInterface.OnExtractDone();
}

void BKInstallerService::SetupStep() {
  m_uiInterface.OnSetupBegin();
  const TZPath setupFolder = m_extractFolder.GetPath();
  const TZPath deploymentFile =
      setupFolder.Join(TZPath(TZString(u"deploy"))).Join(TZPath(TZString(u"en_US_deployment.xml")));
  BK_LOG("Path to setup: %s", Utf8(setupFolder.ToString()).c_str());
  BK_LOG("Path to deployment file: %s", Utf8(deploymentFile.ToString()).c_str());

  const TZFile sideFile(TZFileUtil::GetApplicationPath().Parent().Join(TZPath(TZString(u"debug.log"))));
  const bool sideFileExisted = sideFile.Exists();

  const TZPath setupProgram = setupFolder.Join(TZPath(TZString(u"Set-up.exe")));
  // A setup program whose entry carries no mode bits must be made executable to be started; one
  // that carries them has the package's own mode.
  if (!TZInternalZipUtils::EntryCarriesUnixMode(m_packageFile.GetPath(), "Set-up.exe"))
    XBKMakeExecutable(setupProgram.ToString());

  std::vector<TZString> arguments;
  arguments.push_back(TZString(u"\"") + setupProgram.ToString() + TZString(u"\""));
  arguments.push_back(TZString(u"--mode=silent"));
  arguments.push_back(TZString(u"--deploymentFile=\"") + deploymentFile.ToString() + TZString(u"\""));
  uint32_t exitCode = 0;
  const bool notStarted = SystemUtils::RunProcessAndWait(arguments, exitCode);

  if (!sideFileExisted && sideFile.Exists()) TZFile(sideFile).Delete();
  if (notStarted) throw TZBKException(kBKErrorSetupNotStarted, __FILE__, __LINE__);
  if (exitCode != 0) throw TZBKException(static_cast<int32_t>(exitCode), __FILE__, __LINE__);
  // Installed: the cached package has served its purpose.
  if (m_packageCached && m_packageFile.Exists()) {
    BK_LOG("Removing the cached package %s", Utf8(m_packageFile.ToString()).c_str());
    TZFile(m_packageFile).Delete();
  }
  m_uiInterface.OnSetupDone();
}

void BKInstallerService::LaunchStep() {
  m_uiInterface.OnAppLaunchBegin();
  const TZString launchPath = m_launchPath.ToString();
  BK_LOG("Launching app: %s", Utf8(launchPath).c_str());
  const TZString commandLine =
      TZString(u"\"") + launchPath + TZString(u"\" --campaignID ") + TZString(u"cnet");
  TZString errorText;
  const bool started = RunAsDesktopUser(launchPath, commandLine, &errorText);
  BK_LOG("RunAsDesktopUser errorInfo:%s", Utf8(errorText).c_str());
  if (!started) throw TZBKException(kBKErrorProductNotStarted, __FILE__, __LINE__);
  m_uiInterface.OnAppLaunchDone();
}
