/*
 * Fills the tray icon record with the window, icon id, the flags for callback message, icon, tip
 * and balloon, the callback message, the instance and the texts. SetFinishingTexts changes only
 * the tip and balloon text, so it relies on FillIconData having run first.
 */
#include "ui/BKInstallerSystemTrayHelper.h"

void BKInstallerSystemTrayHelper::FillIconData(void* inInstance) {
  // Resetting the whole record first leaves no field from an earlier fill.
  m_iconData = BKTrayIconData();
  m_iconData.m_size = kTrayRecordSize;
  m_iconData.m_window = m_window;
  m_iconData.m_iconId = kTrayIconId;
  m_iconData.m_flags = kTrayFlagMessage | kTrayFlagIcon | kTrayFlagTip | kTrayFlagInfo;
  m_iconData.m_callbackMessage = kTrayCallbackMessage;
  m_iconData.m_instance = inInstance;
  m_iconData.m_iconResource = kTrayIconResource;
  m_iconData.m_tip = TZString("Tarsel Morlix Installer");
  m_iconData.m_balloonText = TZString("The installation will continue in the background.");
  // The balloon stays for 5000 ms.
  m_iconData.m_balloonTimeoutMs = 5000;
  m_iconData.m_balloonTitle = TZString("Tarsel Morlix Installer");
  m_iconData.m_balloonIcon = kTrayBalloonInfoIcon;
}

void BKInstallerSystemTrayHelper::SetFinishingTexts() {
  m_iconData.m_tip = TZString("Tarsel Morlix Installer - finishing the installation");
  m_iconData.m_balloonText = TZString("The installation is finishing. The installer closes when it is done.");
}
