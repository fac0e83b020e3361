/*
 * Routes stop signals into a caller's atomic flag through a file-scope pointer, and reports
 * whether standard error is a terminal.
 */
#include "../XTZFetchSystem.h"

#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<bool>* gFlag = nullptr;

void OnStopSignal(int) {
  if (gFlag != nullptr) gFlag->store(true);
}

}  // namespace

void XTZFetchCancelOnSignals(std::atomic<bool>* inFlag) {
  static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into the flag");
  // The pointer is set before any handler is installed, so a signal caught right after finds the
  // flag.
  gFlag = inFlag;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool XTZFetchStderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
