// The installer's boxes with no window to be drawn in, on a real display (Xvfb): a small window of
// the installer's look centred on the screen, with the caption as its title, answered by keys and
// by clicks, long texts wrapped to its width; it goes away with the program that asked for it; a
// display that cannot be reached falls back to standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "../support/ChildProcess.h"
#include "../support/XvfbDisplay.h"
#include "platform/TZMessageBox.h"
#include "ui/XBKInstallerUICore.h"

namespace {

using tztest::Shell;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// The box's layout: 420 px wide; buttons 96 x 32, right-aligned 24 px from the right edge, 10 px
// apart, their bottom 20 px above the box's.
constexpr int kBoxWidth = 420;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 32;

struct Geometry {
  int m_x = 0;
  int m_y = 0;
  int m_w = 0;
  int m_h = 0;
};

// The window's place on the screen and size.
Geometry WindowGeometry(const std::string& inDisplay, const std::string& inWindow) {
  const std::string info = Shell("xwininfo -display " + inDisplay + " -id " + inWindow);
  Geometry geometry;
  const auto read = [&info](const char* inLabel, int& outValue) {
    const size_t at = info.find(inLabel);
    if (at != std::string::npos) outValue = std::atoi(info.c_str() + at + std::strlen(inLabel));
  };
  read("Absolute upper-left X:", geometry.m_x);
  read("Absolute upper-left Y:", geometry.m_y);
  read("Width:", geometry.m_w);
  read("Height:", geometry.m_h);
  return geometry;
}

// The id of the top-level window with the given title, or empty.
std::string FindWindow(const std::string& inDisplay, const std::string& inTitle) {
  const std::string tree = Shell("xwininfo -root -tree -display " + inDisplay);
  const size_t at = tree.find("\"" + inTitle + "\"");
  if (at == std::string::npos) return std::string();
  const size_t start = tree.rfind("0x", at);
  return tree.substr(start, tree.find(' ', start) - start);
}

// Shows the box on another thread (as the service thread's box blocks it), waits for its window,
// runs inAnswer with the window's id, and returns the answer (OK when the box never appeared).
TZMessageBoxAnswer ShowAndAnswer(const tztest::XvfbDisplay& inDisplay, const TZMessageBoxRequest& inRequest,
                                 const std::function<void(const std::string&)>& inAnswer) {
  auto answer = std::async(std::launch::async, [&inRequest] { return TZRunMessageBox(inRequest); });
  const std::string caption = inRequest.m_caption.ToUTF8();
  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (window.empty() && std::chrono::steady_clock::now() < deadline) {
    // An answer before any window means the box was not shown (it fell back to stderr).
    if (answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
    window = FindWindow(inDisplay.Name(), caption);
  }
  EXPECT_FALSE(window.empty()) << caption;
  // Once mapped; tried again while the box stays (input can come before the box takes it).
  for (int i = 0;
       i < 100 && Shell("xwininfo -display " + inDisplay.Name() + " -id " + window).find("IsViewable") ==
                      std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int attempt = 0; attempt < 5 && !window.empty(); ++attempt) {
    inAnswer(window);
    if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) break;
  }
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << caption << ": not answered";
    Shell("xdotool windowfocus --sync " + window + " key Escape 2>&1");
  }
  return answer.get();
}

TEST(BoxWindowGuiTest, BoxIsCentredOnTheScreenAndAnswersTheKeysPressed) {
  tztest::XvfbDisplay display(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight));
  ASSERT_TRUE(display.Ready());
  setenv("DISPLAY", display.Name().c_str(), 1);
  XBKInstallerUICore::UseOwnMessageBoxes();
  struct Row {
    TZMessageBoxButtons m_buttons;
    const char* m_keys;
    TZMessageBoxAnswer m_expected;
  };
  const Row rows[] = {
      {kTZMessageBoxRetryCancel, "Return", kTZAnswerRetry},
      {kTZMessageBoxRetryCancel, "Escape", kTZAnswerCancel},
      {kTZMessageBoxRetryCancel, "Tab space", kTZAnswerCancel},
      {kTZMessageBoxYesNo, "Return", kTZAnswerNo},
      {kTZMessageBoxYesNo, "shift+Tab Return", kTZAnswerYes},
      {kTZMessageBoxYesNo, "Escape", kTZAnswerNo},
      {kTZMessageBoxOK, "Return", kTZAnswerOK},
      {kTZMessageBoxOK, "Escape", kTZAnswerOK},
  };
  for (const Row& row : rows) {
    const std::string caption = std::string("Box test ") + row.m_keys + " " + std::to_string(row.m_buttons);
    TZMessageBoxRequest request;
    request.m_caption = TZString(caption.c_str());
    request.m_text = TZString(u"Unable to install Tarsel Morlix.");
    request.m_buttons = row.m_buttons;
    Geometry geometry;
    const TZMessageBoxAnswer answer = ShowAndAnswer(display, request, [&](const std::string& inWindow) {
      geometry = WindowGeometry(display.Name(), inWindow);
      // Without a window manager the box has no focus: give it the focus, then press the keys.
      Shell("xdotool windowfocus --sync " + inWindow + " key --delay 50 " + row.m_keys + " 2>&1");
    });
    EXPECT_EQ(row.m_expected, answer) << caption;
    EXPECT_EQ(geometry.m_w, kBoxWidth) << caption;
    EXPECT_NEAR(geometry.m_x + geometry.m_w / 2, kScreenWidth / 2, 1) << caption;
    EXPECT_NEAR(geometry.m_y + geometry.m_h / 2, kScreenHeight / 2, 1) << caption;
  }
  TZSetMessageBoxPresenter(nullptr);
  unsetenv("DISPLAY");
}

