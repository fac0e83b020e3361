// XBKInstallerUICore: the window half of the installer's user interface (SDL2 on X11).
//
// It loads the pictures and the certificate bundle from the program's resources, creates one
// borderless 868 x 592 window titled "Tarsel Morlix" (X11 class "MorlixInstallerWindowClass",
// icon resource 155), paints the frame that ComposeFrame builds from the UI core's fields, turns
// mouse and keys into hover, press, click and drag actions of the core, shows the
// notification-area stand-in (an always-on-top icon window with icon 159 at the bottom right of
// the screen, and a balloon beside it for the balloon's time-out), and runs the message loop that
// the program entry drives. It is the window layer (IBKInstallerUIPlatform) of the core.
//
// Input:
//   mouse          move: hover marks, or drags the window; left press on a region: pressed mark,
//                  elsewhere: starts a drag (mouse captured); left release on a pressed region:
//                  the core's click. Clicks are ignored while a box of the core is open.
//   keys           Enter on the welcome screen: the Install click; Escape: the close request.
//   close request  the core's OnCloseRequest (the cancel confirmation, not on a survey).
//   tray icon      a left or right button release: the core's OnTrayIconEvent (514 or 517).
//
// Threads: everything runs on the main thread (the one that calls CreateMainWindow), except the
// IBKInstallerUIPlatform operations, which any thread may call: from another thread they are
// queued as events for the main thread and return at once. While a box of the core is open on the
// main thread, the loop goes on painting (the frame is dimmed) and ignores input.
//
// Failures: CreateMainWindow throws TZBKException (key kTZErrorInternal) after its log line when a
// picture, the certificate bundle, the video system or the window fails (BKInstallerResources.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "ui/BKInstallerScreens.h"
#include "ui/BKInstallerUICore.h"
#include "ui/IBKInstallerUIPlatform.h"
#include "ui/TZImage.h"

struct SDL_Window;
union SDL_Event;
struct _TTF_Font;

constexpr uint32_t kRepaintIntervalMs = 67;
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
  // Paints counted since creation.
  uint64_t GetPaintCount() const { return m_paintCount.load(); }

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
  };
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
  void OnKey(int32_t inKey);
  static void OnRepaintTimer(uint32_t inTimerId, void* inContext);
  void ShowTrayStandIn();
  void HideTrayStandIn();
  void PaintTrayIcon();
  void PaintBalloon();

  BKInstallerUICore& m_core;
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

  // The drag state.
  bool m_dragging = false;
  int32_t m_dragX = 0;
  int32_t m_dragY = 0;

  // The notification-area stand-in.
  SDL_Window* m_trayWindow = nullptr;
  SDL_Window* m_balloonWindow = nullptr;
  uint64_t m_balloonEndTicks = 0;
  TZImage m_trayImage;
  TZImage m_windowIcon;
  _TTF_Font* m_font = nullptr;
  _TTF_Font* m_boldFont = nullptr;
};
