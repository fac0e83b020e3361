// The X error rule of the installer: one Xlib error handler for the whole process.
//
// Xlib keeps one error handler per process. Swapping it around a piece of work on one thread while
// another thread uses Xlib (SDL on the main thread) races, so the installer installs its handler
// once, before any other thread runs, and never swaps it again. The handler ignores
//   - BadWindow for X_SendEvent: SDL wakes a thread that waits for events by sending a message to
//     one of its windows, from the thread that posts the event. When the main thread has
//     destroyed that window meanwhile (the notification-area icon or its balloon), the server
//     answers BadWindow, and Xlib's default handler would end the process;
//   - every error on a display connection marked quiet (XBKQuietXErrors), where an error only
//     makes a query fail (the desktop user's lookup);
// and hands every other error to the handler installed before it (SDL's, then Xlib's).
#pragma once

struct _XDisplay;

// Makes Xlib safe for several threads (XInitThreads) and installs the handler. Only the first call
// does anything; call it while no other thread uses Xlib and before SDL's video starts (SDL puts
// back the handler it found when its video ends). The program entry calls it first thing; the
// window layer calls it too, for programs that make the window without the entry.
void XBKIgnoreLostWakeupErrors();

// While it lives, every error on inDisplay is ignored. Any number may live at once, on any threads
// (the service's desktop-user lookup on its own connection, the tray icon on SDL's); the handler
// is installed when it was not.
class XBKQuietXErrors {
 public:
  explicit XBKQuietXErrors(_XDisplay* inDisplay);
  ~XBKQuietXErrors();
  XBKQuietXErrors(const XBKQuietXErrors&) = delete;
  XBKQuietXErrors& operator=(const XBKQuietXErrors&) = delete;

 private:
  _XDisplay* const m_display;
};
