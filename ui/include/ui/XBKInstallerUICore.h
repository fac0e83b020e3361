// XBKInstallerUICore: the window half of the installer's user interface (SDL2 on X11).
//
// It loads the pictures and the certificate bundle from the program's resources, creates one
// borderless 868 x 592 window (scaled on a high-density screen: BKInstallerScale.h) titled "Tarsel Morlix"
// (X11 class "MorlixInstallerWindowClass", icon resource 155), paints the frame that ComposeFrame builds from
// the UI core's fields, turns mouse and keys into hover, press, click and drag actions of the core, shows the
// notification-area icon (icon 159 docked in the desktop's system tray where a tray manager runs,
// XBKDockedTrayIcon; otherwise the stand-in, an always-on-top icon window at the bottom right of
// the screen), its tip while the pointer rests on it and a balloon beside it for the balloon's
// time-out, and runs the message loop that the program entry drives. It is the window layer
// (IBKInstallerUIPlatform) of the core.
//
// Input:
//   mouse          move: hover marks, or drags the window; left press on a region: pressed mark,
//                  elsewhere: starts a drag (mouse captured); left release on a pressed region:
//                  the core's click. Clicks are ignored while a box of the core is open.
//   keys           Tab and Shift+Tab: a focus ring through this screen's controls (Install,
//                  licence, close; cancel, minimise, slide dots; survey rows); Up and Down:
//                  between the survey rows; Enter or Space: a click on the focused control;
//                  Enter on the welcome screen with no focus: the Install click; Escape: the
//                  close request. A new screen starts without a focus.
//   message boxes  every box while the window exists is drawn inside it, centred over the dimmed
//                  frame (XBKMessageBoxView), and takes the window's keys and clicks; a box asked
//                  for on another thread is handed to the main thread, which shows it while the
//                  asking thread waits for the answer. Boxes with no window are small windows of
//                  the same look centred on the screen (UseOwnMessageBoxes).
//   close request  the core's OnCloseRequest (the cancel confirmation, not on a survey).
//   tray icon      a left or right button release: the core's OnTrayIconEvent (514 or 517).
//
// Threads: everything runs on the main thread (the one that calls CreateMainWindow), except the
// IBKInstallerUIPlatform operations, which any thread may call: from another thread they are
// queued as events for the main thread and return at once. While a box is open, the loop goes on
// painting (the frame is dimmed) and its input goes to the box. When the loop ends on the quit
// message, boxes still open are answered as Escape would (never Retry).
//
// Failures: CreateMainWindow throws TZBKException (key kTZErrorInternal) after its log line when a
// picture, the certificate bundle, the video system or the window fails (BKInstallerResources.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/TZMessageBox.h"
#include "ui/BKInstallerScreens.h"
#include "ui/BKInstallerUICore.h"
#include "ui/IBKInstallerUIPlatform.h"
#include "ui/TZImage.h"

struct SDL_Window;
struct SDL_Point;
union SDL_Event;
struct _TTF_Font;
struct XBKOpenBox;
class XBKDockedTrayIcon;

constexpr uint32_t kRepaintIntervalMs = 67;
// The notification-area icon's side at scale 100.
constexpr int kBKTrayIconSize = 32;
// The main window's X11 class, which SDL reads from this environment variable when video starts.
constexpr char kBKWindowClassVariable[] = "SDL_VIDEO_X11_WMCLASS";
constexpr char kBKWindowClass[] = "MorlixInstallerWindowClass";

class XBKInstallerUICore : public IBKInstallerUIPlatform {
 public:
  // Becomes inCore's window layer; it must outlive every use the core makes of it.
  explicit XBKInstallerUICore(BKInstallerUICore& inCore);
  // Stops the repaint timer, closes the windows and detaches from the core.
  ~XBKInstallerUICore() override;
  XBKInstallerUICore(const XBKInstallerUICore&) = delete;
  XBKInstallerUICore& operator=(const XBKInstallerUICore&) = delete;

