/*
 * Sends X11 client messages to windows, each call on its own short-lived Xlib connection that is
 * closed before it returns. XWindowId gives the numeric id that SendMessageAndWait takes;
 * SendCloseRequest reads the same id from hex text.
 */
#include "XCloseRequest.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>

void SendCloseRequest(const std::string& inWindowId) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  // strtoul with base 16 accepts an optional "0x" prefix; text that is not hex yields window 0.
  const Window window = static_cast<Window>(std::strtoul(inWindowId.c_str(), nullptr, 16));
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

unsigned long XWindowId(SDL_Window* inWindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(inWindow, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

void SendMessageAndWait(unsigned long inWindowId) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = inWindowId;
  event.xclient.format = 32;
  XSendEvent(display, inWindowId, False, NoEventMask, &event);
  // XSync blocks until the server has handled the request, so any error for the window arrives
  // before the connection closes.
  XSync(display, False);
  XCloseDisplay(display);
}
