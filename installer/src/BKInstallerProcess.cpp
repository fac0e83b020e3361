#include "installer/BKInstallerProcess.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "analytics/BKInstallerTelvoThread.h"
#include "network/ITZInternetFileDownloader.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "ui/XBKInstallerUICore.h"
#include "ui/XBKXErrors.h"

namespace {

const int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the constructor before the handler is installed; read by the handler.
int s_signalWriteEnd = -1;
pid_t s_processId = 0;
std::atomic<int> s_receivedSignal{0};

std::mutex s_requestMutex;  // guards the next two
BKInstallerProcess::ExitRequest s_exitRequest = nullptr;
void* s_exitContext = nullptr;

// A fatal error ends the process with std::exit (TZExceptionUtils), which skips the run's stack:
// the session folder still goes. After a normal end it is gone already and this does nothing.
void RemoveSessionFolderAtExit() { TZFileUtil::DeleteSessionTempFolder(); }

// Async-signal-safe: one byte into the pipe. A child between fork and exec shares the handler and
// the pipe; its signals are its own and are not passed on.
void OnTerminationSignal(int inSignal) {
  if (getpid() != s_processId) return;
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(inSignal);
  const ssize_t written = write(s_signalWriteEnd, &number, 1);
  (void)written;
  errno = savedErrno;
}

// The way out after a second signal: the session folder goes (it holds the certificate bundle
// and the package), then the process ends without running anything else.
[[noreturn]] void EndNow(int inSignal) {
  TZ_LOG("Leaving at once after signal %d: removing the session folder", inSignal);
  // The run's other threads still go on meanwhile: a file one of them makes during the removal
  // keeps the folder, so the removal is tried again for a short while.
  for (int attempt = 0; attempt < 10 && !TZFileUtil::DeleteSessionTempFolder(); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  _exit(128 + inSignal);
}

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

  s_receivedSignal.store(0);
  if (pipe2(m_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    s_signalWriteEnd = m_signalPipe[1];
    s_processId = getpid();
    m_watcher = std::thread([this] { WatchSignals(); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kTerminationSignals) sigaction(number, &action, nullptr);
  }
}

BKInstallerProcess::~BKInstallerProcess() {
  if (m_watcher.joinable()) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kTerminationSignals) sigaction(number, &action, nullptr);
    // A zero byte tells the watcher to end.
    const unsigned char stop = 0;
    while (write(m_signalPipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_watcher.join();
    s_signalWriteEnd = -1;
    close(m_signalPipe[0]);
    close(m_signalPipe[1]);
  }
  StopTelvoThread();
  if (m_curlInitialized) {
    ITZInternetFileDownloader::SetCurlInitialized(false);
    curl_global_cleanup();
  }
}

void BKInstallerProcess::SetExitRequest(ExitRequest inRequest, void* inContext) {
  std::lock_guard<std::mutex> lock(s_requestMutex);
  s_exitRequest = inRequest;
  s_exitContext = inContext;
  if (inRequest && s_receivedSignal.load() != 0) inRequest(inContext);
}

int BKInstallerProcess::ReceivedSignal() { return s_receivedSignal.load(); }

void BKInstallerProcess::WatchSignals() {
  int received = 0;
  for (;;) {
    pollfd readable{m_signalPipe[0], POLLIN, 0};
    if (poll(&readable, 1, -1) <= 0) continue;  // interrupted
    unsigned char number = 0;
    if (read(m_signalPipe[0], &number, 1) != 1) continue;
    if (number == 0) return;
    // A second signal does not wait for the ordinary way out.
    if (received != 0) EndNow(received);
    received = number;
    s_receivedSignal.store(received);
    TZ_LOG("Signal %d received, exiting ...", received);
    {
      std::lock_guard<std::mutex> lock(s_requestMutex);
      if (s_exitRequest) s_exitRequest(s_exitContext);
    }
    // Nobody is to answer a box any more: an open one would hold the way out until somebody did.
    // It closes with the answer nobody-there gives (Cancel, No, OK), and later boxes are skipped.
    TZDismissMessageBoxes();
  }
}
