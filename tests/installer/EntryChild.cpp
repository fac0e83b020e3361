// The child of InstallerEntryTest.NormalRunSendsTestThenLaunch: runs the installer's entry once
// as a fresh process (under a unique executable name, so that no other running test counts as
// another instance) and checks what it did. Prints "entry child: ok" and exits 0 when every
// check holds; otherwise prints each failed check and exits 1.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analytics/BKTelvoEventQueue.h"
#include "installer/BKInstallerApp.h"
#include "platform/TZFileUtil.h"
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

// The analytics thread's lines ("Telvo <name> <value>") in a log file, in order.
std::vector<std::string> TelvoLines(const std::string& inLog) {
  std::vector<std::string> found;
  std::ifstream in(inLog);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" Telvo ");
    if (at != std::string::npos) found.push_back(line.substr(at + 1));
  }
  return found;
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
  // The analytics thread took both events, in order, before the entry returned ("Test" may have
  // gone to the default log, before the switch).
  auto telvo = TelvoLines(TZFileUtil::GetTempFolder().ToString().ToUTF8() + "/tzbk_log.txt");
  const auto installerTelvo = TelvoLines(TZLogger::Instance().GetLogFile().ToUTF8());
  telvo.insert(telvo.end(), installerTelvo.begin(), installerTelvo.end());
  Check(telvo.size() == 2, "two events handled by the analytics thread");
  if (telvo.size() == 2) {
    Check(telvo[0] == "Telvo Test campaign7", "first event is Test with the first argument");
    Check(telvo[1] == "Telvo Launch " + GetOSDescription().ToUTF8(), "then Launch with the OS description");
  }
  Check(queue.Size() == 0, "the queue is empty");
  Check(TZLogger::Instance().m_enabled, "logging on");
  Check(TZLogger::Instance().m_echoToStdout, "echo to standard output on");
  if (gFailures == 0) {
    std::printf("entry child: ok\n");
  }
  return gFailures == 0 ? 0 : 1;
}
