// Runs an installer window's loop on the test's thread while a script acts on it from another (an
// X client pressing keys, a service thread reporting stages), for the GUI tests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../support/WaitFor.h"
#include "ui/XBKInstallerUICore.h"

namespace uitest {

// Pumps ioWindow's messages until inScript has ended and inDone holds, or inLimit passed.
inline void DriveWindow(XBKInstallerUICore& ioWindow, const std::function<void()>& inScript,
                        const std::function<bool()>& inDone, std::chrono::milliseconds inLimit) {
  std::atomic<bool> running{true};
  std::atomic<bool> scriptDone{false};
  std::thread script([&] {
    inScript();
    scriptDone = true;
  });
  std::thread watch([&] {
    tztest::WaitFor([&] { return scriptDone.load() && inDone(); }, inLimit);
    running = false;
  });
  while (running.load()) ioWindow.PumpMessages(running);
  script.join();
  watch.join();
}

}  // namespace uitest
