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

#include "../support/XvfbDisplay.h"
#include "GoldenImage.h"
#include "XCloseRequest.h"
#include "platform/TZLogger.h"
#include "ui/BKInstallerScreens.h"
#include "ui/BKInstallerUICore.h"
#include "ui/XBKInstallerUICore.h"

namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

std::string Shell(const std::string& inCommand) {
  std::string output;
  if (FILE* pipe = popen(inCommand.c_str(), "r")) {
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
  }
  return output;
}

pid_t Spawn(const std::vector<std::string>& inArguments) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The server and the window manager end with the test process, also when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<char*> argv;
    for (const std::string& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t inPid) {
  if (inPid <= 0) return;
  kill(inPid, SIGTERM);
  waitpid(inPid, nullptr, 0);
}

// One X server and window manager for the test process.
class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_xvfb = std::make_unique<tztest::XvfbDisplay>(std::to_string(kScreenWidth) + "x" +
                                                   std::to_string(kScreenHeight));
    ASSERT_TRUE(m_xvfb->Ready()) << "no Xvfb could start";
    setenv("DISPLAY", m_xvfb->Name().c_str(), 1);
    m_wm = Spawn({"jwm"});
    // The window manager owns the root window once its check window is set.
    for (int i = 0; i < 100; ++i) {
      if (Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos)
        break;
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    Stop(m_wm);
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

// The X windows named "Tarsel Morlix" without a class: the message boxes.
int CountBoxes() {
  const std::string tree = Shell("xwininfo -root -tree 2>/dev/null");
  int count = 0;
  for (size_t at = tree.find("\"Tarsel Morlix\": ()"); at != std::string::npos;
       at = tree.find("\"Tarsel Morlix\": ()", at + 1))
    ++count;
  return count;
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

// The X id of the first box on the screen, or an empty text.
std::string BoxId() {
  const std::string tree = Shell("xwininfo -root -tree 2>/dev/null");
  const size_t at = tree.find("\"Tarsel Morlix\": ()");
  if (at == std::string::npos) return std::string();
  const size_t lineStart = tree.rfind('\n', at) + 1;
  const size_t idStart = tree.find("0x", lineStart);
  return idStart < at ? tree.substr(idStart, tree.find(' ', idStart) - idStart) : std::string();
}

// Top-left of the first box on the screen, from xwininfo's "+x+y" absolute position.
bool BoxPosition(int& outX, int& outY, int& outW, int& outH) {
  const std::string tree = Shell("xwininfo -root -tree 2>/dev/null");
  const size_t at = tree.find("\"Tarsel Morlix\": ()");
  if (at == std::string::npos) return false;
  const std::string line = tree.substr(at, tree.find('\n', at) - at);
  int relX = 0;
  int relY = 0;
  return std::sscanf(line.c_str(), "\"Tarsel Morlix\": ()  %dx%d+%d+%d  +%d+%d", &outW, &outH, &relX, &relY,
                     &outX, &outY) == 6;
}

template <typename Predicate>
bool WaitFor(Predicate inDone, std::chrono::milliseconds inLimit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + inLimit;
  while (!inDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void Xdo(const std::string& inArguments) { Shell("xdotool " + inArguments + " 2>/dev/null"); }

class WindowGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZLogger::Instance().m_enabled = false;
    m_core = std::make_unique<BKInstallerUICore>(nullptr, nullptr, TZString(), 1);
    m_window = std::make_unique<XBKInstallerUICore>(*m_core);
    ASSERT_EQ(m_window->CreateMainWindow(), 0);
    PumpUntil([this] { return m_window->GetPaintCount() >= 2; });
  }
  void TearDown() override {
    m_window.reset();
    m_core.reset();
  }

  // Runs the window's loop on this thread while inScript runs on another, until the script has
  // ended and inDone holds (or 15 s passed).
  void Drive(
      const std::function<void()>& inScript, const std::function<bool()>& inDone = [] { return true; }) {
    std::atomic<bool> running{true};
    std::atomic<bool> scriptDone{false};
    std::thread script([&] {
      inScript();
      scriptDone = true;
    });
    std::thread watch([&] {
      WaitFor([&] { return scriptDone.load() && inDone(); }, 15000ms);
      running = false;
    });
    while (running.load()) m_window->PumpMessages(running);
    script.join();
    watch.join();
  }
  void PumpUntil(const std::function<bool()>& inDone) {
    Drive([] {}, inDone);
  }
  void Settle() { PumpFor(300ms); }
  void PumpFor(std::chrono::milliseconds inTime) {
    Drive([inTime] { std::this_thread::sleep_for(inTime); });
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
  // Opens the cancel confirmation with Escape on the focused window.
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
      if (WaitFor([] { return CountBoxes() == 1; }, 1500ms)) return true;
    }
    return false;
  }
  void PressEscape() { KeyUntilBox("Escape"); }
  bool WaitForBox() {
    return WaitFor([] { return CountBoxes() == 1; });
  }
  // Presses inKey in the open box, giving the box the focus first; tries again while the box
  // stays (a key can arrive before the window manager has mapped the box). When no key answers
  // it, the box is closed by force so that the test fails instead of waiting for ever.
  void AnswerBox(const std::string& inKey) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::string id = BoxId();
      if (id.empty()) return;
      Xdo("windowfocus --sync " + id);
      Xdo("key " + inKey);
      if (WaitFor([] { return CountBoxes() == 0; }, 1000ms)) return;
    }
    ADD_FAILURE() << inKey << " did not answer the box";
    const std::string id = BoxId();
    if (!id.empty()) Xdo("windowkill " + id);
  }
  // Clicks the box's Yes button (the left one of two).
  void ClickYes() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      int x = 0, y = 0, w = 0, h = 0;
      if (!BoxPosition(x, y, w, h)) return;
      std::this_thread::sleep_for(200ms);
      Xdo("mousemove " + std::to_string(x + w * 38 / 100) + " " + std::to_string(y + h * 73 / 100) +
          " click 1");
      if (WaitFor([] { return CountBoxes() == 0; }, 1000ms)) return;
    }
    ADD_FAILURE() << "the click did not answer the box";
    const std::string id = BoxId();
    if (!id.empty()) Xdo("windowkill " + id);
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
  Settle();
  const TZImage screen = Screenshot("welcome");
  ASSERT_EQ(screen.m_width, kScreenWidth);
  const TZImage& frame = m_window->ComposeFrame();
  // The brand, the Install button, the licence line, the close button and the whole window.
  const struct {
    int m_x, m_y, m_w, m_h;
  } regions[] = {
      {0, 0, 200, 50}, {365, 393, 138, 35}, {230, 450, 330, 20}, {845, 5, 14, 14}, {0, 0, 868, 592}};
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

