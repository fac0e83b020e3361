// The installer's process-wide set-up and teardown: libcurl stays initialised until the analytics
// thread has sent its last ping, and is cleaned up only then.
//
// The analytics service is a small loopback listener of the test that answers a ping only after a
// delay (a slow service), so that the ping is still in flight when the teardown starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "TestFiles.h"
#include "analytics/BKInstallerTelvoThread.h"
#include "analytics/BKTelvoEventQueue.h"
#include "installer/BKInstallerProcess.h"
#include "network/ITZInternetFileDownloader.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZException.h"
#include "platform/TZExceptionUtils.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"

namespace {

// Accepts one connection on 127.0.0.1, reads the request, waits inDelayMs, notes whether libcurl is
// still initialised, answers 200 and waits for the client to close. Every wait is bounded.
class SlowPingService {
 public:
  explicit SlowPingService(int inDelayMs) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 4) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, inDelayMs] { Serve(inDelayMs); });
  }
  ~SlowPingService() {
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) close(m_listener);
  }
  int Port() const { return m_port; }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  std::atomic<bool> m_requestSeen{false};
  std::atomic<bool> m_curlInitialisedAtAnswer{false};
  std::atomic<bool> m_answered{false};
  std::atomic<bool> m_clientClosed{false};
  std::string m_request;

 private:
  static bool WaitReadable(int inFd, int inMs) {
    pollfd entry{inFd, POLLIN, 0};
    return poll(&entry, 1, inMs) == 1;
  }

  void Serve(int inDelayMs) {
    if (!WaitReadable(m_listener, 10000)) return;
    const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char buffer[4096];
    while (m_request.find("\r\n\r\n") == std::string::npos && WaitReadable(client, 5000)) {
      const ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      m_request.append(buffer, static_cast<size_t>(n));
    }
    m_requestSeen = m_request.find("\r\n\r\n") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(inDelayMs));
    m_curlInitialisedAtAnswer = ITZInternetFileDownloader::IsCurlInitialized();
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    m_answered = write(client, answer, sizeof answer - 1) == static_cast<ssize_t>(sizeof answer - 1);
    while (WaitReadable(client, 5000)) {
      if (read(client, buffer, sizeof buffer) <= 0) {
        m_clientClosed = true;
        break;
      }
    }
    close(client);
  }

  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

