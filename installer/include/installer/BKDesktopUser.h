// Starting the installed product as the desktop user, and the text of a system error code.
//
// The desktop shell is the process that owns the running desktop session: the window manager
// named by the X root window's _NET_SUPPORTING_WM_CHECK window (which must name itself), its
// process id read from that window's _NET_WM_PID or, where the window manager does not set it,
// from the X-Resource extension. Its user, group and supplementary groups (/proc/<pid>/status)
// and its session environment (DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR
// from /proc/<pid>/environ) are what the product gets.
//
//   installer runs as root            the product runs as the shell's user, in a new session,
//                                     in that user's home folder, with a clean environment
//   installer runs as the shell's user  the product is started directly, the same way
//   any other user                    refused: "AdjustTokenPrivileges failed:  " and EPERM's text
//
// The installer does not wait for the product: it is started through an intermediate child that
// ends at once, so the product never becomes the installer's child and the installer waits for
// that exact intermediate child only.
//
// Threads: any thread; no state is kept between calls. Never throws for a system failure.
#pragma once

#include <cstdint>

#include "platform/TZString.h"

// Starts inCommandLine (cut into arguments by SystemUtils::SplitCommandLine; the program run is
// inApplicationName) as the desktop user. True when the product was started (its program was
// executed). False with one reason in outErrorText (when it is not null), beginning with one of
// the prefixes "OpenProcessToken failed:  ", "AdjustTokenPrivileges failed:  ", "No desktop shell
// is present", "Unable to get PID of desktop shell.", "Can't open desktop shell process:  ",
// "Can't get process token of desktop shell:  ", "Can't get primary token:  ",
// "CreateProcessWithTokenW failed:  ". outErrorText is left empty on success.
bool RunAsDesktopUser(const TZString& inApplicationName, const TZString& inCommandLine,
                      TZString* outErrorText);

// The text of an errno value:
//   2    -> "No such file or directory (Error # 2 = 0x00000002)"
//   1234 -> "Error # 1234 (0x000004d2)"   (a code the system has no text for)
TZString FormatSystemError(int32_t inCode);
