// Messages sent to the installer's windows as other X clients send them (Xlib kept apart from the
// tests, whose names its macros would clash with).
#pragma once

#include <string>

struct SDL_Window;

// WM_DELETE_WINDOW in a WM_PROTOCOLS message to the window with the X id inWindowId ("0x...").
void SendCloseRequest(const std::string& inWindowId);

// The X id of an SDL window; 0 when it has none.
unsigned long XWindowId(SDL_Window* inWindow);

// Sends a client message to the X window inWindowId from a connection of its own and waits for
// the server's answer: for a window that no longer exists, a BadWindow error, which goes to the
// process's X error handler.
void SendMessageAndWait(unsigned long inWindowId);
