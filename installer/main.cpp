#include <cstdlib>
#include <string>

#include "installer/BKInstallerApp.h"
#include "platform/TZProcessList.h"

int main(int argc, char** argv) {
  TZSetProcessArguments(argc, argv);
  // With no session bus named, SDL's D-Bus client would start one by forking dbus-launch from a
  // process whose other threads already run: such a fork can hang the installer (the child may
  // wait for a lock another thread held), and a bus started by the installer on the user's display
  // is not wanted. "disabled:" tells D-Bus there is none. Set while only this thread runs.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  constexpr int kShowNormal = 1;
  static int s_instance;
  return BKInstallerMain(&s_instance, nullptr, TZString(commandLine.c_str()), kShowNormal);
}
