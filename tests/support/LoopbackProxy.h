// A real HTTP proxy for tests: tinyproxy on 127.0.0.1, started by the constructor in a folder the
// test gives and stopped by the destructor. It forwards plain HTTP, tunnels CONNECT to any port
// and logs every connection it opens for a client, so a test can see that traffic went through it.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tztest {

class LoopbackProxy {
 public:
  explicit LoopbackProxy(const std::string& inFolder) : m_log(inFolder + "/proxy.log") {
    const std::string conf = inFolder + "/proxy.conf";
    m_port = FreePort();
    {
      std::ofstream f(conf);
      f << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\nAllow 127.0.0.1\n"
        << "LogLevel Info\nLogFile \"" << m_log << "\"\n";
    }
    std::vector<std::string> args = {"tinyproxy", "-d", "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&m_pid, "tinyproxy", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it accepts connections (a few hundred milliseconds at most).
    for (int i = 0; i < 100 && m_pid > 0 && !Accepts(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~LoopbackProxy() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  bool Ok() const { return m_pid > 0 && Accepts(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  std::string Log() const {
    std::ifstream f(m_log, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Lines of the log that record a connection to inPort made for a client.
  int ConnectionsTo(int inPort) const {
    const std::string log = Log();
    const std::string needle = "opensock: opening connection to 127.0.0.1:" + std::to_string(inPort) + "\n";
    int count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
  }

 private:
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  bool Accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  std::string m_log;
  int m_port = 0;
  pid_t m_pid = -1;
};

}  // namespace tztest
