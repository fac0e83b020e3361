// Modal message boxes. Every box of the program goes through TZRunMessageBox, so that tests can
// answer them (TZSetMessageBoxResponder).
//
// With a display (DISPLAY or WAYLAND_DISPLAY set) the box is an SDL message box, shown by a copy
// of the program started for it (TZServeMessageBoxRequest), while the calling thread blocks until
// the user answers: Enter picks the default button, Escape Cancel or No. With no display, or when
// the box cannot be shown, the caption and text are written to standard error and the box answers
// as if nobody were there (TZDefaultMessageBoxAnswer): OK, Cancel or No, never Retry or Yes.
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

// A thread that runs a window's event loop may keep it running while its own boxes are open (so
// the window goes on painting, as an owner window does under a modal box): with a pump set for
// the calling thread, a system box asked for on this thread is shown on a helper thread, and this
// thread runs inPump until the box is answered. The pump must return soon after inAnswered()
// turns true. An empty function removes the pump. Responders still take precedence.
using TZMessageBoxModalPump = std::function<void(const std::function<bool()>& inAnswered)>;
void TZSetMessageBoxModalPump(TZMessageBoxModalPump inPump);

// A system box is shown by a copy of the program started for it (see the platform half). A program
// that shows system boxes calls this first thing in main, before any thread starts: in such a copy
// it shows the box and ends the process with the answer; in any other process it returns at once.
// A program that never calls it shows every box on standard error.
void TZServeMessageBoxRequest();

// For a program on its way out (a termination signal): every box that is open closes and answers,
// and every box asked for from now on answers at once without being shown, as if nobody were
// there (TZDefaultMessageBoxAnswer). Responders are not asked any more either. Any thread; it
// cannot be undone.
void TZDismissMessageBoxes();

// A box with a single OK button and the process-wide fatal-error caption "Tarsel Ostrel".
void TZShowMessageBox(const TZString& inText);
