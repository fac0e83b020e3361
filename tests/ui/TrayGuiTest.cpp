// The installer's notification-area icon on real desktops: an X server of each case's own (Xvfb)
// with jwm configured with a system tray (the icon docks there through XEmbed), jwm whose tray has
// no dock, no window manager at all, or a tray that never embeds the icon (the stand-in window at
// the screen's corner). In each: where the icon is, the balloon by it, the tip while the pointer
// rests on it, its transparent corners on the screen, and a left or right button release bringing
// the window back. Screenshots are kept under <build>/gui-artefacts/.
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
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/ChildProcess.h"
#include "../support/WaitFor.h"
#include "../support/XvfbDisplay.h"
#include "GoldenImage.h"
#include "WindowDriver.h"
#include "platform/TZLogger.h"
#include "ui/BKInstallerUICore.h"
#include "ui/XBKInstallerUICore.h"

// After the test framework, whose names Xlib's macros would replace.
#include <X11/Xlib.h>
#undef None
#undef Bool

namespace {

using tztest::Shell;
using tztest::SpawnQuiet;
using tztest::StopChild;
using tztest::WaitFor;

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// The tray's colour in the test configuration (red, green, blue): what the icon's corners show.
constexpr uint8_t kTrayColour[3] = {0x2a, 0x7f, 0x3c};
// The stand-in's own background behind the icon's corners.
constexpr uint8_t kStandInColour[3] = {20, 35, 66};

void Xdo(const std::string& inArguments) { Shell("xdotool " + inArguments + " 2>/dev/null"); }

// A jwm configuration at inPath: a tray along the bottom in the test's colour, with a dock (the
// system tray) in its middle.
void WriteJwmConfigWithTray(const std::string& inPath) {
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", kTrayColour[0], kTrayColour[1], kTrayColour[2]);
  std::ofstream file(inPath);
  file << "<?xml version=\"1.0\"?>\n<JWM>\n"
       << "  <Tray x=\"0\" y=\"-1\" height=\"40\" autohide=\"off\">\n"
       << "    <Spacer width=\"300\"/>\n"
       << "    <Dock/>\n    <Spacer width=\"300\"/>\n  </Tray>\n"
       << "  <TrayStyle><Background>" << colour << "</Background></TrayStyle>\n</JWM>\n";
}

// kSilentTray: no window manager, and a program that owns the system tray selection but never
// embeds an icon (a tray that hangs).
enum class Desktop { kJwmWithTray, kJwmWithoutDock, kNoWindowManager, kSilentTray };

struct Row {
  const char* m_name;
  Desktop m_desktop;
  int m_button;  // the button released on the icon
};

void PrintTo(const Row& inRow, std::ostream* outStream) { *outStream << inRow.m_name; }

const Row kRows[] = {
    {"JwmTrayLeftRelease", Desktop::kJwmWithTray, 1},
    {"JwmTrayRightRelease", Desktop::kJwmWithTray, 3},
    {"JwmWithoutDockLeftRelease", Desktop::kJwmWithoutDock, 1},
    {"NoWindowManagerRightRelease", Desktop::kNoWindowManager, 3},
    {"SilentTrayLeftRelease", Desktop::kSilentTray, 1},
};

std::string ArtefactPath(const std::string& inName) {
  const std::string folder = std::string(TZ_BINARY_DIR) + "/gui-artefacts";
  mkdir(folder.c_str(), 0755);
  return folder + "/" + inName + ".png";
}

TZImage Screenshot(const std::string& inName) {
  const std::string path = ArtefactPath(inName);
  Shell("import -window root png:" + path + " 2>/dev/null");
  TZImage image;
  EXPECT_TRUE(ReadPngFile(path, image)) << path;
  return image;
}

bool PixelIs(const TZImage& inImage, int inX, int inY, const uint8_t inColour[3]) {
  if (inX < 0 || inY < 0 || inX >= inImage.m_width || inY >= inImage.m_height) return false;
  const uint8_t* p = inImage.Row(inY) + inX * 4;
  return p[2] == inColour[0] && p[1] == inColour[1] && p[0] == inColour[2];
}

std::string PixelText(const TZImage& inImage, int inX, int inY) {
  if (inX < 0 || inY < 0 || inX >= inImage.m_width || inY >= inImage.m_height) return "outside";
  const uint8_t* p = inImage.Row(inY) + inX * 4;
  return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
}

// Whether a tray manager owns the system tray selection of the test's display.
bool TrayManagerRuns() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
  XCloseDisplay(display);
  return owned;
}

