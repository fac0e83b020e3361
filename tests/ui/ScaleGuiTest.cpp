// The installer window on high-density screens, on a real X server (Xvfb) with a real window
// manager (jwm) and real input (xdotool): the scale read from the desktop's X resources (xrdb) and
// GDK_SCALE, and at 2x the window's size, its frames against golden pictures, clicks on the
// scaled regions and a box drawn and answered at the scale. Screenshots are kept under
// <build>/gui-artefacts/.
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
#include "../support/XvfbDisplay.h"
#include "GoldenImage.h"
#include "WindowDriver.h"
#include "platform/TZLogger.h"
#include "ui/BKInstallerScale.h"
#include "ui/BKInstallerScreens.h"
#include "ui/BKInstallerUICore.h"
#include "ui/XBKInstallerUICore.h"

namespace {

using tztest::Shell;
using tztest::SpawnQuiet;
using tztest::StopChild;

using namespace std::chrono_literals;

constexpr int kScreenWidth = 2560;
constexpr int kScreenHeight = 1600;

// Replaces the X resources of the display with inText (none when empty).
void LoadXResources(const std::string& inText) {
  const std::string path = std::string(TZ_BINARY_DIR) + "/test-tmp/scale-gui-" + std::to_string(getpid());
  mkdir((std::string(TZ_BINARY_DIR) + "/test-tmp").c_str(), 0755);
  std::ofstream(path) << inText;
  Shell("xrdb -nocpp -load " + path + " 2>&1");
  std::remove(path.c_str());
}

// One X server and window manager for the test process; the desktop is a 2x one unless a test
// says otherwise.
class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_xvfb = std::make_unique<tztest::XvfbDisplay>(std::to_string(kScreenWidth) + "x" +
                                                   std::to_string(kScreenHeight));
    ASSERT_TRUE(m_xvfb->Ready()) << "no Xvfb could start";
    setenv("DISPLAY", m_xvfb->Name().c_str(), 1);
    unsetenv("GDK_SCALE");
    m_wm = SpawnQuiet({"jwm"});
    for (int i = 0; i < 100; ++i) {
      if (Shell("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos)
        break;
      std::this_thread::sleep_for(50ms);
    }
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

TZImage Screenshot(const std::string& inName) {
  const std::string folder = std::string(TZ_BINARY_DIR) + "/gui-artefacts";
  mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/" + inName + ".png";
  Shell("import -window root png:" + path + " 2>/dev/null");
  TZImage image;
  EXPECT_TRUE(ReadPngFile(path, image)) << path;
  return image;
}

// The part inX, inY, inW x inH of inImage (inside it).
TZImage Crop(const TZImage& inImage, int inX, int inY, int inW, int inH) {
  TZImage part(inW, inH);
  if (inX < 0 || inY < 0 || inX + inW > inImage.m_width || inY + inH > inImage.m_height) return TZImage();
  for (int y = 0; y < inH; ++y) {
    const uint8_t* from = inImage.Row(inY + y) + static_cast<size_t>(inX) * 4;
    std::copy(from, from + static_cast<size_t>(inW) * 4, part.Row(y));
  }
  // A screenshot's alpha says nothing; the frame's is opaque.
  for (size_t i = 3; i < part.m_pixels.size(); i += 4) part.m_pixels[i] = 255;
  return part;
}

size_t CountDifferences(const TZImage& inA, const TZImage& inB) {
  if (inA.m_width != inB.m_width || inA.m_height != inB.m_height) return static_cast<size_t>(-1);
  size_t count = 0;
  for (size_t i = 0; i < inA.m_pixels.size(); i += 4)
    if (inA.m_pixels[i] != inB.m_pixels[i] || inA.m_pixels[i + 1] != inB.m_pixels[i + 1] ||
        inA.m_pixels[i + 2] != inB.m_pixels[i + 2])
      ++count;
  return count;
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

TEST(DesktopScaleTest, ComesFromXftDpiElseGdkScale) {
  const struct {
    const char* m_what;
    const char* m_resources;
    const char* m_gdkScale;  // null: not set
    int32_t m_scale;
  } rows[] = {
      {"no resources, no GDK_SCALE", "", nullptr, 100},
      {"Xft.dpi 96", "Xft.dpi:\t96\n", nullptr, 100},
      {"Xft.dpi 144", "Xft.dpi:\t144\n", nullptr, 150},
      {"Xft.dpi 192 among other resources", "Xcursor.size:\t24\nXft.dpi:\t192\nXft.antialias:\t1\n", nullptr,
       200},
      {"Xft.dpi wins over GDK_SCALE", "Xft.dpi:\t96\n", "2", 100},
      {"GDK_SCALE 2 without Xft.dpi", "Xcursor.size:\t48\n", "2", 200},
      {"GDK_SCALE 1", "", "1", 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_what);
    LoadXResources(row.m_resources);
    if (row.m_gdkScale)
      setenv("GDK_SCALE", row.m_gdkScale, 1);
    else
      unsetenv("GDK_SCALE");
    EXPECT_EQ(XBKInstallerUICore::ReadDesktopScale(), row.m_scale);
  }
  unsetenv("GDK_SCALE");
  LoadXResources("");
}

// The window on a desktop of twice the usual density.
class ScaleGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadXResources("Xft.dpi:\t192\n");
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
    LoadXResources("");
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
  void Settle() {
    Drive([] { std::this_thread::sleep_for(300ms); });
  }
  void WindowPosition(int& outX, int& outY) { SDL_GetWindowPosition(m_window->GetWindow(), &outX, &outY); }
  // A click at window point inX, inY (a warp, a one-pixel move that SDL notices, the button).
  void ClickAt(int inX, int inY) {
    int left = 0;
    int top = 0;
    WindowPosition(left, top);
    Xdo("mousemove " + std::to_string(left + inX - 1) + " " + std::to_string(top + inY - 1));
    Xdo("mousemove_relative 1 1");
    std::this_thread::sleep_for(100ms);
    Xdo("click 1");
  }
  // The window's pixels on the screen.
  TZImage WindowShot(const std::string& inName) {
    int left = 0;
    int top = 0;
    WindowPosition(left, top);
    return Crop(Screenshot(inName), left, top, 1736, 1184);
  }

  std::unique_ptr<BKInstallerUICore> m_core;
  std::unique_ptr<XBKInstallerUICore> m_window;
};

TEST_F(ScaleGuiTest, WindowIsTwiceTheDesignSizeCentredAndShowsTheWelcomeFrame) {
  EXPECT_EQ(m_window->GetScale(), 200);
  EXPECT_EQ(m_window->TrayIconSize(), 64);
  const std::string tree = Shell("xwininfo -root -tree");
  EXPECT_NE(tree.find("\"Tarsel Morlix\": (\"MorlixInstallerWindowClass\" \"MorlixInstallerWindowClass\")  "
                      "1736x1184"),
            std::string::npos)
      << tree;
  int left = 0;
  int top = 0;
  WindowPosition(left, top);
  EXPECT_EQ(left, (kScreenWidth - 1736) / 2);
  EXPECT_EQ(top, (kScreenHeight - 1184) / 2);
  Settle();
  const TZImage shown = WindowShot("scale2_welcome");
  EXPECT_EQ(CountDifferences(shown, m_window->ComposeFrame()), 0u);
  EXPECT_EQ(CompareWithGolden("scale2_welcome", shown), "");
}

TEST_F(ScaleGuiTest, ClicksOnScaledRegionsSendTheirEvents) {
  // The close region (845,5 to 859,19 with both edges, design coordinates) covers 1690,10 to
  // 1719,39 at twice the scale; at its 1x place the 2x window has nothing.
  const struct {
    const char* m_what;
    int m_x, m_y;
    int m_boxes;
  } rows[] = {
      {"close at its 1x place", 852, 12, 0},
      {"close, top-left pixel", 1690, 10, 1},
      {"close, bottom-right pixel", 1719, 39, 1},
      {"just past close", 1720, 40, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_what);
    // A box keeps the loop in its own until it is answered: the script answers it, with a click
    // on its scaled No button.
    int boxes = 0;
    int x = 0, y = 0, w = 0, h = 0;
    bool button = false;
    Drive(
        [&] {
          ClickAt(row.m_x, row.m_y);
          WaitFor([this] { return m_window->GetOpenBoxCount() > 0; }, row.m_boxes ? 5000ms : 800ms);
          boxes = m_window->GetOpenBoxCount();
          if (boxes == 0) return;
          WaitFor([&] { return button = m_window->GetBoxButton(1, x, y, w, h); });
          if (button) ClickAt(x + w / 2, y + h / 2);
          WaitFor([this] { return m_window->GetOpenBoxCount() == 0; });
        },
        [this] { return m_window->GetOpenBoxCount() == 0; });
    EXPECT_EQ(boxes, row.m_boxes);
    EXPECT_EQ(m_window->GetOpenBoxCount(), 0);
    if (boxes == 0) continue;
    EXPECT_TRUE(button);
    EXPECT_EQ(w, 192);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(m_core->GetState(), kStateWaitingForInstall) << "No keeps the welcome screen";
  }

  // Install (365,393 138x35) at twice the scale: the click that ends the first loop.
  std::thread script([this] {
    ClickAt(2 * 434, 2 * 410);
    if (!WaitFor([this] { return !m_core->WaitingForInstallFlag().load(); })) m_window->PostQuitMessage();
  });
  m_window->PumpMessages(m_core->WaitingForInstallFlag());
  script.join();
  EXPECT_FALSE(m_core->WaitingForInstallFlag().load()) << "the Install click was not seen";
}

TEST_F(ScaleGuiTest, BoxIsDrawnAtTheScaleCentredOverTheDimmedFrame) {
  // The loop stays in the box's own until it is answered: the script looks and then answers.
  bool shown = false;
  int x = 0, y = 0, w = 0, h = 0;
  TZImage screen;
  Drive(
      [&] {
        ClickAt(1703, 23);
        shown = WaitFor([&] { return m_window->GetBoxPanel(x, y, w, h); });
        std::this_thread::sleep_for(400ms);
        screen = WindowShot("scale2_box_cancel");
        for (int attempt = 0; attempt < 5 && m_window->GetOpenBoxCount() > 0; ++attempt) {
          ClickAt(x + 10, y + 10);  // on the panel, outside its buttons: gives the window the focus
          Xdo("key Escape");
          WaitFor([this] { return m_window->GetOpenBoxCount() == 0; }, 1000ms);
        }
      },
      [this] { return m_window->GetOpenBoxCount() == 0; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(m_window->GetOpenBoxCount(), 0) << "Escape answers it, as at 1x";
  EXPECT_EQ(m_core->GetState(), kStateWaitingForInstall);
  EXPECT_EQ(w, 840);
  EXPECT_NEAR(x + w / 2, 1736 / 2, 1);
  EXPECT_NEAR(y + h / 2, 1184 / 2, 1);
  EXPECT_EQ(CompareWithGolden("scale2_box_cancel", Crop(screen, x, y, w, h)), "");
  // Above the panel: the dimmed welcome frame, the close button still pressed (the click that
  // opened the box is handled once the box is answered).
  BKFrameInputs inputs;
  inputs.m_state = kStateWaitingForInstall;
  inputs.m_modal = true;
  inputs.m_hover[kRegionTopRight] = true;
  inputs.m_pressed[kRegionTopRight] = true;
  TZImage dimmed;
  ComposeFrame(m_window->GetAssets(), inputs, dimmed);
  EXPECT_EQ(CountDifferences(Crop(screen, 0, 0, 1736, y), Crop(dimmed, 0, 0, 1736, y)), 0u);
}

}  // namespace
