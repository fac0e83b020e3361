#include "ui/XBKXErrors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

XErrorHandler g_previousHandler = nullptr;
// The displays whose errors are ignored, once per XBKQuietXErrors alive (threads may mark their
// own connections while the window thread marks SDL's). The handler runs under Xlib's display
// lock; the marks' lock is never held while Xlib is called.
std::mutex g_quietMutex;
std::vector<Display*> g_quietDisplays;

bool IsQuiet(Display* inDisplay) {
  std::lock_guard<std::mutex> guard(g_quietMutex);
  return std::find(g_quietDisplays.begin(), g_quietDisplays.end(), inDisplay) != g_quietDisplays.end();
}

int ProcessErrorHandler(Display* inDisplay, XErrorEvent* inError) {
  if (inDisplay != nullptr && IsQuiet(inDisplay)) return 0;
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

XBKQuietXErrors::XBKQuietXErrors(_XDisplay* inDisplay) : m_display(inDisplay) {
  XBKIgnoreLostWakeupErrors();
  std::lock_guard<std::mutex> guard(g_quietMutex);
  g_quietDisplays.push_back(inDisplay);
}

XBKQuietXErrors::~XBKQuietXErrors() {
  std::lock_guard<std::mutex> guard(g_quietMutex);
  const auto at = std::find(g_quietDisplays.begin(), g_quietDisplays.end(), m_display);
  if (at != g_quietDisplays.end()) g_quietDisplays.erase(at);
}
