// The child of InstallerEntryTest.NormalRunSendsTestThenLaunch: runs the installer's entry once
// as a fresh process (under a unique executable name, so that no other running test counts as
// another instance) and checks what it did. Prints "entry child: ok" and exits 0 when every
// check holds; otherwise prints each failed check and exits 1.
#include <cstdio>
#include <string>
#include <vector>

#include "analytics/BKTelvoEventQueue.h"
#include "installer/BKInstallerApp.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "platform/TZProcessList.h"

namespace {

int gFailures = 0;

void Check(bool inCondition, const std::string& inWhat) {
  if (!inCondition) {
    std::printf("entry child: failed: %s\n", inWhat.c_str());
    ++gFailures;
  }
}

std::vector<BKTelvoEvent> TakeQueue() {
  std::vector<BKTelvoEvent> events;
  BKTelvoEventQueue& queue = BKTelvoEventQueue::Instance();
  while (queue.Size()) {
    events.push_back(queue.WaitFront());
    queue.PopFront();
  }
  return events;
}

}  // namespace

int main() {
  BKTelvoEventQueue& queue = BKTelvoEventQueue::Instance();
  while (queue.Size()) queue.PopFront();
  const char* argv[] = {"prog", "campaign7", "ignored"};
  TZSetProcessArguments(3, argv);
  std::vector<TZMessageBoxRequest> boxes;
  TZSetMessageBoxResponder([&boxes](const TZMessageBoxRequest& inRequest) {
    boxes.push_back(inRequest);
    return kTZAnswerOK;
  });
  Check(BKInstallerMain(nullptr, nullptr, TZString(u"campaign7 ignored"), 1) == 0, "the entry returns 0");
  Check(boxes.empty(), "no message box");
  const auto events = TakeQueue();
  Check(events.size() == 2, "two events queued");
  if (events.size() == 2) {
    Check(events[0].m_name == TZString(u"Test"), "first event is Test");
    Check(events[0].m_value == TZString(u"campaign7"), "Test carries the first argument");
    Check(events[1].m_name == TZString(u"Launch"), "second event is Launch");
    Check(events[1].m_value == GetOSDescription(), "Launch carries the OS description");
  }
  Check(TZLogger::Instance().m_enabled, "logging on");
  Check(TZLogger::Instance().m_echoToStdout, "echo to standard output on");
  if (gFailures == 0) {
    std::printf("entry child: ok\n");
  }
  return gFailures == 0 ? 0 : 1;
}