// A click on a button answers with it; a long text is wrapped inside the box, which grows taller,
// not wider.
TEST(BoxWindowGuiTest, ClicksAnswerAndLongTextsAreWrapped) {
  tztest::XvfbDisplay display(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight));
  ASSERT_TRUE(display.Ready());
  setenv("DISPLAY", display.Name().c_str(), 1);
  XBKInstallerUICore::UseOwnMessageBoxes();
  const std::string longText =
      "Tarsel Morlix cannot be installed because there is not enough free space on the disk that holds the "
      "installation folder. Free some space and try again, or choose another disk for the installation.";
  struct Row {
    const char* m_text;
    int m_button;  // from the left
    TZMessageBoxAnswer m_expected;
  };
  const Row rows[] = {
      {"Are you sure you want to cancel the installation?", 0, kTZAnswerYes},
      {"Are you sure you want to cancel the installation?", 1, kTZAnswerNo},
      {longText.c_str(), 0, kTZAnswerYes},
  };
  int shortHeight = 0;
  int longHeight = 0;
  for (const Row& row : rows) {
    const std::string caption = "Click test " + std::to_string(&row - rows);
    TZMessageBoxRequest request;
    request.m_caption = TZString(caption.c_str());
    request.m_text = TZString(row.m_text);
    request.m_buttons = kTZMessageBoxYesNo;
    Geometry geometry;
    const TZMessageBoxAnswer answer = ShowAndAnswer(display, request, [&](const std::string& inWindow) {
      geometry = WindowGeometry(display.Name(), inWindow);
      const int x = geometry.m_x + kBoxWidth - 24 - (2 - row.m_button) * kButtonWidth -
                    (1 - row.m_button) * 10 + kButtonWidth / 2;
      const int y = geometry.m_y + geometry.m_h - 20 - kButtonHeight / 2;
      Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
            " sleep 0.1 mousemove_relative 1 1 sleep 0.1 click 1 2>&1");
    });
    EXPECT_EQ(row.m_expected, answer) << caption;
    EXPECT_EQ(geometry.m_w, kBoxWidth) << caption;
    (row.m_text == longText.c_str() ? longHeight : shortHeight) = geometry.m_h;
  }
  EXPECT_GT(longHeight, shortHeight + 20) << "the long text is not wrapped onto more lines";
  TZSetMessageBoxPresenter(nullptr);
  unsetenv("DISPLAY");
}

// Waits up to 20 s for the window with the given title to be there (or, with inGone, to be gone).
std::string AwaitWindow(const std::string& inDisplay, const std::string& inTitle, bool inGone) {
  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    window = FindWindow(inDisplay, inTitle);
    if (window.empty() != inGone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (window.empty() != inGone && std::chrono::steady_clock::now() < deadline);
  return window;
}

TEST(BoxWindowGuiTest, BoxGoesAwayWithTheProgramThatAskedForIt) {
  tztest::XvfbDisplay display("1024x768");
  ASSERT_TRUE(display.Ready());
  const std::string caption = "Box of a program that is killed";
  const pid_t asking = fork();
  ASSERT_GE(asking, 0);
  if (asking == 0) {
    setenv("DISPLAY", display.Name().c_str(), 1);
    XBKInstallerUICore::UseOwnMessageBoxes();
    TZMessageBoxRequest request;
    request.m_caption = TZString(caption.c_str());
    request.m_text = TZString(u"Unable to install Tarsel Morlix.");
    request.m_buttons = kTZMessageBoxRetryCancel;
    TZRunMessageBox(request);
    _exit(0);
  }
  const bool shown = !AwaitWindow(display.Name(), caption, false).empty();
  kill(asking, SIGKILL);
  waitpid(asking, nullptr, 0);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(AwaitWindow(display.Name(), caption, true).empty());
}

TEST(BoxWindowGuiTest, UnreachableDisplayFallsBackToStandardError) {
  // A display number nobody serves.
  setenv("DISPLAY", ":999", 1);
  XBKInstallerUICore::UseOwnMessageBoxes();
  TZMessageBoxRequest request;
  request.m_caption = TZString(u"Tarsel Morlix");
  request.m_text = TZString(u"No display here");
  request.m_buttons = kTZMessageBoxYesNo;
  ::testing::internal::CaptureStderr();
  const TZMessageBoxAnswer answer = TZRunMessageBox(request);
  const std::string error = ::testing::internal::GetCapturedStderr();
  unsetenv("DISPLAY");
  TZSetMessageBoxPresenter(nullptr);
  EXPECT_EQ(kTZAnswerNo, answer);
  EXPECT_NE(std::string::npos, error.find("Message box not shown: ")) << error;
  EXPECT_NE(std::string::npos, error.find("Tarsel Morlix: No display here\n")) << error;
}

}  // namespace
