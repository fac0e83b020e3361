// The installer window on a real X server (Xvfb) with a real window manager (jwm), driven by real
// input (xdotool): placement and pixels, the Install click, dragging, the close request and the
// cancel confirmation answered by keys, the surveys, and the notification-area stand-in.
// Screenshots of each screen are kept under <build>/gui-artefacts/.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../support/ChildProcess.h"
#include "../support/XvfbDisplay.h"
#include "GoldenImage.h"
#include "WaitFor.h"
#include "WindowDriver.h"
#include "XCloseRequest.h"
#include "platform/TZLogger.h"
#include "ui/BKInstallerErrors.h"
#include "ui/BKInstallerScreens.h"
#include "ui/BKInstallerUICore.h"
#include "ui/XBKInstallerUICore.h"

namespace {

using tztest::Shell;
using tztest::SpawnQuiet;
using tztest::StopChild;

using namespace std::chrono_literals;
using tztest::WaitFor;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// One X server and window manager for the test process.
class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_xvfb = std::make_unique<tztest::XvfbDisplay>(std::to_string(kScreenWidth) + "x" +
                                                   std::to_string(kScreenHeight));
    ASSERT_TRUE(m_xvfb->Ready()) << "no Xvfb could start";
    setenv("DISPLAY", m_xvfb->Name().c_str(), 1);
    // jwm as configured by the system, but without a system tray: the icon takes its stand-in.
    const std::string jwmConfig =
        std::string(TZ_BINARY_DIR) + "/test-tmp/window-gui-jwmrc-" + std::to_string(getpid());
    ASSERT_TRUE(tztest::WriteJwmConfigWithoutDock(jwmConfig));
    m_wm = SpawnQuiet({"jwm", "-f", jwmConfig});
    // The window manager owns the root window once its check window is set.
    WaitFor([] {
      return Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    });
  }
  void TearDown() override {
    StopChild(m_wm);
    m_xvfb.reset();
  }

 private:
  std::unique_ptr<tztest::XvfbDisplay> m_xvfb;
  pid_t m_wm = -1;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new XServerEnvironment);

std::string ArtefactPath(const std::string& inName) {
  const std::string folder = std::string(TZ_BINARY_DIR) + "/gui-artefacts";
  mkdir(folder.c_str(), 0755);
  return folder + "/" + inName + ".png";
}

// A screenshot of the whole screen, also kept as an artefact.
TZImage Screenshot(const std::string& inName) {
  const std::string path = ArtefactPath(inName);
  Shell("import -window root png:" + path + " 2>/dev/null");
  TZImage image;
  EXPECT_TRUE(ReadPngFile(path, image)) << path;
  return image;
}

// Differences between the screen at inLeft, inTop and the frame in the frame's rectangle.
size_t CountDifferences(const TZImage& inScreen, int inLeft, int inTop, const TZImage& inFrame, int inX,
                        int inY, int inW, int inH) {
  size_t count = 0;
  for (int y = inY; y < inY + inH; ++y) {
    const uint8_t* frame = inFrame.Row(y) + inX * 4;
    const uint8_t* screen = inScreen.Row(inTop + y) + (inLeft + inX) * 4;
    for (int x = 0; x < inW * 4; x += 4)
      if (frame[x] != screen[x] || frame[x + 1] != screen[x + 1] || frame[x + 2] != screen[x + 2]) ++count;
  }
  return count;
}

// Whether the screen's pixel at inX, inY has the colour of a box's panel.
bool ShowsPanelColour(const TZImage& inScreen, int inX, int inY) {
  const uint8_t* pixel = inScreen.Row(inY) + inX * 4;
  return pixel[2] == 25 && pixel[1] == 43 && pixel[0] == 79;
}

// The X id of the installer's main window, or an empty text.
std::string MainWindowId() {
  const std::string tree = Shell("xwininfo -root -tree 2>/dev/null");
  const size_t at = tree.find("(\"MorlixInstallerWindowClass\"");
  if (at == std::string::npos) return std::string();
  const size_t lineStart = tree.rfind('\n', at) + 1;
  const size_t idStart = tree.find("0x", lineStart);
  return idStart < at ? tree.substr(idStart, tree.find(' ', idStart) - idStart) : std::string();
}

void Xdo(const std::string& inArguments) { Shell("xdotool " + inArguments + " 2>/dev/null"); }

class WindowGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZLogger::Instance().m_enabled = false;
    XBKInstallerUICore::UseOwnMessageBoxes();
    m_core = std::make_unique<BKInstallerUICore>(nullptr, nullptr, TZString(), 1);
    m_window = std::make_unique<XBKInstallerUICore>(*m_core);
    ASSERT_EQ(m_window->CreateMainWindow(), 0);
    PumpUntil([this] { return m_window->GetPaintCount() >= 2; });
  }
  void TearDown() override {
    m_window.reset();
    m_core.reset();
    TZSetMessageBoxPresenter(nullptr);
  }

  // Runs the window's loop on this thread while inScript runs on another, until the script has
  // ended and inDone holds (or 15 s passed).
  void Drive(
      const std::function<void()>& inScript, const std::function<bool()>& inDone = [] { return true; }) {
    uitest::DriveWindow(*m_window, inScript, inDone, 15000ms);
  }
  void PumpUntil(const std::function<bool()>& inDone) {
    Drive([] {}, inDone);
  }
  void Settle() { PumpFor(300ms); }
  void PumpFor(std::chrono::milliseconds inTime) {
    Drive([inTime] { std::this_thread::sleep_for(inTime); });
  }
  // Screenshots (kept as the artefact inName) while the window's loop runs, until one shows what
  // inShows looks for or 5 s passed; the last one. What the loop draws reaches the screen a moment
  // later, so a test that compares pixels waits for them instead of a fixed time.
  TZImage ScreenshotShowing(const std::string& inName, const std::function<bool(const TZImage&)>& inShows) {
    TZImage screen;
    Drive([&] {
      WaitFor(
          [&] {
            screen = Screenshot(inName);
            return !screen.IsEmpty() && inShows(screen);
          },
          5000ms);
    });
    return screen;
  }

  void WindowPosition(int& outX, int& outY) { SDL_GetWindowPosition(m_window->GetWindow(), &outX, &outY); }
  // Moves the pointer to window point inX, inY (a warp, then a one-pixel move that SDL notices).
  void PointAt(int inX, int inY) {
    int left = 0;
    int top = 0;
    WindowPosition(left, top);
    Xdo("mousemove " + std::to_string(left + inX - 1) + " " + std::to_string(top + inY - 1));
    Xdo("mousemove_relative 1 1");
  }
  void ClickAt(int inX, int inY) {
    PointAt(inX, inY);
    std::this_thread::sleep_for(100ms);
    Xdo("click 1");
  }
  // The service thread starts a download, which sends the window to the stand-in; a click there
  // brings it back.
  void StartDownloadAndRestoreFromTray() {
    std::thread service([this] {
      m_core->OnInstallBegin();
      m_core->OnHandshakeBegin();
      m_core->OnDownloadBegin();
    });
    service.join();
    PumpUntil([this] { return m_window->GetTrayWindow() != nullptr; });
    RestoreFromTray();
    ASSERT_FALSE(m_core->GetTray().IsInTray());
  }
  // Clicks the notification-area stand-in's icon until the window is back.
  void RestoreFromTray() {
    int trayX = 0;
    int trayY = 0;
    ASSERT_NE(m_window->GetTrayWindow(), nullptr);
    SDL_GetWindowPosition(m_window->GetTrayWindow(), &trayX, &trayY);
    Drive(
        [&] {
          Xdo("mousemove " + std::to_string(trayX + 10) + " " + std::to_string(trayY + 10));
          Xdo("mousemove_relative 1 1");
          std::this_thread::sleep_for(150ms);
          Xdo("click 1");
        },
        [this] { return !m_core->GetTray().IsInTray(); });
    PumpFor(300ms);
  }
  // Presses inKey on the focused main window until a box appears (a key pressed before the
  // window manager has moved the focus is lost); true when one did.
  bool KeyUntilBox(const std::string& inKey, int inAttempts = 4) {
    for (int attempt = 0; attempt < inAttempts; ++attempt) {
      PointAt(120, 300);  // a point outside every region: the click only focuses the window
      Xdo("click 1");
      const std::string id = MainWindowId();
      // Active for the window manager (its Alt+F4 acts on the active window) and focused.
      if (!id.empty()) Xdo("windowactivate --sync " + id + " windowfocus --sync " + id);
      std::this_thread::sleep_for(150ms);
      Xdo("key " + inKey);
      if (WaitFor([this] { return CountBoxes() == 1; }, 1500ms)) return true;
    }
    return false;
  }
  void PressEscape() { KeyUntilBox("Escape"); }
  // Gives the main window the focus, as KeyUntilBox does, and presses Tab until the keyboard focus
  // is on a control (a key pressed before the window manager has moved the focus is lost): the
  // first control of the screen, as Tab from no focus goes there.
  void KeyUntilFocused() {
    for (int attempt = 0; attempt < 4; ++attempt) {
      PointAt(120, 300);
      Xdo("click 1");
      const std::string id = MainWindowId();
      if (!id.empty()) Xdo("windowactivate --sync " + id + " windowfocus --sync " + id);
      std::this_thread::sleep_for(150ms);
      Xdo("key Tab");
      if (WaitFor([this] { return m_window->GetFocusedRegion() >= 0; }, 1000ms)) return;
    }
  }
  bool WaitForBox() {
    return WaitFor([this] { return CountBoxes() == 1; });
  }
  // The boxes open in the window (drawn inside it).
  int CountBoxes() { return m_window->GetOpenBoxCount(); }
  // Presses inKey in the open box, giving the window the focus first; tries again while the box
  // stays (a key can arrive before the window manager has moved the focus). When no key answers
  // it, the test fails.
  void AnswerBox(const std::string& inKey) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (CountBoxes() == 0) return;
      const std::string id = MainWindowId();
      if (!id.empty()) Xdo("windowactivate --sync " + id + " windowfocus --sync " + id);
      Xdo("key " + inKey);
      if (WaitFor([this] { return CountBoxes() == 0; }, 1000ms)) return;
    }
    ADD_FAILURE() << inKey << " did not answer the box";
  }
  // Clicks button inIndex of the open box (from the left: Yes of Yes and No).
  void ClickBoxButton(int inIndex) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      int x = 0, y = 0, w = 0, h = 0;
      if (CountBoxes() == 0) return;
      if (!m_window->GetBoxButton(inIndex, x, y, w, h)) {
        std::this_thread::sleep_for(100ms);
        continue;
      }
      ClickAt(x + w / 2, y + h / 2);
      if (WaitFor([this] { return CountBoxes() == 0; }, 1000ms)) return;
    }
    ADD_FAILURE() << "the click did not answer the box";
  }
  void ClickYes() { ClickBoxButton(0); }
  // A screenshot (kept as the artefact inName) once the screen shows the open box's panel (its
  // colour just inside the panel's left edge), or after 5 s; called by a script while the loop runs.
  TZImage ScreenshotOfTheBox(const std::string& inName) {
    TZImage screen;
    WaitFor(
        [&] {
          screen = Screenshot(inName);
          int x = 0, y = 0, w = 0, h = 0;
          int left = 0;
          int top = 0;
          WindowPosition(left, top);
          return m_window->GetBoxPanel(x, y, w, h) && !screen.IsEmpty() &&
                 ShowsPanelColour(screen, left + x + 6, top + y + h / 2);
        },
        5000ms);
    return screen;
  }

  std::unique_ptr<BKInstallerUICore> m_core;
  std::unique_ptr<XBKInstallerUICore> m_window;
};