  // Loads the assets, creates, centres and shows the window, starts the repaint timer, shows the
  // welcome screen and fills the notification-icon record. Returns 0; failures throw.
  int CreateMainWindow();
  // Runs the event loop while inKeepRunning is true (tested before each wait) and until the quit
  // message arrives (which it takes).
  void PumpMessages(const bool& inKeepRunning);
  void PumpMessages(const std::atomic<bool>& inKeepRunning);
  // Decodes every picture into the assets and writes the certificate bundle for the core.
  void LoadAssets();
  // Centres the main window on its screen, keeping it inside the screen.
  void CenterWindow();

  // Builds the frame for the current state (and the slide step) and returns it.
  const TZImage& ComposeFrame();
  const BKInstallerAssets& GetAssets() const { return m_assets; }
  SDL_Window* GetWindow() const { return m_window.load(); }
  // The stand-in windows while shown, else null (tests find them here).
  SDL_Window* GetTrayWindow() const { return m_trayWindow; }
  SDL_Window* GetBalloonWindow() const { return m_balloonWindow; }
  // The icon docked in the system tray: its X window, or 0 (none docked: the stand-in, or none).
  unsigned long GetDockedTrayIcon() const;
  // Where the notification-area icon (docked or stand-in) is on the screen; false when none shows.
  bool GetTrayIconRect(int& outX, int& outY, int& outWidth, int& outHeight) const;
  SDL_Window* GetTrayTipWindow() const { return m_tipWindow; }
  // Paints counted since creation.
  uint64_t GetPaintCount() const { return m_paintCount.load(); }

  // The desktop's scale (BKInstallerScale.h) from the X resources of $DISPLAY and GDK_SCALE.
  static int32_t ReadDesktopScale();
  // The window's scale, read when the window is created (100 before); the window is
  // kFrameWidth x kFrameHeight scaled, and its pictures, regions, boxes and focus ring scale with it.
  int32_t GetScale() const { return m_scale; }
  // The side of the notification-area icon in pixels, at the window's scale.
  int TrayIconSize() const { return Scaled(kBKTrayIconSize); }

  // Makes every message box of the process the installer's own: in the window while one exists,
  // else a small window centred on the screen; without a display, standard error. Call once at
  // the start of the program.
  static void UseOwnMessageBoxes();
  // The boxes open in the window, and the top one's buttons in window coordinates (tests).
  int GetOpenBoxCount() const;
  bool GetBoxButton(int inIndex, int& outX, int& outY, int& outW, int& outH) const;
  bool GetBoxPanel(int& outX, int& outY, int& outW, int& outH) const;
  // The region the keyboard focus is on, or -1.
  int32_t GetFocusedRegion() const { return m_focusId; }

  // IBKInstallerUIPlatform
  bool WindowExists() override;
  void ShowMainWindow() override;
  void HideMainWindow() override;
  void BringToFront() override;
  void AddTrayIcon(const BKTrayIconData& inIcon) override;
  void DeleteTrayIcon(const BKTrayIconData& inIcon) override;
  void* GetMessageBoxOwner() override;
  void OpenURL(const TZString& inUrl) override;
  void PostQuitMessage() override;
  void PumpUntil(const std::function<bool()>& inDone) override;
  void StartRepaintTimer() override;
  void StopRepaintTimer() override;

