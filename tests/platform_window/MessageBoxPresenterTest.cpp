// The program's own box presenter: it shows every box on the thread that asked, its answer comes
// back, a box it cannot show goes to standard error with the default answer, and a responder
// comes first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/TZMessageBox.h"

namespace {

TZMessageBoxRequest Request(TZMessageBoxButtons inButtons) {
  TZMessageBoxRequest request;
  request.m_caption = TZString("Tarsel Morlix");
  request.m_text = TZString("Are you sure you want to cancel the installation?");
  request.m_buttons = inButtons;
  return request;
}

TEST(MessageBoxPresenterTest, PresenterAnswersOnTheAskingThreadOrFallsBackToStandardError) {
  std::thread::id presentedOn;
  bool canShow = true;
  TZSetMessageBoxPresenter([&](const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer) {
    presentedOn = std::this_thread::get_id();
    if (!canShow) return false;
    outAnswer = inRequest.m_buttons == kTZMessageBoxRetryCancel ? kTZAnswerRetry : kTZAnswerYes;
    return true;
  });
  std::thread other([&] { EXPECT_EQ(TZRunMessageBox(Request(kTZMessageBoxRetryCancel)), kTZAnswerRetry); });
  const std::thread::id otherId = other.get_id();
  other.join();
  EXPECT_EQ(presentedOn, otherId);
  EXPECT_EQ(TZRunMessageBox(Request(kTZMessageBoxYesNo)), kTZAnswerYes);
  EXPECT_EQ(presentedOn, std::this_thread::get_id());

  // A box the presenter cannot show: standard error and the default answer, never Retry.
  canShow = false;
  ::testing::internal::CaptureStderr();
  const TZMessageBoxAnswer answer = TZRunMessageBox(Request(kTZMessageBoxRetryCancel));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  TZSetMessageBoxPresenter(nullptr);
  EXPECT_EQ(answer, kTZAnswerCancel);
  EXPECT_NE(errors.find("Tarsel Morlix: Are you sure you want to cancel the installation?\n"),
            std::string::npos);
}

TEST(MessageBoxPresenterTest, RespondersComeFirst) {
  std::atomic<int> presenterCalls{0};
  TZSetMessageBoxPresenter([&](const TZMessageBoxRequest&, TZMessageBoxAnswer& outAnswer) {
    ++presenterCalls;
    outAnswer = kTZAnswerNo;
    return true;
  });
  TZSetMessageBoxResponder([](const TZMessageBoxRequest&) { return kTZAnswerYes; });
  EXPECT_EQ(TZRunMessageBox(Request(kTZMessageBoxYesNo)), kTZAnswerYes);
  std::thread other([&] { EXPECT_EQ(TZRunMessageBox(Request(kTZMessageBoxYesNo)), kTZAnswerYes); });
  other.join();
  EXPECT_EQ(presenterCalls, 0) << "a responder answers without the presenter";
  TZSetMessageBoxResponder(nullptr);
  EXPECT_EQ(TZRunMessageBox(Request(kTZMessageBoxYesNo)), kTZAnswerNo);
  EXPECT_EQ(presenterCalls, 1);
  TZSetMessageBoxPresenter(nullptr);
}

}  // namespace