// The word after inLabel in inText.
std::string Field(const std::string& inText, const std::string& inLabel) {
  const size_t at = inText.find(inLabel);
  if (at == std::string::npos) return std::string();
  const size_t start = at + inLabel.size();
  return inText.substr(start, inText.find(' ', start) - start);
}

class TrayGuiTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    TZLogger::Instance().m_enabled = false;
    m_xvfb = std::make_unique<tztest::XvfbDisplay>(std::to_string(kScreenWidth) + "x" +
                                                   std::to_string(kScreenHeight));
    ASSERT_TRUE(m_xvfb->Ready()) << "no Xvfb could start";
    setenv("DISPLAY", m_xvfb->Name().c_str(), 1);
    const Desktop desktop = GetParam().m_desktop;
    if (desktop == Desktop::kSilentTray) {
      m_silentTray = XOpenDisplay(nullptr);
      ASSERT_NE(m_silentTray, nullptr);
      const Window owner =
          XCreateSimpleWindow(m_silentTray, DefaultRootWindow(m_silentTray), 0, 0, 1, 1, 0, 0, 0);
      XSetSelectionOwner(m_silentTray, XInternAtom(m_silentTray, "_NET_SYSTEM_TRAY_S0", False), owner,
                         CurrentTime);
      XSync(m_silentTray, False);
      ASSERT_TRUE(TrayManagerRuns());
    } else if (desktop != Desktop::kNoWindowManager) {
      std::string config =
          std::string(TZ_BINARY_DIR) + "/test-tmp/tray-gui-jwmrc-" + std::to_string(getpid());
      if (desktop == Desktop::kJwmWithTray) {
        WriteJwmConfigWithTray(config);
      } else {
        ASSERT_TRUE(tztest::WriteJwmConfigWithoutDock(config));
      }
      m_jwm = SpawnQuiet({"jwm", "-f", config});
      ASSERT_TRUE(WaitFor([] {
        return Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
               std::string::npos;
      })) << "jwm did not start";
      if (desktop == Desktop::kJwmWithTray) {
        ASSERT_TRUE(WaitFor(TrayManagerRuns)) << "jwm's tray did not start";
      }
    }
    m_core = std::make_unique<BKInstallerUICore>(nullptr, nullptr, TZString(), 1);
    m_window = std::make_unique<XBKInstallerUICore>(*m_core);
    ASSERT_EQ(m_window->CreateMainWindow(), 0);
    PumpUntil([this] { return m_window->GetPaintCount() >= 2; });
  }
  void TearDown() override {
    m_window.reset();
    m_core.reset();
    StopChild(m_jwm);
    if (m_silentTray) XCloseDisplay(m_silentTray);
    m_xvfb.reset();
  }

  // Runs the window's loop on this thread while inScript runs on another, until the script has
  // ended and inDone holds (or 10 s passed).
  void Drive(
      const std::function<void()>& inScript, const std::function<bool()>& inDone = [] { return true; }) {
    uitest::DriveWindow(*m_window, inScript, inDone, 10000ms);
  }
  void PumpUntil(const std::function<bool()>& inDone) {
    Drive([] {}, inDone);
  }
  void PumpFor(std::chrono::milliseconds inTime) {
    Drive([inTime] { std::this_thread::sleep_for(inTime); });
  }
  bool IconRect(int& outX, int& outY, int& outW, int& outH) {
    return m_window->GetTrayIconRect(outX, outY, outW, outH);
  }
  // The first stage report sends the window to the notification area; the icon is on the screen
  // and the tray has given it its size (which may come after it shows).
  void SendToTray() {
    std::thread service([this] { m_core->OnInstallBegin(); });
    service.join();
    int x, y, w, h;
    PumpUntil([&] { return IconRect(x, y, w, h); });
    PumpFor(300ms);
  }

  std::unique_ptr<tztest::XvfbDisplay> m_xvfb;
  pid_t m_jwm = -1;
  std::unique_ptr<BKInstallerUICore> m_core;
  std::unique_ptr<XBKInstallerUICore> m_window;
  Display* m_silentTray = nullptr;
};

