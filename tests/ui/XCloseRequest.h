// Sends a window the close request a window manager sends (Xlib kept apart from the tests, whose
// names its macros would clash with).
#pragma once

#include <string>

// WM_DELETE_WINDOW in a WM_PROTOCOLS message to the window with the X id inWindowId ("0x...").
void SendCloseRequest(const std::string& inWindowId);
