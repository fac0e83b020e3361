// What BKInstallerUICore asks of the window layer: the main window, the notification-area icon,
// the owner of its message boxes, the shell's "open", the end of the message loop and the
// repaint timer. The window layer implements it and hands it to the core with
// BKInstallerUICore::SetPlatform; without one, the core behaves as if no window existed.
//
// Threads: the core calls these from the window thread and from the installer service thread
// (the first stage report moves the window to the notification area, an error box brings it
// back, OnInstallDone ends the message loop). So every operation may be called from any thread;
// an implementation whose window system is bound to one thread forwards the request to it and
// returns without waiting for it. None may call back into the core or throw.
#pragma once

#include <functional>

#include "platform/TZString.h"
#include "ui/BKInstallerSystemTrayHelper.h"

class IBKInstallerUIPlatform {
 public:
  virtual ~IBKInstallerUIPlatform() = default;

  // Whether the main window has been created (and not destroyed).
  virtual bool WindowExists() = 0;
  virtual void ShowMainWindow() = 0;
  virtual void HideMainWindow() = 0;
  // Raises the main window above the others and gives it the input focus.
  virtual void BringToFront() = 0;

  // Shows the notification-area icon described by inIcon, with its balloon (title, text, time
  // out) when the record asks for one.
  virtual void AddTrayIcon(const BKTrayIconData& inIcon) = 0;
  // Removes the icon of inIcon's id; nothing when it is not shown.
  virtual void DeleteTrayIcon(const BKTrayIconData& inIcon) = 0;

  // The owner window of the core's message boxes (an SDL_Window* for TZMessageBoxRequest), or
  // null. The core shows its boxes itself through TZRunMessageBox.
  virtual void* GetMessageBoxOwner() = 0;

  // Opens inUrl (http or mailto) with the desktop's default program; failure is ignored.
  virtual void OpenURL(const TZString& inUrl) = 0;

  // Ends whichever message loop of the main thread is running (the quit message).
  virtual void PostQuitMessage() = 0;

  // Window thread only: keeps the main thread's message loop running (the windows stay alive and
  // the notification-area icon paints) until inDone() is true, then returns. A quit message that
  // arrives meanwhile is kept for the loop that runs afterwards.
  virtual void PumpUntil(const std::function<bool()>& inDone) = 0;

  // The repaint timer of the main window (every 67 ms). Stopping a stopped timer does nothing.
  virtual void StartRepaintTimer() = 0;
  virtual void StopRepaintTimer() = 0;
};
