// BKInstallerProcess: the installer's process-wide set-up and teardown, in one place. The program
// entry (main) makes one first thing, while it is the only thread, and keeps it for the whole run.
//
// Set-up, in this order:
//   - the environment the libraries read when they start: no D-Bus session bus for SDL (without
//     one named, SDL's D-Bus client would fork dbus-launch from a process whose other threads
//     already run, and such a fork can hang) and the main window's X11 class. Set here, because
//     setenv may not run while another thread reads the environment (the analytics thread does
//     for every event);
//   - Xlib's thread support and the process's one X error handler (ui/XBKXErrors.h);
//   - libcurl (curl_global_init), recorded for the analytics ping helper. A failure is logged
//     ("Curl Setup Failed") and the run goes on: every transfer then fails on its own;
//   - the termination signals (SIGTERM, SIGINT, SIGHUP): their handler only writes the signal's
//     number into a pipe, and a watcher thread reading it takes the run's ordinary way out (the
//     exit request registered with SetExitRequest, as when the person leaves), so the clean-up
//     runs and main ends with 128 + the signal. Open message boxes close, answered as if nobody
//     were there (Cancel, No, OK), and later ones are not shown (TZDismissMessageBoxes). The
//     ordinary way out still waits for a running setup program, which must not lose the folder it
//     runs from. A second signal does not wait: the watcher removes the session
//     folder and ends the process at once with the first signal's status. No signal is blocked,
//     so the programs the installer starts get the usual default actions (exec resets caught
//     signals).
// Teardown (destructor), after the installer service has been joined: puts the termination
// signals back to their default actions and stops the watcher, stops the analytics thread if it
// still runs (the last thread that uses libcurl), then cleans libcurl up. A way out that skips it
// (a fatal error ends the process with std::exit) still removes the run's session folder (an exit
// handler registered with the first set-up).
//
// Threads: construction and destruction on the main thread only; SetExitRequest from any thread.
#pragma once

#include <thread>

class BKInstallerProcess {
 public:
  BKInstallerProcess();
  ~BKInstallerProcess();
  BKInstallerProcess(const BKInstallerProcess&) = delete;
  BKInstallerProcess& operator=(const BKInstallerProcess&) = delete;

  bool IsCurlInitialized() const { return m_curlInitialized; }

  // The run's ordinary way out, which a termination signal calls on the watcher thread; null
  // removes it (the call waits for one in progress). A signal that came while none was set is
  // passed to the new one at once, on the caller's thread.
  using ExitRequest = void (*)(void* inContext);
  static void SetExitRequest(ExitRequest inRequest, void* inContext);
  // The first termination signal received, or 0.
  static int ReceivedSignal();

 private:
  void WatchSignals();

  bool m_curlInitialized = false;
  int m_signalPipe[2] = {-1, -1};
  std::thread m_watcher;
};