TEST(InstallerProcessTest, LibcurlIsCleanedUpOnlyAfterTheAnalyticsThreadsLastPing) {
  tztest::ScratchFolder scratch("tzprocess");
  setenv("XDG_DATA_HOME", (scratch.Path() + "/data").c_str(), 1);
  TZLogger& logger = TZLogger::Instance();
  const TZString logBefore = logger.GetLogFile();
  logger.SetLogFile(TZString((scratch.Path() + "/log.txt").c_str()));
  const bool enabledBefore = logger.m_enabled.exchange(true);

  SlowPingService service(600);
  ASSERT_GT(service.Port(), 0);
  setenv("TZ_TELVO_HOST", "127.0.0.1", 1);
  setenv("TZ_TELVO_PORT", std::to_string(service.Port()).c_str(), 1);
  InstallerCustomExceptionHandler handler;
  EXPECT_FALSE(ITZInternetFileDownloader::IsCurlInitialized());
  {
    const BKInstallerProcess process;
    EXPECT_TRUE(process.IsCurlInitialized());
    EXPECT_TRUE(ITZInternetFileDownloader::IsCurlInitialized());
    StartTelvoThread(&handler);
    SendTelvoEvent(TZString(u"Launch"), TZString(u"Linux_6.1.0_64-bit"));
    // The ping is on its way; the teardown starts while the service still holds its answer.
    for (int i = 0; i < 500 && !service.m_requestSeen; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(service.m_requestSeen);
  }
  const bool curlAfter = ITZInternetFileDownloader::IsCurlInitialized();
  service.Join();
  logger.SetLogFile(logBefore);
  logger.m_enabled = enabledBefore;
  unsetenv("TZ_TELVO_HOST");
  unsetenv("TZ_TELVO_PORT");

  EXPECT_EQ(0u, service.m_request.rfind("GET /telvo/ping?", 0)) << service.m_request;
  EXPECT_TRUE(service.m_curlInitialisedAtAnswer) << "libcurl was cleaned up while the ping was in flight";
  EXPECT_TRUE(service.m_answered);
  EXPECT_TRUE(service.m_clientClosed);
  EXPECT_FALSE(curlAfter);
  const std::string log = tztest::ReadFile(scratch.Path() + "/log.txt");
  EXPECT_NE(std::string::npos, log.find("Telvo Launch Linux_6.1.0_64-bit")) << log;
  EXPECT_EQ(std::string::npos, log.find("Telvo error")) << "the ping failed:\n" << log;
}

// Runs inChild in a death test that expects exit code inCode, then checks that the session folder
// the child wrote into its record file is gone. The child re-runs the test and finds the parent's
// record file in the environment.
void ExpectTheSessionFolderGoneAfter(void (*inChild)(const std::string&), int inCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<tztest::ScratchFolder> scratch;
  std::string record;
  if (const char* inherited = std::getenv("TZ_PROCESS_TEST_RECORD")) {
    record = inherited;
  } else {
    scratch.emplace("tzprocess");
    record = scratch->Path() + "/session.txt";
    setenv("TZ_PROCESS_TEST_RECORD", record.c_str(), 1);
  }
  EXPECT_EXIT(inChild(record), ::testing::ExitedWithCode(inCode), "");
  unsetenv("TZ_PROCESS_TEST_RECORD");
  const std::string session = tztest::ReadFile(record);
  ASSERT_FALSE(session.empty());
  EXPECT_FALSE(std::filesystem::exists(session)) << session;
}

// In the child: a run with its session folder ends by a fatal error (std::exit, status 1), which
// skips the run's stack. The folder's path goes to a file for the parent.
void FatalEndOfARun(const std::string& inRecord) {
  const BKInstallerProcess process;
  const TZFile package = TZFileUtil::CreateUniqueDataFile(TZString(u"morlix_build"));
  std::ofstream(inRecord) << TZFileUtil::GetSessionTempFolder().ToString().ToUTF8();
  if (package.ToString().empty()) std::exit(2);
  TZExceptionUtils::HandleFatalException(TZFatalException());
  std::exit(3);  // not reached: the fatal error ends the process
}

TEST(InstallerProcessTest, AFatalEndStillRemovesTheSessionFolder) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ExpectTheSessionFolderGoneAfter(FatalEndOfARun, 1);
}

// A termination signal reaches the run's exit request on another thread, once; a request set
// after the signal is called at once; the teardown puts the default action back.
TEST(InstallerProcessTest, ATerminationSignalCallsTheExitRequest) {
  static std::atomic<int> s_calls{0};
  static std::atomic<bool> s_otherThread{false};
  static const std::thread::id s_testThread = std::this_thread::get_id();
  s_calls.store(0);
  {
    const BKInstallerProcess process;
    BKInstallerProcess::SetExitRequest(
        [](void* inCalls) {
          static_cast<std::atomic<int>*>(inCalls)->fetch_add(1);
          s_otherThread.store(std::this_thread::get_id() != s_testThread);
        },
        &s_calls);
    EXPECT_EQ(BKInstallerProcess::ReceivedSignal(), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    for (int i = 0; i < 500 && s_calls.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(s_calls.load(), 1);
    EXPECT_TRUE(s_otherThread.load());
    EXPECT_EQ(BKInstallerProcess::ReceivedSignal(), SIGTERM);
    std::atomic<int> later{0};
    BKInstallerProcess::SetExitRequest(
        [](void* inCalls) { static_cast<std::atomic<int>*>(inCalls)->fetch_add(1); }, &later);
    EXPECT_EQ(later.load(), 1);
    BKInstallerProcess::SetExitRequest(nullptr, nullptr);
  }
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The child of the test below: a run with a session folder gets two signals and no exit request.
void TwoSignals(const std::string& inRecord) {
  const BKInstallerProcess process;
  const TZPath session = TZFileUtil::GetSessionTempFolder();
  std::ofstream(inRecord) << session.ToString().ToUTF8();
  if (session.ToString().empty()) std::exit(2);
  raise(SIGTERM);
  raise(SIGINT);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::exit(3);  // not reached: the second signal ends the process at once
}

// A second signal does not wait for the ordinary way out: the session folder is removed and the
// process ends with 128 + the first signal.
TEST(InstallerProcessTest, ASecondSignalRemovesTheSessionFolderAndEnds) {
  ExpectTheSessionFolderGoneAfter(TwoSignals, 128 + SIGTERM);
}

}  // namespace
