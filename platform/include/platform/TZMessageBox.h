// Modal message boxes. Every box of the program goes through TZRunMessageBox, so that tests can
// answer them (TZSetMessageBoxResponder).
//
// With a display (DISPLAY or WAYLAND_DISPLAY set) the box is an SDL message box, shown by a copy
// of the program started for it, while the calling thread blocks until the user answers: Enter
// picks the default button, Escape Cancel or No. With no display, or when the box cannot be
// shown, the caption and text are written to standard error and the default button is the
// answer.
#pragma once

#include <functional>

#include "platform/TZString.h"

enum TZMessageBoxButtons {
  kTZMessageBoxOK,           // OK; default OK
  kTZMessageBoxRetryCancel,  // Retry and Cancel; default Retry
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

// The answer a box gives when nobody can press a button.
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

// A box with a single OK button and the process-wide fatal-error caption "Tarsel Ostrel".
void TZShowMessageBox(const TZString& inText);