TEST_F(WindowGuiTest, WelcomeAppearsCentredAndShowsTheComposedFrame) {
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  EXPECT_EQ(left, (kScreenWidth - kFrameWidth) / 2);
  EXPECT_EQ(top, (kScreenHeight - kFrameHeight) / 2);
  const std::string tree = Shell("xwininfo -root -tree");
  EXPECT_NE(
      tree.find(
          "\"Tarsel Morlix\": (\"MorlixInstallerWindowClass\" \"MorlixInstallerWindowClass\")  868x592"),
      std::string::npos)
      << tree;
  EXPECT_EQ(m_core->GetState(), kStateWaitingForInstall);
  const TZImage& frame = m_window->ComposeFrame();
  // The brand, the Install button, the licence line, the close button and the whole window.
  const struct {
    int m_x, m_y, m_w, m_h;
  } regions[] = {
      {0, 0, 200, 50}, {365, 393, 138, 35}, {230, 450, 330, 20}, {845, 5, 14, 14}, {0, 0, 868, 592}};
  const TZImage screen = ScreenshotShowing("welcome", [&](const TZImage& inScreen) {
    return CountDifferences(inScreen, left, top, frame, 0, 0, frame.m_width, frame.m_height) == 0;
  });
  ASSERT_EQ(screen.m_width, kScreenWidth);
  for (const auto& r : regions)
    EXPECT_EQ(CountDifferences(screen, left, top, frame, r.m_x, r.m_y, r.m_w, r.m_h), 0u)
        << r.m_x << "," << r.m_y << " " << r.m_w << "x" << r.m_h;
}

