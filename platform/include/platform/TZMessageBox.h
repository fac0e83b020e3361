// Modal message boxes. Every box of the program goes through TZRunMessageBox, so that tests can
// answer them (TZSetMessageBoxResponder).
//
// The program's user interface shows the boxes in its own look (TZSetMessageBoxPresenter) while
// the calling thread blocks until the user answers: Enter picks the default button, Escape Cancel
// or No. With no presenter, or when it cannot show the box (no display), the caption and text are
// written to standard error and the box answers as if nobody were there
// (TZDefaultMessageBoxAnswer): OK, Cancel or No, never Retry or Yes.
#pragma once

#include <functional>

#include "platform/TZString.h"

enum TZMessageBoxButtons {
  kTZMessageBoxOK,           // OK; default OK
  kTZMessageBoxRetryCancel,  // Retry and Cancel; Enter picks Retry
  kTZMessageBoxYesNo,        // Yes and No; default No
};

enum TZMessageBoxAnswer {
  kTZAnswerOK,
  kTZAnswerRetry,
  kTZAnswerCancel,
  kTZAnswerYes,
  kTZAnswerNo,
};

struct TZMessageBoxRequest {
  TZString m_caption;
  TZString m_text;
  TZMessageBoxButtons m_buttons = kTZMessageBoxOK;
  // The window that owns the box (an SDL_Window*), or null; not owned.
  void* m_ownerWindow = nullptr;
};

// The answer a box gives when nobody can press a button: OK, Cancel or No.
TZMessageBoxAnswer TZDefaultMessageBoxAnswer(TZMessageBoxButtons inButtons);

// Shows the box (or lets the responder answer it) and returns the answer. Any thread.
TZMessageBoxAnswer TZRunMessageBox(const TZMessageBoxRequest& inRequest);

// Lets a test answer every box instead of the system; an empty function restores the system box.
// The responder runs on the thread that asked for the box.
using TZMessageBoxResponder = std::function<TZMessageBoxAnswer(const TZMessageBoxRequest&)>;
void TZSetMessageBoxResponder(TZMessageBoxResponder inResponder);

// The program's own boxes: shows the box and returns true with the answer in outAnswer, or false
// when it cannot show it. Runs on the thread that asked for the box; responders come first. An
// empty function removes the presenter.
using TZMessageBoxPresenter =
    std::function<bool(const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer)>;
void TZSetMessageBoxPresenter(TZMessageBoxPresenter inPresenter);
// The presenter's way to close its open boxes: each returns its nobody-there answer
// (TZDefaultMessageBoxAnswer). Called on any thread; an empty function removes it.
using TZMessageBoxDismisser = std::function<void()>;
void TZSetMessageBoxDismisser(TZMessageBoxDismisser inDismisser);

// For a program on its way out (a termination signal): every box that is open closes (through the
// dismisser) and answers as if nobody were there, and every box asked for from now on answers so
// at once without being shown. Responders are not asked any more either. Any thread; it cannot be
// undone.
void TZDismissMessageBoxes();

// A box with a single OK button and the process-wide fatal-error caption "Tarsel Ostrel".
void TZShowMessageBox(const TZString& inText);
