#include <string>

#include "installer/BKInstallerApp.h"
#include "installer/BKInstallerProcess.h"
#include "platform/TZProcessList.h"
#include "ui/XBKInstallerUICore.h"

int main(int argc, char** argv) {
  // Every box of the program in its own look (in the window, or a small window of its own).
  XBKInstallerUICore::UseOwnMessageBoxes();
  TZSetProcessArguments(argc, argv);
  // Before any thread starts; its teardown runs after every thread has stopped.
  const BKInstallerProcess process;
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  constexpr int kShowNormal = 1;
  static int s_instance;
  const int status = BKInstallerMain(&s_instance, nullptr, TZString(commandLine.c_str()), kShowNormal);
  // A run ended by a termination signal says so, as a shell reports a process the signal ended.
  const int received = BKInstallerProcess::ReceivedSignal();
  return received != 0 ? 128 + received : status;
}
