#include "XBKXErrors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace {

XErrorHandler g_previousHandler = nullptr;

int IgnoreLostWakeup(Display* inDisplay, XErrorEvent* inError) {
  if (inError->error_code == BadWindow && inError->request_code == X_SendEvent) return 0;
  return g_previousHandler ? g_previousHandler(inDisplay, inError) : 0;
}

}  // namespace

void XBKIgnoreLostWakeupErrors() {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previousHandler = XSetErrorHandler(IgnoreLostWakeup); });
}
