// An X server (Xvfb) of one test's own. Xvfb chooses the display number itself (-displayfd) and
// names it once it accepts connections, so tests started at the same time never share a server.
// It never resets (-noreset): by default an X server resets when its last client leaves, and a
// client that connects meanwhile (a box right after xwininfo looked for windows) is dropped.
// The server ends with the object, and with the test process if that is killed.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tztest {

class XvfbDisplay {
 public:
  // inSize: the screen, as "<width>x<height>"; inOpenAccess: any local client may connect (-ac),
  // for clients that run as another user.
  explicit XvfbDisplay(const std::string& inSize, bool inOpenAccess = false) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = inSize + "x24";
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", inOpenAccess ? "-ac" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) m_name = ":" + number;
  }
  ~XvfbDisplay() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool Ready() const { return !m_name.empty(); }
  // ":<number>", or empty when the server did not start.
  const std::string& Name() const { return m_name; }

 private:
  pid_t m_pid = -1;
  std::string m_name;
};

// Writes to inPath jwm's own configuration with its system tray (the dock) taken out, for
// `jwm -f inPath`: a desktop where the installer's icon has no tray and takes its stand-in. False
// when it cannot.
inline bool WriteJwmConfigWithoutDock(const std::string& inPath) {
  std::ifstream system("/etc/jwm/system.jwmrc");
  std::stringstream text;
  text << system.rdbuf();
  std::string config = text.str();
  for (size_t at = config.find("<Dock/>"); at != std::string::npos; at = config.find("<Dock/>"))
    config.erase(at, 7);
  std::ofstream file(inPath);
  file << config;
  return system.good() && !config.empty() && static_cast<bool>(file.flush());
}

}  // namespace tztest