TEST_P(TrayGuiTest, IconShowsItsTipAndBalloonAndARestoreBringsTheWindowBack) {
  const Row& row = GetParam();
  const bool docks = row.m_desktop == Desktop::kJwmWithTray;
  SendToTray();
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(IconRect(x, y, w, h)) << "no icon on the screen";
  EXPECT_TRUE(m_core->GetTray().IsInTray());
  EXPECT_FALSE(SDL_GetWindowFlags(m_window->GetWindow()) & SDL_WINDOW_SHOWN);
  if (docks) {
    // In the tray along the bottom (40 px high), in a window of jwm's, not at the screen's corner.
    EXPECT_NE(m_window->GetDockedTrayIcon(), 0u);
    EXPECT_EQ(m_window->GetTrayWindow(), nullptr);
    EXPECT_GE(y, kScreenHeight - 40);
    EXPECT_LT(x, kScreenWidth - 300);
    const std::string info = Shell("xwininfo -children -id " + std::to_string(m_window->GetDockedTrayIcon()));
    EXPECT_NE(Field(info, "Parent window id: "), Field(info, "Root window id: ")) << info;
  } else {
    EXPECT_EQ(m_window->GetDockedTrayIcon(), 0u);
    ASSERT_NE(m_window->GetTrayWindow(), nullptr);
    EXPECT_EQ(w, 32);
    EXPECT_GT(x, kScreenWidth - 100);
    EXPECT_GT(y, kScreenHeight - 100);
  }

  // The balloon right by the icon: above it, right edges aligned where the screen leaves room.
  ASSERT_NE(m_window->GetBalloonWindow(), nullptr);
  int bx = 0, by = 0, bw = 0, bh = 0;
  SDL_GetWindowPosition(m_window->GetBalloonWindow(), &bx, &by);
  SDL_GetWindowSize(m_window->GetBalloonWindow(), &bw, &bh);
  EXPECT_EQ(by + bh, y - 8) << "balloon " << bx << "," << by << " icon " << x << "," << y;
  EXPECT_EQ(bx, std::max(0, x + w - bw)) << "balloon " << bx << "," << by << " icon " << x << "," << y;

  // The icon's transparent corners show what lies behind it; its middle is the picture.
  const TZImage screen = Screenshot(std::string("tray_") + row.m_name);
  const uint8_t* behind = docks ? kTrayColour : kStandInColour;
  for (const auto& corner : {std::make_pair(x, y), std::make_pair(x + w - 1, y), std::make_pair(x, y + h - 1),
                             std::make_pair(x + w - 1, y + h - 1)})
    EXPECT_TRUE(PixelIs(screen, corner.first, corner.second, behind))
        << corner.first << "," << corner.second << ": " << PixelText(screen, corner.first, corner.second);
  EXPECT_FALSE(PixelIs(screen, x + w / 2, y + h / 2, behind)) << "the icon's middle shows no picture";

  // The tip while the pointer rests on the icon, by the icon; gone when the pointer leaves.
  Drive(
      [&] {
        Xdo("mousemove " + std::to_string(x + w / 2 - 1) + " " + std::to_string(y + h / 2 - 1));
        Xdo("mousemove_relative 1 1");
      },
      [this] { return m_window->GetTrayTipWindow() != nullptr; });
  ASSERT_NE(m_window->GetTrayTipWindow(), nullptr) << "no tip on hover";
  EXPECT_STREQ(SDL_GetWindowTitle(m_window->GetTrayTipWindow()), "Tarsel Morlix Installer");
  int tx = 0, ty = 0, tw = 0, th = 0;
  SDL_GetWindowPosition(m_window->GetTrayTipWindow(), &tx, &ty);
  SDL_GetWindowSize(m_window->GetTrayTipWindow(), &tw, &th);
  EXPECT_EQ(ty + th, y - 4);
  EXPECT_EQ(tx, std::max(0, x + w - tw));
  Screenshot(std::string("tray_tip_") + row.m_name);
  Drive([] { Xdo("mousemove_relative -- -200 -200"); },
        [this] { return m_window->GetTrayTipWindow() == nullptr; });
  EXPECT_EQ(m_window->GetTrayTipWindow(), nullptr) << "the tip stays after the pointer left";

  // The release brings the window back and takes the icon away.
  Drive(
      [&] {
        Xdo("mousemove " + std::to_string(x + w / 2 - 1) + " " + std::to_string(y + h / 2 - 1));
        Xdo("mousemove_relative 1 1");
        std::this_thread::sleep_for(150ms);
        Xdo("click " + std::to_string(row.m_button));
      },
      [this] { return !m_core->GetTray().IsInTray(); });
  EXPECT_FALSE(m_core->GetTray().IsInTray());
  PumpFor(300ms);
  EXPECT_TRUE(SDL_GetWindowFlags(m_window->GetWindow()) & SDL_WINDOW_SHOWN);
  EXPECT_EQ(m_window->GetDockedTrayIcon(), 0u);
  EXPECT_EQ(m_window->GetTrayWindow(), nullptr);
  EXPECT_EQ(m_window->GetBalloonWindow(), nullptr);
  EXPECT_FALSE(IconRect(x, y, w, h));
}

