// tzinstallbench: one whole install by the installer service with the real user-interface core
// (no window), against the handshake service the environment names (TZ_HANDSHAKE_HOST, ...).
// Prints one line per stage, "stage <name> <seconds since the start>" (the last, teardown_done, once
// the session folder is removed), then "peak_kib <n>" (the
// process's peak resident memory). The launch is not timed: without a display it ends in 9005.
// Exit status 0 when the setup step finished.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "installer/BKInstallerService.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "ui/BKInstallerUICore.h"

namespace {

using Clock = std::chrono::steady_clock;

class TimedUICore : public BKInstallerUICore {
 public:
  explicit TimedUICore(Clock::time_point inStart)
      : BKInstallerUICore(nullptr, nullptr, TZString(), 1), m_start(inStart) {}
  void OnHandshakeBegin() override {
    Mark("handshake_begin", [this] { BKInstallerUICore::OnHandshakeBegin(); });
  }
  void OnDownloadBegin() override {
    Mark("download_begin", [this] { BKInstallerUICore::OnDownloadBegin(); });
  }
  void OnExtractBegin() override {
    Mark("extract_begin", [this] { BKInstallerUICore::OnExtractBegin(); });
  }
  void OnSetupBegin() override {
    Mark("setup_begin", [this] { BKInstallerUICore::OnSetupBegin(); });
  }
  void OnSetupDone() override {
    Mark("setup_done", [this] { BKInstallerUICore::OnSetupDone(); });
    m_setupDone = true;
  }
  void OnInstallDone() override {
    Mark("install_done", [this] { BKInstallerUICore::OnInstallDone(); });
  }
  bool SetupDone() const { return m_setupDone; }
  void Print() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& mark : m_marks) std::printf("stage %s %.3f\n", mark.first.c_str(), mark.second);
  }

 private:
  template <typename F>
  void Mark(const char* inName, F inCall) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_marks.emplace_back(inName, std::chrono::duration<double>(Clock::now() - m_start).count());
    }
    inCall();
  }
  Clock::time_point m_start;
  std::mutex m_mutex;
  std::vector<std::pair<std::string, double>> m_marks;
  bool m_setupDone = false;
};

}  // namespace

int main() {
  const Clock::time_point start = Clock::now();
  TZLogger::Instance().m_enabled = false;
  // The launch's box (no display) is answered at once.
  TZSetMessageBoxResponder(
      [](const TZMessageBoxRequest& inRequest) { return TZDefaultMessageBoxAnswer(inRequest.m_buttons); });
  InstallerCustomExceptionHandler handler;
  bool setupDone = false;
  {
    TimedUICore core(start);
    core.ShowWelcomeScreen();
    {
      BKInstallerService service(core, &handler);
      service.StartService();
      service.Join();
    }
    core.Print();
    setupDone = core.SetupDone();
  }
  // The core's end removed the session folder (the package and the unpacked files).
  std::printf("stage teardown_done %.3f\n", std::chrono::duration<double>(Clock::now() - start).count());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_kib %ld\n", usage.ru_maxrss);
  return setupDone ? 0 : 1;
}
