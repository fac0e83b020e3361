// tzfaultbench: one install by the installer service with the real user-interface core (no
// window) against a server that misbehaves, for the fault table of bench_faults. The handshake
// service and the package come from the environment (TZ_HANDSHAKE_HOST, ...), as for the installer.
//
// Prints "box <code> <seconds since Install>" for every error box. The first box is answered
// Retry after a GET of TZ_BENCH_HEAL_URL (the fault server mended; TZ_EXTRA_CA_BUNDLE verifies
// it), when that is set; every other
// box gets its default answer (no display: the launch's 9005 box too). Then "setup_done <seconds>"
// when the product was installed. Exit status 0 when the setup step finished.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "installer/BKInstallerService.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "ui/BKInstallerUICore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point inStart) {
  return std::chrono::duration<double>(Clock::now() - inStart).count();
}

size_t Drop(char*, size_t inSize, size_t inCount, void*) { return inSize * inCount; }

// GETs inUrl and drops the answer; true on a completed transfer.
bool Get(const char* inUrl) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  curl_easy_setopt(handle, CURLOPT_URL, inUrl);
  if (const char* ca = std::getenv("TZ_EXTRA_CA_BUNDLE")) curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Drop);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L);
  const bool ok = curl_easy_perform(handle) == CURLE_OK;
  curl_easy_cleanup(handle);
  return ok;
}

class TimedUICore : public BKInstallerUICore {
 public:
  explicit TimedUICore(Clock::time_point inStart)
      : BKInstallerUICore(nullptr, nullptr, TZString(), 1), m_start(inStart) {}
  void OnInstallError(int inCode) override {
    std::printf("box %d %.1f\n", inCode, Since(m_start));
    std::fflush(stdout);
    BKInstallerUICore::OnInstallError(inCode);
  }
  void OnSetupDone() override {
    std::printf("setup_done %.1f\n", Since(m_start));
    std::fflush(stdout);
    m_setupDone = true;
    BKInstallerUICore::OnSetupDone();
  }
  bool SetupDone() const { return m_setupDone; }

 private:
  Clock::time_point m_start;
  std::atomic<bool> m_setupDone{false};
};

}  // namespace

int main() {
  TZLogger::Instance().m_enabled = false;
  curl_global_init(CURL_GLOBAL_ALL);
  static std::atomic<int> boxes{0};
  TZSetMessageBoxResponder([](const TZMessageBoxRequest& inRequest) {
    const char* heal = std::getenv("TZ_BENCH_HEAL_URL");
    if (boxes++ == 0 && heal != nullptr && *heal != 0 && inRequest.m_buttons == kTZMessageBoxRetryCancel) {
      if (!Get(heal)) std::printf("heal_failed\n");
      return kTZAnswerRetry;
    }
    return TZDefaultMessageBoxAnswer(inRequest.m_buttons) == kTZAnswerRetry
               ? kTZAnswerCancel
               : TZDefaultMessageBoxAnswer(inRequest.m_buttons);
  });
  InstallerCustomExceptionHandler handler;
  bool setupDone = false;
  {
    TimedUICore core(Clock::now());
    core.ShowWelcomeScreen();
    {
      BKInstallerService service(core, &handler);
      service.StartService();
      service.Join();
    }
    setupDone = core.SetupDone();
  }
  curl_global_cleanup();
  return setupDone ? 0 : 1;
}