// The tray manager ends while the icon is docked: the icon goes to the stand-in at the screen's
// corner, whose click still brings the window back.
class TrayManagerGoneTest : public TrayGuiTest {};

TEST_P(TrayManagerGoneTest, IconMovesToTheStandIn) {
  SendToTray();
  ASSERT_NE(m_window->GetDockedTrayIcon(), 0u);
  StopChild(m_jwm);
  PumpUntil([this] { return m_window->GetTrayWindow() != nullptr; });
  ASSERT_NE(m_window->GetTrayWindow(), nullptr) << "no stand-in after the tray ended";
  EXPECT_EQ(m_window->GetDockedTrayIcon(), 0u);
  EXPECT_TRUE(m_core->GetTray().IsInTray());
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(IconRect(x, y, w, h));
  EXPECT_GT(x, kScreenWidth - 100);
  EXPECT_GT(y, kScreenHeight - 100);
  Drive(
      [&] {
        Xdo("mousemove " + std::to_string(x + 15) + " " + std::to_string(y + 15));
        Xdo("mousemove_relative 1 1");
        std::this_thread::sleep_for(150ms);
        Xdo("click 1");
      },
      [this] { return !m_core->GetTray().IsInTray(); });
  EXPECT_FALSE(m_core->GetTray().IsInTray());
  EXPECT_EQ(m_window->GetTrayWindow(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(JwmTray, TrayManagerGoneTest, ::testing::Values(kRows[0]),
                         [](const ::testing::TestParamInfo<Row>&) { return std::string("Jwm"); });

INSTANTIATE_TEST_SUITE_P(Desktops, TrayGuiTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& inInfo) {
                           return std::string(inInfo.param.m_name);
                         });

}  // namespace