TEST_F(WindowGuiTest, DragByTheBackgroundMovesTheWindow) {
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  Drive([this] {
    PointAt(150, 300);
    Xdo("mousedown 1");
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 6; ++i) {
      Xdo("mousemove_relative -- -10 -5");
      std::this_thread::sleep_for(40ms);
    }
    Xdo("mouseup 1");
    std::this_thread::sleep_for(300ms);
  });
  int newLeft = 0;
  int newTop = 0;
  WindowPosition(newLeft, newTop);
  EXPECT_EQ(newLeft, left - 60);
  EXPECT_EQ(newTop, top - 30);
  EXPECT_TRUE(m_core->WaitingForInstallFlag().load()) << "a drag is no click";
  // The X server agrees.
  const std::string tree = Shell("xwininfo -root -tree");
  EXPECT_NE(tree.find("868x592+" + std::to_string(newLeft) + "+" + std::to_string(newTop)),
            std::string::npos);
}

TEST_F(WindowGuiTest, EscapeShowsTheDimmedConfirmationAndEnterAnswersNo) {
  TZImage screen;
  bool boxShown = false;
  Drive(
      [&] {
        PressEscape();
        boxShown = WaitForBox();
        std::this_thread::sleep_for(400ms);
        screen = Screenshot("welcome_cancel_box");
        AnswerBox("Return");
      },
      [] { return CountBoxes() == 0; });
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
      [] { return CountBoxes() == 0; });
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
  Drive([&] {
    PointAt(400, 340);  // row 2 of the short survey (326..356): hovered
    std::this_thread::sleep_for(400ms);
    Screenshot("survey_short");
  });
  EXPECT_TRUE(m_core->GetRegion(13).m_hover.load());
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
  Drive(
      [&] {
        Xdo("mousemove " + std::to_string(trayX + 10) + " " + std::to_string(trayY + 10));
        Xdo("mousemove_relative 1 1");
        std::this_thread::sleep_for(150ms);
        Xdo("click 1");
      },
      [this] { return !m_core->GetTray().IsInTray(); });
  PumpFor(300ms);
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
  PumpFor(400ms);
  const TZImage screen = Screenshot("installing_45");
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  const TZImage& frame = m_window->ComposeFrame();
  // The bar's fill (no stripes at 45 %) and the label are on the screen as composed.
  EXPECT_EQ(CountDifferences(screen, left, top, frame, 285, 58, 297, 48), 0u);

  // Cancel, Yes: the long survey.
  Drive(
      [&] {
        ClickAt(603, 64);
        ASSERT_TRUE(WaitForBox());
        std::this_thread::sleep_for(300ms);
        Screenshot("installing_cancel_box");
        ClickYes();
      },
      [this] { return m_core->GetState() == kStateSurvey; });
  ASSERT_EQ(m_core->GetState(), kStateSurvey);
  Drive([&] {
    PointAt(400, 290);
    std::this_thread::sleep_for(400ms);
    Screenshot("survey_long");
  });
  // The first row returns to the download.
  Drive([&] { ClickAt(400, 240); }, [this] { return m_core->GetState() == kStateDownloadInProgress; });
  EXPECT_EQ(m_core->GetState(), kStateDownloadInProgress);
}

}  // namespace
