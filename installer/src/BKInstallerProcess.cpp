#include "installer/BKInstallerProcess.h"

#include <curl/curl.h>

#include <cstdlib>

#include "analytics/BKInstallerTelvoThread.h"
#include "network/ITZInternetFileDownloader.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "ui/XBKInstallerUICore.h"
#include "ui/XBKXErrors.h"

namespace {

// A fatal error ends the process with std::exit (TZExceptionUtils), which skips the run's stack:
// the session folder still goes. After a normal end it is gone already and this does nothing.
void RemoveSessionFolderAtExit() { TZFileUtil::DeleteSessionTempFolder(); }

}  // namespace

BKInstallerProcess::BKInstallerProcess() {
  static const bool s_atExit = std::atexit(RemoveSessionFolderAtExit) == 0;
  (void)s_atExit;
  // "disabled:" tells D-Bus there is no session bus. A value given by the caller is kept.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  setenv(kBKWindowClassVariable, kBKWindowClass, 0);
  XBKIgnoreLostWakeupErrors();
  if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {
    m_curlInitialized = true;
    ITZInternetFileDownloader::SetCurlInitialized(true);
  } else {
    TZLogger& logger = TZLogger::Instance();
    if (logger.m_enabled) logger.Log("Curl Setup Failed");
  }
}

BKInstallerProcess::~BKInstallerProcess() {
  StopTelvoThread();
  if (m_curlInitialized) {
    ITZInternetFileDownloader::SetCurlInitialized(false);
    curl_global_cleanup();
  }
}
