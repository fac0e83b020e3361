// The X error rule of the installer's window layer.
#pragma once

// Called once the X11 video driver runs: SDL wakes a thread that waits for events by sending a
// message to one of its windows, from the thread that posts the event. When the main thread has
// destroyed that window meanwhile (the notification-area icon or its balloon), the server
// answers BadWindow, and Xlib's default handler would end the process. That error is ignored;
// every other one still goes to the handler installed before (SDL's, then Xlib's). Only the
// first call installs it.
void XBKIgnoreLostWakeupErrors();
