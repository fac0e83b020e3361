// A thread with a modal pump keeps running it while its box is open: the box is shown on another
// thread, the pump runs until the answer is there, and the answer comes back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "platform/TZMessageBox.h"

namespace {

TEST(ModalPumpTest, PumpRunsUntilTheBoxIsAnswered) {
  // No display: the box falls back to standard error and answers with its default button.
  const char* display = getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  bool answeredAtEnd = false;
  TZSetMessageBoxModalPump([&](const std::function<bool()>& inAnswered) {
    while (!inAnswered()) std::this_thread::yield();
    answeredAtEnd = inAnswered();
  });
  TZMessageBoxRequest request;
  request.m_caption = TZString("Tarsel Morlix");
  request.m_text = TZString("Are you sure you want to cancel the installation?");
  request.m_buttons = kTZMessageBoxYesNo;
  ::testing::internal::CaptureStderr();
  const TZMessageBoxAnswer answer = TZRunMessageBox(request);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  TZSetMessageBoxModalPump(nullptr);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(answer, kTZAnswerNo);
  EXPECT_TRUE(answeredAtEnd);
  EXPECT_NE(errors.find("Are you sure you want to cancel the installation?"), std::string::npos);
}

TEST(ModalPumpTest, PumpBelongsToItsThreadAndRespondersComeFirst) {
  std::atomic<int> pumpCalls{0};
  TZSetMessageBoxModalPump([&](const std::function<bool()>& inAnswered) {
    ++pumpCalls;
    while (!inAnswered()) std::this_thread::yield();
  });
  TZSetMessageBoxResponder([](const TZMessageBoxRequest&) { return kTZAnswerYes; });
  TZMessageBoxRequest request;
  request.m_buttons = kTZMessageBoxYesNo;
  EXPECT_EQ(TZRunMessageBox(request), kTZAnswerYes);
  EXPECT_EQ(pumpCalls, 0) << "a responder answers without the pump";
  // Another thread has no pump: its box does not run this thread's.
  std::thread other([&] { EXPECT_EQ(TZRunMessageBox(request), kTZAnswerYes); });
  other.join();
  EXPECT_EQ(pumpCalls, 0);
  TZSetMessageBoxResponder(nullptr);
  TZSetMessageBoxModalPump(nullptr);
}

}  // namespace
