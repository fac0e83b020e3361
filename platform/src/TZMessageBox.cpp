#include "platform/TZMessageBox.h"

#include <atomic>
#include <cstdio>

#include "XTZMessageBox.h"
#include "platform/TZMutex.h"
#include "platform/TZWorkerThread.h"

namespace {

TZMutex& ResponderMutex() {
  static TZMutex mutex;
  return mutex;
}

TZMessageBoxResponder& Responder() {
  static TZMessageBoxResponder responder;
  return responder;
}

thread_local TZMessageBoxModalPump t_modalPump;

std::atomic<bool> s_dismissed{false};

TZMessageBoxAnswer ShowSystemBox(const TZMessageBoxRequest& inRequest) {
  TZMessageBoxAnswer answer = TZDefaultMessageBoxAnswer(inRequest.m_buttons);
  if (XTZShowSystemMessageBox(inRequest, answer)) return answer;
  std::fprintf(stderr, "%s: %s\n", inRequest.m_caption.ToUTF8().c_str(), inRequest.m_text.ToUTF8().c_str());
  std::fflush(stderr);
  return TZDefaultMessageBoxAnswer(inRequest.m_buttons);
}

// Shows one box on its own thread while the asking thread pumps.
class ModalBoxThread : public TZWorkerThread {
 public:
  explicit ModalBoxThread(const TZMessageBoxRequest& inRequest) : TZWorkerThread(2), m_request(inRequest) {}
  ~ModalBoxThread() override { Join(); }
  void Run() override {
    m_answer = ShowSystemBox(m_request);
    m_answered.store(true);
  }
  const TZMessageBoxRequest& m_request;
  TZMessageBoxAnswer m_answer = kTZAnswerOK;
  std::atomic<bool> m_answered{false};
};

}  // namespace

void TZServeMessageBoxRequest() { XTZServeMessageBoxRequest(); }

void TZSetMessageBoxModalPump(TZMessageBoxModalPump inPump) { t_modalPump = std::move(inPump); }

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

void TZDismissMessageBoxes() {
  s_dismissed.store(true);
  XTZCloseSystemMessageBoxes();
}

TZMessageBoxAnswer TZRunMessageBox(const TZMessageBoxRequest& inRequest) {
  if (s_dismissed.load()) return TZDefaultMessageBoxAnswer(inRequest.m_buttons);
  TZMessageBoxResponder responder;
  {
    TZLock lock(ResponderMutex());
    responder = Responder();
  }
  // The responder and the box block; neither runs under the lock.
  if (responder) return responder(inRequest);
  if (!t_modalPump) return ShowSystemBox(inRequest);
  // A copy: the pump may show another box of its own (it then nests the same way).
  const TZMessageBoxModalPump pump = t_modalPump;
  ModalBoxThread box(inRequest);
  try {
    box.Start();
  } catch (...) {
    return ShowSystemBox(inRequest);
  }
  pump([&box] { return box.m_answered.load(); });
  box.Join();
  return box.m_answer;
}

void TZShowMessageBox(const TZString& inText) {
  static const TZString caption = TZString("Tarsel Ostrel");
  TZMessageBoxRequest request;
  request.m_caption = caption;
  request.m_text = inText;
  request.m_buttons = kTZMessageBoxOK;
  TZRunMessageBox(request);
}
