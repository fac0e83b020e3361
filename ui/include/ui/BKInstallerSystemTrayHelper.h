// The notification-area icon record of the installer window, and whether the window is in the
// notification area now.
//
// The record carries what the system's add-icon call needs: the owning window, the icon id and
// resource, the callback message, the tip and the balloon. FillIconData fills it once, after the
// main window exists; the same record is reused for every add and delete. The icon itself is
// shown and removed by the window layer (IBKInstallerUIPlatform::AddTrayIcon, DeleteTrayIcon).
//
// Threads: the record is filled on the window thread before the service starts and only read
// afterwards. The in-tray mark is changed by the window thread (minimise, restore, exit) and by
// the service thread (the first stage report, an error box), so it is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/TZString.h"

class BKInstallerUICore;

// Record flags: callback message, icon, tip, balloon information.
constexpr uint32_t kTrayFlagMessage = 0x01;
constexpr uint32_t kTrayFlagIcon = 0x02;
constexpr uint32_t kTrayFlagTip = 0x04;
constexpr uint32_t kTrayFlagInfo = 0x10;
// The message the icon sends to the main window, with the mouse message as its second
// parameter; the window restores itself on a left or right button release.
constexpr uint32_t kTrayCallbackMessage = 1025;
constexpr uint32_t kTrayMouseLeftButtonUp = 514;
constexpr uint32_t kTrayMouseRightButtonUp = 517;
constexpr uint32_t kTrayIconId = 157;
constexpr int32_t kTrayIconResource = 159;
constexpr uint32_t kTrayRecordSize = 956;
constexpr uint32_t kTrayBalloonInfoIcon = 1;

struct BKTrayIconData {
  uint32_t m_size = 0;
  void* m_window = nullptr;  // the main window (an SDL_Window*); not owned
  uint32_t m_iconId = 0;
  uint32_t m_flags = 0;
  uint32_t m_callbackMessage = 0;
  void* m_instance = nullptr;  // the program instance the icon is loaded from
  int32_t m_iconResource = 0;  // icon group resource id; 0 when no icon
  TZString m_tip;
  TZString m_balloonText;
  uint32_t m_balloonTimeoutMs = 0;
  TZString m_balloonTitle;
  uint32_t m_balloonIcon = 0;
};

class BKInstallerSystemTrayHelper {
 public:
  explicit BKInstallerSystemTrayHelper(BKInstallerUICore* inOwner) : m_owner(inOwner) {}
  // Does not delete the icon.
  virtual ~BKInstallerSystemTrayHelper() = default;
  BKInstallerSystemTrayHelper(const BKInstallerSystemTrayHelper&) = delete;
  BKInstallerSystemTrayHelper& operator=(const BKInstallerSystemTrayHelper&) = delete;

  // Clears the record and fills it: size 956, the window given to SetWindow, icon id 157, flags
  // 23, callback message 1025, icon group 159 of inInstance, tip and balloon title
  // "Tarsel Morlix Installer", balloon text "The installation will continue in the background.",
  // balloon timeout 5000 ms, balloon icon 1 (information).
  void FillIconData(void* inInstance);

  // The texts while the installer waits for the setup program after the user left: tip
  // "Tarsel Morlix Installer - finishing the installation", balloon text "The installation is
  // finishing. The installer closes when it is done." Window thread, while the service does not
  // touch the icon (it runs the setup program).
  void SetFinishingTexts();

  void SetWindow(void* inWindow) { m_window = inWindow; }
  void* GetWindow() const { return m_window; }
  BKInstallerUICore* GetOwner() const { return m_owner; }
  const BKTrayIconData& GetIconData() const { return m_iconData; }

  bool IsInTray() const { return m_inTray.load(); }
  void SetInTray(bool inInTray) { m_inTray.store(inInTray); }
  // Clears the mark and returns whether it was set, in one step: of two threads that restore the
  // window at once, only one removes the icon.
  bool TakeInTray() { return m_inTray.exchange(false); }
  // Sets the mark and returns whether it was already set: the icon is added once.
  bool PutInTray() { return m_inTray.exchange(true); }

 private:
  BKInstallerUICore* const m_owner;
  void* m_window = nullptr;
  std::atomic<bool> m_inTray{false};
  BKTrayIconData m_iconData;
};