// SDL wakes the waiting main thread with a message to one of its windows; when that window (the
// icon's, say) has just been destroyed, the server's BadWindow answer must not end the installer
// (Xlib's default handler would exit here).
TEST_F(WindowGuiTest, MessageToAWindowJustDestroyedDoesNotEndTheProcess) {
  SDL_Window* gone = SDL_CreateWindow("gone", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
  ASSERT_NE(gone, nullptr);
  const unsigned long id = XWindowId(gone);
  ASSERT_NE(id, 0u);
  SDL_DestroyWindow(gone);
  SendMessageAndWait(id);
  // The window still runs: it follows the pointer onto the Install button.
  Drive([&] { PointAt(434, 410); }, [this] { return m_core->GetRegion(kRegionInstall).m_hover.load(); });
  EXPECT_TRUE(m_core->GetRegion(kRegionInstall).m_hover.load());
}

// SDL puts back the X error handler it found when its video ends, and a lost wake-up's error can
// arrive that late (as SDL closes its connections at the end of the run): the rule must outlive
// the window layer. Xlib's own handler would end the test program here.
TEST_F(WindowGuiTest, MessageToADestroyedWindowAfterTheWindowLayerEndedDoesNotEndTheProcess) {
  SDL_Window* gone = SDL_CreateWindow("gone", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
  ASSERT_NE(gone, nullptr);
  const unsigned long id = XWindowId(gone);
  ASSERT_NE(id, 0u);
  SDL_DestroyWindow(gone);
  m_window.reset();
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL's video still runs";
  SendMessageAndWait(id);
  // Still here: the window layer can start again.
  m_window = std::make_unique<XBKInstallerUICore>(*m_core);
  EXPECT_EQ(m_window->CreateMainWindow(), 0);
}

TEST_F(WindowGuiTest, RealClickOnInstallEndsTheFirstLoop) {
  std::thread script([this] {
    ClickAt(434, 410);
    // Nothing else ends the loop: if the click is lost, end it after a while and fail below.
    if (!WaitFor([this] { return !m_core->WaitingForInstallFlag().load(); })) m_window->PostQuitMessage();
  });
  m_window->PumpMessages(m_core->WaitingForInstallFlag());
  const bool clicked = !m_core->WaitingForInstallFlag().load();
  script.join();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(m_core->GetState(), kStateWaitingForInstall) << "the click itself changes no state";
}

TEST_F(WindowGuiTest, EnterOnTheWelcomeScreenIsTheInstallClick) {
  std::thread script([this] {
    PointAt(120, 300);
    Xdo("click 1");
    std::this_thread::sleep_for(150ms);
    Xdo("key Return");
    if (!WaitFor([this] { return !m_core->WaitingForInstallFlag().load(); })) m_window->PostQuitMessage();
  });
  m_window->PumpMessages(m_core->WaitingForInstallFlag());
  const bool clicked = !m_core->WaitingForInstallFlag().load();
  script.join();
  EXPECT_TRUE(clicked);
}

// A drag by the background: the press point stays under the pointer, also when the moves are equal
// and come back to back (each leaves the pointer on the same window point as the one before).
TEST_F(WindowGuiTest, DragByTheBackgroundMovesTheWindow) {
  const struct {
    const char* m_name;
    int m_moves;
    int m_dx;
    int m_dy;
    std::chrono::milliseconds m_pause;
  } cases[] = {
      {"paused moves up and left", 6, -10, -5, 40ms},
      {"five equal moves at once", 5, 4, 2, 0ms},
      {"five equal moves, short pauses", 5, 7, 3, 5ms},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.m_name);
    int left = 0;
    int top = 0;
    WindowPosition(left, top);
    const auto moved = [&] {
      int x = 0;
      int y = 0;
      WindowPosition(x, y);
      return x == left + row.m_moves * row.m_dx && y == top + row.m_moves * row.m_dy;
    };
    Drive(
        [&] {
          PointAt(150, 300);
          Xdo("mousedown 1");
          std::this_thread::sleep_for(100ms);
          const std::string move =
              "mousemove_relative -- " + std::to_string(row.m_dx) + " " + std::to_string(row.m_dy) + " ";
          if (row.m_pause == 0ms) {
            std::string all;
            for (int i = 0; i < row.m_moves; ++i) all += move;
            Xdo(all);
          } else {
            for (int i = 0; i < row.m_moves; ++i) {
              Xdo(move);
              std::this_thread::sleep_for(row.m_pause);
            }
          }
          std::this_thread::sleep_for(100ms);
          Xdo("mouseup 1");
        },
        moved);
    int newLeft = 0;
    int newTop = 0;
    WindowPosition(newLeft, newTop);
    EXPECT_EQ(newLeft, left + row.m_moves * row.m_dx);
    EXPECT_EQ(newTop, top + row.m_moves * row.m_dy);
    EXPECT_TRUE(m_core->WaitingForInstallFlag().load()) << "a drag is no click";
    // The X server agrees.
    const std::string tree = Shell("xwininfo -root -tree");
    EXPECT_NE(tree.find("868x592+" + std::to_string(newLeft) + "+" + std::to_string(newTop)),
              std::string::npos);
  }
}

// The window is never on the screen without its frame: a window that is shown again shows the
// current frame at once, before its loop has painted anything.
TEST_F(WindowGuiTest, AShownWindowHasItsFrameBeforeTheLoopPaints) {
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  const TZImage frame = m_window->ComposeFrame();
  m_window->HideMainWindow();
  // The desktop behind the window is drawn again.
  ScreenshotShowing("hidden_before_show", [&](const TZImage& inScreen) {
    return CountDifferences(inScreen, left, top, frame, 0, 0, frame.m_width, frame.m_height) > 0;
  });
  const uint64_t paints = m_window->GetPaintCount();
  m_window->ShowMainWindow();  // returns once the window is mapped; nothing is pumped after it
  const TZImage screen = Screenshot("shown_before_paint");
  EXPECT_EQ(m_window->GetPaintCount(), paints) << "the loop painted: the check proves nothing";
  EXPECT_EQ(CountDifferences(screen, left, top, frame, 0, 0, frame.m_width, frame.m_height), 0u);
}

TEST_F(WindowGuiTest, EscapeShowsTheDimmedConfirmationAndEnterAnswersNo) {
  TZImage screen;
  bool boxShown = false;
  Drive(
      [&] {
        PressEscape();
        boxShown = WaitForBox();
        // The box's panel and the dimmed frame behind it reach the screen in one paint.
        screen = ScreenshotOfTheBox("welcome_cancel_box");
        AnswerBox("Return");
      },
      [this] { return CountBoxes() == 0; });
  ASSERT_TRUE(boxShown);
  EXPECT_EQ(m_core->GetState(), kStateWaitingForInstall) << "Enter is No";
  EXPECT_FALSE(m_core->IsModal());
  // While the box was open the window showed the dimmed welcome frame.
  BKFrameInputs inputs;
  inputs.m_state = kStateWaitingForInstall;
  inputs.m_modal = true;
  TZImage dimmed;
  ComposeFrame(m_window->GetAssets(), inputs, dimmed);
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  EXPECT_EQ(CountDifferences(screen, left, top, dimmed, 0, 0, 300, 200), 0u);
}

TEST_F(WindowGuiTest, CloseRequestShowsTheConfirmationAndEscapeAnswersNo) {
  bool boxShown = false;
  Drive(
      [&] {
        // Alt+F4 through the window manager; when the key is lost under load, the message it
        // would have sent.
        boxShown = KeyUntilBox("alt+F4", 1);
        if (!boxShown) {
          SendCloseRequest(MainWindowId());
          boxShown = WaitForBox();
        }
        std::this_thread::sleep_for(300ms);
        AnswerBox("Escape");
      },
      [this] { return CountBoxes() == 0; });
  ASSERT_TRUE(boxShown);
  EXPECT_EQ(m_core->GetState(), kStateWaitingForInstall);
  EXPECT_NE(Shell("xwininfo -root -tree").find("MorlixInstallerWindowClass"), std::string::npos)
      << "not destroyed";
}

TEST_F(WindowGuiTest, YesOnTheWelcomeScreenShowsTheShortSurveyAndItsFirstRowReturns) {
  Drive(
      [&] {
        PressEscape();
        ASSERT_TRUE(WaitForBox());
        ClickYes();
      },
      [this] { return m_core->GetState() == kStateSurveyShort; });
  ASSERT_EQ(m_core->GetState(), kStateSurveyShort);
  Drive([&] { PointAt(400, 340); },  // row 2 of the short survey (326..356): hovered
        [this] { return m_core->GetRegion(13).m_hover.load(); });
  EXPECT_TRUE(m_core->GetRegion(13).m_hover.load());
  Settle();  // an artefact only: the hovered row drawn
  Screenshot("survey_short");
  Drive([&] { ClickAt(400, 240); }, [this] { return m_core->GetState() == kStateWaitingForInstall; });
  EXPECT_EQ(m_core->GetState(), kStateWaitingForInstall);
}

TEST_F(WindowGuiTest, InstallingHidesToTheStandInWhoseClickRestoresTheWindow) {
  // The service's first reports, on a thread of their own as the service would make them.
  std::thread service([this] { m_core->OnInstallBegin(); });
  service.join();
  PumpUntil([this] { return m_window->GetTrayWindow() != nullptr; });
  ASSERT_NE(m_window->GetTrayWindow(), nullptr);
  EXPECT_NE(m_window->GetBalloonWindow(), nullptr);
  EXPECT_FALSE(SDL_GetWindowFlags(m_window->GetWindow()) & SDL_WINDOW_SHOWN);
  Settle();
  Screenshot("tray_balloon");
  int trayX = 0;
  int trayY = 0;
  SDL_GetWindowPosition(m_window->GetTrayWindow(), &trayX, &trayY);
  EXPECT_GT(trayX, kScreenWidth - 100);
  EXPECT_GT(trayY, kScreenHeight - 100);
  RestoreFromTray();
  EXPECT_FALSE(m_core->GetTray().IsInTray());
  EXPECT_EQ(m_window->GetTrayWindow(), nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(m_window->GetWindow()) & SDL_WINDOW_SHOWN);

  // Downloading at 45 %: the window shows the fill.
  std::thread reports([this] {
    m_core->OnHandshakeBegin();
    m_core->OnDownloadBegin();
    m_core->OnDownloadProgress(45);
  });
  reports.join();
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  const TZImage& frame = m_window->ComposeFrame();
  // The bar's fill (no stripes at 45 %) and the label are on the screen as composed.
  const TZImage screen = ScreenshotShowing("installing_45", [&](const TZImage& inScreen) {
    return CountDifferences(inScreen, left, top, frame, 285, 58, 297, 48) == 0;
  });
  EXPECT_EQ(CountDifferences(screen, left, top, frame, 285, 58, 297, 48), 0u);

  // Cancel, Yes: the long survey.
  Drive(
      [&] {
        ClickAt(603, 64);
        ASSERT_TRUE(WaitForBox());
        ScreenshotOfTheBox("installing_cancel_box");
        ClickYes();
      },
      [this] { return m_core->GetState() == kStateSurvey; });
  ASSERT_EQ(m_core->GetState(), kStateSurvey);
  Drive([&] { PointAt(400, 290); },
        [this] {
          for (int region = kRegionFirstSurveyRow; region <= kRegionLastSurveyRow; ++region)
            if (m_core->GetRegion(region).m_hover.load()) return true;
          return false;
        });
  Settle();  // an artefact only: the hovered row drawn
  Screenshot("survey_long");
  // The first row returns to the download.
  Drive([&] { ClickAt(400, 240); }, [this] { return m_core->GetState() == kStateDownloadInProgress; });
  EXPECT_EQ(m_core->GetState(), kStateDownloadInProgress);
}

// The minimise button hides the window while the pointer is on it; the window that comes back
// from the stand-in shows the button plain, as the pointer is elsewhere.
TEST_F(WindowGuiTest, MinimiseButtonIsPlainAfterARestoreFromTheStandIn) {
  ASSERT_NO_FATAL_FAILURE(StartDownloadAndRestoreFromTray());
  Drive([&] { ClickAt(852, 12); }, [this] { return m_core->GetTray().IsInTray(); });
  ASSERT_TRUE(m_core->GetTray().IsInTray()) << "the minimise click did not hide the window";
  RestoreFromTray();
  ASSERT_FALSE(m_core->GetTray().IsInTray());
  EXPECT_FALSE(m_core->GetRegion(kRegionTopRight).m_hover.load());
  EXPECT_FALSE(m_core->GetRegion(kRegionTopRight).m_pressed.load());
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  // The frame as composed now, with the core's marks (none), is what the screen shows.
  const TZImage& plain = m_window->ComposeFrame();
  const TZImage screen = ScreenshotShowing("restored_after_minimise", [&](const TZImage& inScreen) {
    return CountDifferences(inScreen, left, top, plain, 840, 0, 28, 24) == 0;
  });
  EXPECT_EQ(CountDifferences(screen, left, top, plain, 840, 0, 28, 24), 0u) << "the button looks hovered";
}

// The service thread's error boxes are drawn inside the window, centred on it wherever the window
// is, over the dimmed frame, their texts wrapped inside the panel; keys and clicks answer them.
TEST_F(WindowGuiTest, ErrorBoxesAreDrawnInTheWindowAndAnsweredByKeysAndClicks) {
  const struct {
    int32_t m_code;
    int m_left;
    int m_top;
    const char* m_keys;  // or null: a click on button m_click
    int m_click;
    bool m_retry;
  } cases[] = {
      {kSetupExitNotEnoughDiskSpace, 40, 60, "Return", -1, true},  // the longest text
      {kBKErrorNoConnection, 380, 180, "Escape", -1, false},
      {kBKErrorNoConnection, 300, 120, "Tab Return", -1, false},  // Tab to Cancel
      {kBKErrorDownloadFailed, 100, 150, nullptr, 0, true},
      {kBKErrorDownloadFailed, 100, 150, nullptr, 1, false},
      {kBKErrorExtractionFailed, 200, 100, nullptr, 0, false},  // OK alone
      {kBKErrorExtractionFailed, 200, 100, "space", -1, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("code " + std::to_string(row.m_code) + " " + (row.m_keys ? row.m_keys : "click") + " " +
                 std::to_string(row.m_click));
    SDL_SetWindowPosition(m_window->GetWindow(), row.m_left, row.m_top);
    Settle();
    std::atomic<bool> answered{false};
    std::thread service([&] {
      m_core->OnInstallError(row.m_code);
      answered = true;
    });
    TZImage screen;
    int x = 0, y = 0, w = 0, h = 0;
    bool panel = false;
    Drive(
        [&] {
          if (!WaitForBox()) return;
          screen = ScreenshotOfTheBox("error_box_" + std::to_string(row.m_code));
          panel = m_window->GetBoxPanel(x, y, w, h);
          if (row.m_keys)
            AnswerBox(row.m_keys);
          else
            ClickBoxButton(row.m_click);
        },
        [&] { return answered.load(); });
    if (!answered.load()) m_window->PostQuitMessage();  // the loop's end answers the box
    Drive([] {}, [&] { return answered.load(); });
    service.join();
    ASSERT_TRUE(panel) << "no box in the window";
    EXPECT_EQ(m_core->IsRetryChosen(), row.m_retry);
    // Centred on the window, 420 pixels wide (long texts wrap rather than widen the panel past the
    // window's slides), with room around it.
    EXPECT_NEAR(x + w / 2, kFrameWidth / 2, 1);
    EXPECT_NEAR(y + h / 2, kFrameHeight / 2, 1);
    EXPECT_EQ(w, 420);
    EXPECT_LT(h, kFrameHeight - 100);
    // On the screen where the window is: the panel's colour inside its edge, the dimmed frame just
    // outside it.
    int left = 0;
    int top = 0;
    WindowPosition(left, top);
    EXPECT_EQ(left, row.m_left);
    ASSERT_FALSE(screen.IsEmpty());
    const uint8_t* inside = screen.Row(top + y + h / 2) + (left + x + 6) * 4;
    EXPECT_EQ(inside[2], 25);
    EXPECT_EQ(inside[1], 43);
    EXPECT_EQ(inside[0], 79);
    EXPECT_FALSE(ShowsPanelColour(screen, left + x - 4, top + y + h / 2));
    // The window comes back for the next row: an answer without Retry hides it (queued by the
    // service thread, so taken by the loop first).
    Settle();
    m_window->ShowMainWindow();
    Settle();
  }
}

// The whole way through from the keyboard alone: Tab and Shift+Tab move a visible ring through the
// welcome screen's controls and Enter installs; while installing, Tab reaches Cancel, Enter opens
// the confirmation and Tab, Enter answers Yes; in the survey the arrows move between the rows and
// Space picks the first, which returns to the download.
TEST_F(WindowGuiTest, KeyboardAloneInstallsCancelsAndAnswersTheSurvey) {
  // The screen's pixel just outside the close button, where its focus ring is drawn.
  const auto RingPixel = [this](const TZImage& inScreen) {
    int left = 0;
    int top = 0;
    WindowPosition(left, top);
    const TZHitRegion& close = m_core->GetRegion(kRegionTopRight);
    return inScreen.Row(top + close.m_top - 4) + (left + close.m_left) * 4;
  };
  const auto ShowsRing = [&](const TZImage& inScreen) {
    if (inScreen.IsEmpty()) return false;
    const uint8_t* ring = RingPixel(inScreen);
    return ring[2] == 118 && ring[1] == 200 && ring[0] == 255;
  };
  std::vector<int32_t> seen;
  TZImage ringed;
  Drive([&] {
    KeyUntilFocused();
    seen.push_back(m_window->GetFocusedRegion());
    for (const char* key : {"Tab", "Tab", "Tab", "shift+Tab"}) {
      // Each of these keys moves the focus: wait for it to leave the control it is on.
      const int32_t before = m_window->GetFocusedRegion();
      Xdo(std::string("key ") + key);
      WaitFor([&] { return m_window->GetFocusedRegion() != before; }, 1000ms);
      seen.push_back(m_window->GetFocusedRegion());
    }
    // Until the ring is on the screen (the link colour just outside the close button), or 5 s.
    WaitFor(
        [&] {
          ringed = Screenshot("welcome_focus_close");
          return ShowsRing(ringed);
        },
        5000ms);
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{kRegionInstall, kRegionLicense, kRegionTopRight, kRegionInstall,
                                        kRegionTopRight}));
  // The ring around the close button is on the screen: the link colour just outside it.
  ASSERT_FALSE(ringed.IsEmpty());
  const uint8_t* ring = RingPixel(ringed);
  EXPECT_EQ(ring[2], 118);
  EXPECT_EQ(ring[1], 200);
  EXPECT_EQ(ring[0], 255);
  Drive([&] { Xdo("key Tab Return"); }, [this] { return !m_core->WaitingForInstallFlag().load(); });
  ASSERT_FALSE(m_core->WaitingForInstallFlag().load()) << "Tab to Install and Enter did not install";

  // Installing: the window back from the stand-in, downloading.
  ASSERT_NO_FATAL_FAILURE(StartDownloadAndRestoreFromTray());
  EXPECT_EQ(m_window->GetFocusedRegion(), -1) << "a new screen starts without a focus";
  Drive(
      [&] {
        KeyUntilFocused();
        seen = {m_window->GetFocusedRegion()};
        Xdo("key Return");
        if (!WaitForBox()) return;
        std::this_thread::sleep_for(300ms);
        AnswerBox("Tab Return");
      },
      [this] { return m_core->GetState() == kStateSurvey; });
  EXPECT_EQ(seen, std::vector<int32_t>{kRegionCancel});
  ASSERT_EQ(m_core->GetState(), kStateSurvey);

  seen.clear();
  Drive(
      [&] {
        for (const char* key : {"Down", "Down", "Down", "Up", "Up", "Up"}) {
          Xdo(std::string("key ") + key);
          std::this_thread::sleep_for(150ms);
          seen.push_back(m_window->GetFocusedRegion());
        }
        Xdo("key space");
      },
      [this] { return m_core->GetState() == kStateDownloadInProgress; });
  EXPECT_EQ(seen,
            (std::vector<int32_t>{kRegionFirstSurveyRow, kRegionFirstSurveyRow + 1, kRegionFirstSurveyRow + 2,
                                  kRegionFirstSurveyRow + 1, kRegionFirstSurveyRow, kRegionFirstSurveyRow}));
  EXPECT_EQ(m_core->GetState(), kStateDownloadInProgress) << "Space on the first row returns to the download";
}

}  // namespace
