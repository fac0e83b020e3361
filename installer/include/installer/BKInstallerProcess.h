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
//     ("Curl Setup Failed") and the run goes on: every transfer then fails on its own.
// Teardown (destructor), after the installer service has been joined: stops the analytics thread
// if it still runs (the last thread that uses libcurl), then cleans libcurl up. A way out that
// skips it (a fatal error ends the process with std::exit) still removes the run's session folder
// (an exit handler registered with the first set-up).
//
// Threads: construction and destruction on the main thread only.
#pragma once

class BKInstallerProcess {
 public:
  BKInstallerProcess();
  ~BKInstallerProcess();
  BKInstallerProcess(const BKInstallerProcess&) = delete;
  BKInstallerProcess& operator=(const BKInstallerProcess&) = delete;

  bool IsCurlInitialized() const { return m_curlInitialized; }

 private:
  bool m_curlInitialized = false;
};
