#include "ui/XBKXErrors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <atomic>
#include <mutex>

namespace {

XErrorHandler g_previousHandler = nullptr;
// The display whose errors are ignored, or null.
std::atomic<Display*> g_quietDisplay{nullptr};

int ProcessErrorHandler(Display* inDisplay, XErrorEvent* inError) {
  if (inDisplay != nullptr && inDisplay == g_quietDisplay.load()) return 0;
  if (inError->error_code == BadWindow && inError->request_code == X_SendEvent) return 0;
  return g_previousHandler ? g_previousHandler(inDisplay, inError) : 0;
}

}  // namespace

void XBKIgnoreLostWakeupErrors() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    XInitThreads();
    g_previousHandler = XSetErrorHandler(ProcessErrorHandler);
  });
}

XBKQuietXErrors::XBKQuietXErrors(_XDisplay* inDisplay) {
  XBKIgnoreLostWakeupErrors();
  m_previous = g_quietDisplay.exchange(inDisplay);
}

XBKQuietXErrors::~XBKQuietXErrors() { g_quietDisplay.store(m_previous); }