 private:
  enum Command : int32_t {
    kCommandShow = 1,
    kCommandHide,
    kCommandFront,
    kCommandAddTray,
    kCommandDeleteTray,
    kCommandQuit,
    kCommandRepaint,
  };
  // Shows a box in the window and waits for its answer (any thread; the box list's lock is held
  // on entry and released inside).
  bool PresentInWindow(const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer,
                       std::unique_lock<std::mutex>& ioLock);
  // The top box, with its view made (main thread), or null.
  XBKOpenBox* TopBox();
  // Gives the answers of boxes whose views were answered to their askers.
  void CollectAnswers();
  // Answers every open box as Escape would.
  void DismissBoxes();
  // A loop runs (boxes of other threads wait for it), or ended on the quit message (they are
  // answered as Escape would at once).
  void OpenBoxes(bool inOpen);
  bool HandleBoxEvent(const SDL_Event& inEvent);
  bool OnMainThread() const;
  void Post(Command inCommand);
  void RunCommand(int32_t inCommand);
  // One event; returns false when it was the quit message.
  bool HandleEvent(const SDL_Event& inEvent);
  // Waits up to inTimeoutMs for one event and handles it; false on the quit message.
  bool PumpOnce(int inTimeoutMs);
  void RunModalPump(const std::function<bool()>& inAnswered);
  void Paint();
  void OnMouseMove(int32_t inX, int32_t inY);
  void OnMouseDown(int32_t inX, int32_t inY);
  void OnMouseUp(int32_t inX, int32_t inY);
  // Whether window point inX, inY is on the region (design coordinates scaled to the window).
  bool Hits(const TZHitRegion& inRegion, int32_t inX, int32_t inY) const;
  int32_t Scaled(int32_t inValue) const;
  // During a drag: puts the window where the pointer on the screen now holds the press point.
  void FollowPointer();
  // The regions' hover and pressed looks end (the pointer is no longer over the window).
  void ClearPointerLooks();
  void OnKey(int32_t inKey, bool inShift);
  // The ids of this screen's controls in focus order; clears the focus on a new screen.
  std::vector<int32_t> FocusOrder();
  void DrawFocusRing(TZImage& ioFrame);
  static void OnRepaintTimer(uint32_t inTimerId, void* inContext);
  void ShowTrayStandIn();
  void HideTrayStandIn();
  // The icon as a window of its own at the screen's corner (no tray runs, or its manager ended).
  void ShowStandInIcon();
  void OnDockedIconEvent(int inEvent);
  void ShowBalloon();
  // Puts the balloon by the icon, wherever the icon is.
  void PlaceBalloon();
  // Where an inWidth x inHeight balloon goes: by the icon, or at the stand-in's corner while the
  // icon is not on the screen.
  SDL_Point BalloonPlace(int inWidth, int inHeight) const;
  void ShowTrayTip();
  void HideTrayTip();
  void PaintTrayIcon();
  void PaintBalloon();

  BKInstallerUICore& m_core;
  int32_t m_scale = kBKScale100;
  BKInstallerAssets m_assets;
  TZImage m_frame;
  std::atomic<SDL_Window*> m_window{nullptr};
  std::thread::id m_mainThread;
  bool m_videoStarted = false;
  bool m_ttfStarted = false;
  std::atomic<uint32_t> m_repaintTimerId{0};
  bool m_repaintPending = false;
  std::atomic<bool> m_quitPosted{false};
  std::atomic<bool> m_visible{false};
  std::atomic<uint64_t> m_paintCount{0};
  uint32_t m_commandEventType = 0;

  // The keyboard focus: a region id, or -1; it belongs to the screen of m_focusState.
  std::atomic<int32_t> m_focusId{-1};
  int32_t m_focusState = -1;

  // The drag state: the press point in the window, which stays under the pointer.
  bool m_dragging = false;
  int32_t m_dragX = 0;
  int32_t m_dragY = 0;

  // The notification-area stand-in.
  SDL_Window* m_trayWindow = nullptr;
  SDL_Window* m_balloonWindow = nullptr;
  uint64_t m_balloonEndTicks = 0;
  // The balloon waits for the tray to show the docked icon.
  bool m_balloonPending = false;
  // The icon in the system tray, and when it must be on screen lest the stand-in take over.
  std::unique_ptr<XBKDockedTrayIcon> m_dockedIcon;
  uint64_t m_dockDeadlineTicks = 0;
  // The tip shown while the pointer rests on the icon, and when it is due (0: not due).
  SDL_Window* m_tipWindow = nullptr;
  uint64_t m_tipDueTicks = 0;
  TZImage m_trayImage;
  TZImage m_windowIcon;
  _TTF_Font* m_font = nullptr;
  _TTF_Font* m_boldFont = nullptr;

  // The message boxes open in the window, bottom to top (under the box list's lock).
  std::vector<std::shared_ptr<XBKOpenBox>> m_boxes;
  bool m_boxesClosed = false;
  _TTF_Font* m_boxCaptionFont = nullptr;
  _TTF_Font* m_boxTextFont = nullptr;
};
