// XBKDockedTrayIcon: the installer's notification-area icon docked in the desktop's system tray.
//
// Where a tray manager owns the selection _NET_SYSTEM_TRAY_S<screen> (the freedesktop system tray
// protocol), the icon is a small X window of its own on SDL's display connection, handed to the
// manager with a SYSTEM_TRAY_REQUEST_DOCK message and embedded by it through XEmbed
// (_XEMBED_INFO: version 0, mapped). Its transparent pixels show the tray: with the manager's
// 32-bit visual (_NET_SYSTEM_TRAY_VISUAL) where a compositing manager runs, otherwise with the
// parent's background (ParentRelative) under the icon blended over it. The icon is scaled to the
// size the tray gives it.
//
// Its X events come through SDL's event queue (SDL_SYSWMEVENT, enabled while the icon is docked)
// and are turned into what the window layer acts on: button releases, the pointer entering and
// leaving, the icon placed or moved, and the manager gone (its window destroyed, or the icon given
// back to the root window), after which the icon is undocked and the caller shows its stand-in.
//
// Threads: the window layer's main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/TZImage.h"

struct SDL_Window;
union SDL_Event;

class XBKDockedTrayIcon {
 public:
  enum class Event { kNone, kLeftRelease, kRightRelease, kEnter, kLeave, kPlaced, kLost };

  XBKDockedTrayIcon() = default;
  ~XBKDockedTrayIcon() { Undock(); }
  XBKDockedTrayIcon(const XBKDockedTrayIcon&) = delete;
  XBKDockedTrayIcon& operator=(const XBKDockedTrayIcon&) = delete;

  // Asks the tray manager of inWindow's display to dock an inSize x inSize icon showing inImage,
  // named inName. False, with nothing left behind, when the display is not X11 or no tray manager
  // runs. inImage must outlive the docked icon.
  bool Dock(SDL_Window* inWindow, const TZImage& inImage, int inSize, const std::string& inName);
  // Takes the icon out of the tray (destroys its window). Nothing when it is not docked.
  void Undock();
  bool IsDocked() const { return m_icon != 0; }
  // Whether the tray has embedded and shown it.
  bool IsShown() const { return m_mapped; }

  // One event from SDL's queue: what it means for the icon, or kNone when it is not the icon's.
  Event HandleEvent(const SDL_Event& inEvent);

  // Where the icon is on the screen; false while the tray has not shown it.
  bool GetScreenRect(int& outX, int& outY, int& outWidth, int& outHeight) const;
  // The icon's X window (0 when not docked), for tests.
  unsigned long GetXWindow() const { return m_icon; }

 private:
  void Paint();

  struct _XDisplay* m_display = nullptr;
  unsigned long m_icon = 0;      // our window
  unsigned long m_manager = 0;   // the tray manager's selection window
  unsigned long m_colormap = 0;  // ours, for the manager's 32-bit visual; 0 otherwise
  bool m_argb = false;
  bool m_mapped = false;
  int m_width = 0;
  int m_height = 0;
  const TZImage* m_image = nullptr;
};
