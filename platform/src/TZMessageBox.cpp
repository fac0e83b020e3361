/*
 * Routes every message box through one place: once dismissed, a box answers at once; otherwise a
 * test responder answers, then the presenter may show it, and if neither answers the text goes to
 * standard error with the nobody-there answer. The responder, presenter and dismisser live in
 * function-local statics behind one mutex; each call copies them out under the lock and calls them
 * after releasing it, so a blocking box never holds the lock.
 */
#include "platform/TZMessageBox.h"

#include <atomic>
#include <cstdio>

#include "platform/TZMutex.h"

namespace {

// Setters move the new function in under this lock; readers copy it out so the call itself runs
// unlocked.
TZMutex& ResponderMutex() {
  static TZMutex mutex;
  return mutex;
}

TZMessageBoxResponder& Responder() {
  static TZMessageBoxResponder responder;
  return responder;
}

TZMessageBoxPresenter& Presenter() {
  static TZMessageBoxPresenter presenter;
  return presenter;
}

TZMessageBoxDismisser& Dismisser() {
  static TZMessageBoxDismisser dismisser;
  return dismisser;
}

// Read without the lock and only ever set, so dismissal cannot be undone.
std::atomic<bool> s_dismissed{false};

TZMessageBoxAnswer ShowOnStandardError(const TZMessageBoxRequest& inRequest) {
  std::fprintf(stderr, "%s: %s\n", inRequest.m_caption.ToUTF8().c_str(), inRequest.m_text.ToUTF8().c_str());
  std::fflush(stderr);
  return TZDefaultMessageBoxAnswer(inRequest.m_buttons);
}

}  // namespace

void TZSetMessageBoxPresenter(TZMessageBoxPresenter inPresenter) {
  TZLock lock(ResponderMutex());
  Presenter() = std::move(inPresenter);
}

TZMessageBoxAnswer TZDefaultMessageBoxAnswer(TZMessageBoxButtons inButtons) {
  switch (inButtons) {
    case kTZMessageBoxRetryCancel:
      // Nobody saw the box: retrying would repeat the failure with nobody there to stop it.
      return kTZAnswerCancel;
    case kTZMessageBoxYesNo:
      return kTZAnswerNo;
    case kTZMessageBoxOK:
      break;
  }
  return kTZAnswerOK;
}

void TZSetMessageBoxResponder(TZMessageBoxResponder inResponder) {
  TZLock lock(ResponderMutex());
  Responder() = std::move(inResponder);
}

void TZSetMessageBoxDismisser(TZMessageBoxDismisser inDismisser) {
  TZLock lock(ResponderMutex());
  Dismisser() = std::move(inDismisser);
}

void TZDismissMessageBoxes() {
  // Set before the dismisser runs, so a box asked for meanwhile answers at once instead of
  // opening.
  s_dismissed.store(true);
  TZMessageBoxDismisser dismisser;
  {
    TZLock lock(ResponderMutex());
    dismisser = Dismisser();
  }
  if (dismisser) dismisser();
}

TZMessageBoxAnswer TZRunMessageBox(const TZMessageBoxRequest& inRequest) {
  if (s_dismissed.load()) return TZDefaultMessageBoxAnswer(inRequest.m_buttons);
  TZMessageBoxResponder responder;
  TZMessageBoxPresenter presenter;
  {
    TZLock lock(ResponderMutex());
    responder = Responder();
    presenter = Presenter();
  }
  // The responder and the box block; neither runs under the lock.
  if (responder) return responder(inRequest);
  // Preset to the default answer, so a presenter that answers true without setting it still yields
  // OK, Cancel or No.
  TZMessageBoxAnswer answer = TZDefaultMessageBoxAnswer(inRequest.m_buttons);
  if (presenter && presenter(inRequest, answer)) return answer;
  return ShowOnStandardError(inRequest);
}

void TZShowMessageBox(const TZString& inText) {
  // The caption is built once, on the first call.
  static const TZString caption = TZString("Tarsel Ostrel");
  TZMessageBoxRequest request;
  request.m_caption = caption;
  request.m_text = inText;
  request.m_buttons = kTZMessageBoxOK;
  TZRunMessageBox(request);
}
