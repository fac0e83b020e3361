// The analytics thread against nginx on loopback (pings logged to telvo.log) and the fault server
// (a service that never answers), and the process-wide start and stop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TelvoTestSupport.h"
#include "TestServers.h"
#include "analytics/BKInstallerAnalytics.h"
#include "analytics/BKInstallerTelvoThread.h"
#include "analytics/BKTelvoEventQueue.h"
#include "platform/TZCustomExceptionHandler.h"

namespace {

using namespace telvotest;
using Clock = std::chrono::steady_clock;

tztest::TestServers& Servers() { return tztest::TestServers::Shared(); }

// The port of a loopback URL "http://127.0.0.1:<port>/...".
std::string PortOf(const std::string& inUrl) {
  const size_t colon = inUrl.find(':', 7);
  return inUrl.substr(colon + 1, inUrl.find('/', colon) - colon - 1);
}

double SecondsSince(Clock::time_point inStart) {
  return std::chrono::duration<double>(Clock::now() - inStart).count();
}

struct Event {
  std::u16string m_name, m_value;
  std::string m_nameText, m_sentValue;  // as the service receives them
};

class TelvoThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZ_REQUIRE_TEST_SERVERS();
    PointAt(Servers().NginxHttp("/"));
    fs::create_directories(m_scratch.TelvoFolder());
  }
  void TearDown() override {
    unsetenv("TZ_TELVO_HOST");
    unsetenv("TZ_TELVO_PORT");
  }
  static void PointAt(const std::string& inUrl) {
    setenv("TZ_TELVO_HOST", "127.0.0.1", 1);
    setenv("TZ_TELVO_PORT", PortOf(inUrl).c_str(), 1);
  }
  std::string SeedId(int inNumber) {
    const std::string id = TestUserId(inNumber);
    WriteFile(m_scratch.IdFile(), id);
    return id;
  }
  size_t CountMessages(const std::string& inMessage) const {
    const auto messages = m_scratch.LogMessages();
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), inMessage));
  }

  TelvoScratch m_scratch;
  InstallerCustomExceptionHandler m_handler;
  BKTelvoEventQueue m_queue;
};

// The events of a successful run, with a state value that needs encoding on the way.
std::vector<Event> RunEvents() {
  std::vector<Event> events = {
      {u"Launch", u"Linux_6.1.0_64-bit", "Launch", "Linux_6.1.0_64-bit"},
      {u"InstallBegin", u"", "InstallBegin", ""},
      {u"HandshakeBegin", u"", "HandshakeBegin", ""},
      {u"HandshakeDone", u"1", "HandshakeDone", "1"},
      {u"DownloadBegin", u"", "DownloadBegin", ""},
  };
  for (int percent = 0; percent < 100; percent += 5) {
    const std::string text = std::to_string(percent);
    events.push_back({u"DownloadProgress", TZString(text.c_str()), "DownloadProgress", text});
  }
  const Event tail[] = {
      {u"DownloadDone", u"1", "DownloadDone", "1"},
      {u"ExtractBegin", u"", "ExtractBegin", ""},
      {u"ExtractDone", u"", "ExtractDone", ""},
      {u"SetupBegin", u"", "SetupBegin", ""},
      {u"SetupDone", u"", "SetupDone", ""},
      {u"AppLaunchBegin", u"", "AppLaunchBegin", ""},
      {u"AppLaunchDone", u"", "AppLaunchDone", ""},
      {u"AppMaximizeClick", u"kStateAppLaunch 100% done#1 & more", "AppMaximizeClick",
       "kStateAppLaunch%20100%%20done%231%20&%20more"},
      {u"InstallSuccess", u"", "InstallSuccess", ""},
  };
  events.insert(events.end(), std::begin(tail), std::end(tail));
  return events;
}

// Checks that inPings are inEvents in order, with the same uid, one session and sequences from 0.
void ExpectRun(const std::vector<Ping>& inPings, const std::vector<Event>& inEvents, const std::string& inUid,
               uint64_t inFirstSecond, uint64_t inLastSecond) {
  ASSERT_EQ(inEvents.size(), inPings.size());
  const std::string session = GetTelvoSessionText().ToUTF8();
  for (size_t i = 0; i < inPings.size(); ++i) {
    SCOPED_TRACE("ping " + std::to_string(i) + ": " + inPings[i].m_uri);
    const Ping& ping = inPings[i];
    ASSERT_EQ(6u, ping.m_query.size());
    EXPECT_EQ("/telvo/ping", ping.m_uri.substr(0, ping.m_uri.find('?')));
    EXPECT_EQ(inUid, ping.Get("uid"));
    EXPECT_EQ("MorlixInstallerTelvo", ping.Get("app"));
    EXPECT_EQ(inEvents[i].m_nameText, ping.Get("name"));
    EXPECT_EQ(inEvents[i].m_sentValue, ping.Get("value"));
    EXPECT_EQ("1.0.0.1", ping.Get("version"));
    const std::string group = ping.Get("group");
    const std::string prefix = session + "_" + std::to_string(i) + "_";
    ASSERT_EQ(prefix, group.substr(0, prefix.size()));
    const uint64_t seconds = std::stoull(group.substr(prefix.size()));
    EXPECT_LE(inFirstSecond, seconds);
    EXPECT_GE(inLastSecond, seconds);
  }
}

uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

TEST_F(TelvoThreadTest, WholeRunArrivesInOrderWithOneUidOneSessionAndCountedSequence) {
  const std::vector<Event> events = RunEvents();
  const uint64_t first = Now();
  BKInstallerTelvoThread thread(&m_queue, &m_handler);
  thread.Start();
  // The service thread's reports, while the sender runs.
  std::thread producer([&] {
    for (const Event& event : events) m_queue.Push(TZString(event.m_name), TZString(event.m_value));
  });
  producer.join();
  // A run's events go out while it runs; the stop comes after them (a stop with events still
  // queued is the process-wide test's case).
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (thread.GetSequence() < static_cast<int>(events.size()) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  thread.Stop();
  const uint64_t last = Now();

  // First run: the id was made then and every ping carries it.
  const std::string uid = ReadFile(m_scratch.IdFile());
  ASSERT_EQ(22u, uid.size());
  const std::string log =
      Servers().WaitForTelvoLog({"uid=" + uid + "&app=MorlixInstallerTelvo&name=InstallSuccess"});
  ExpectRun(PingsOf(log, uid), events, uid, first, last);
  EXPECT_EQ(static_cast<int>(events.size()), thread.GetSequence());
  EXPECT_EQ(0u, m_queue.Size());
  // Each event was logged once, in order, and none failed.
  const auto messages = m_scratch.LogMessages();
  ASSERT_EQ(events.size(), messages.size());
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ("Telvo " + events[i].m_nameText + " " + TZString(events[i].m_value).ToUTF8(), messages[i]);
}

TEST_F(TelvoThreadTest, DisableFileStopsSendingAndKeepsTheSequence) {
  const std::string uid = SeedId(21);
  fs::create_directories(m_scratch.DisableFile().parent_path());
  WriteFile(m_scratch.DisableFile(), "");
  BKInstallerTelvoThread thread(&m_queue, &m_handler);
  thread.Start();
  m_queue.Push(TZString(u"Launch"), TZString(u"off-1"));
  m_queue.Push(TZString(u"InstallBegin"), TZString(u"off-2"));
  m_queue.Push(TZString(u"HandshakeBegin"), TZString(u"off-3"));
  thread.Stop();
  EXPECT_EQ(0, thread.GetSequence());
  EXPECT_EQ(1u, CountMessages("Telvo Launch off-1"));
  EXPECT_EQ(1u, CountMessages("Telvo HandshakeBegin off-3"));

  // Without the file the next event goes out with the sequence it would have had first.
  fs::remove(m_scratch.DisableFile());
  thread.Start();
  m_queue.Push(TZString(u"HandshakeDone"), TZString(u"on-1"));
  thread.Stop();
  EXPECT_EQ(1, thread.GetSequence());
  const std::string log =
      Servers().WaitForTelvoLog({"uid=" + uid + "&app=MorlixInstallerTelvo&name=HandshakeDone"});
  const auto pings = PingsOf(log, uid);
  ASSERT_EQ(1u, pings.size()) << log;
  EXPECT_EQ("on-1", pings[0].Get("value"));
  EXPECT_EQ(GetTelvoSessionText().ToUTF8() + "_0_", pings[0].Get("group").substr(0, 19));
}

TEST_F(TelvoThreadTest, EmptyNameIsLoggedAndNotSentAndTheThreadGoesOn) {
  const std::string uid = SeedId(22);
  BKInstallerTelvoThread thread(&m_queue, &m_handler);
  thread.Start();
  m_queue.Push(TZString(), TZString(u"orphan"));
  m_queue.Push(TZString(u"Launch"), TZString(u"after"));
  thread.Stop();
  EXPECT_EQ(1, thread.GetSequence());
  const auto messages = m_scratch.LogMessages();
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ("Telvo  orphan", messages[0]);
  EXPECT_EQ("Telvo Launch after", messages[1]);
  const auto pings =
      PingsOf(Servers().WaitForTelvoLog({"uid=" + uid + "&app=MorlixInstallerTelvo&name=Launch"}), uid);
  ASSERT_EQ(1u, pings.size());
  EXPECT_EQ("after", pings[0].Get("value"));
}

TEST_F(TelvoThreadTest, NoIdMeansNoPingAndNoCrash) {
  // The Telvo folder cannot be made: a file stands where "Tarsel" belongs.
  fs::remove_all(m_scratch.Data() / "Tarsel");
  WriteFile(m_scratch.Data() / "Tarsel", "in the way");
  BKInstallerTelvoThread thread(&m_queue, &m_handler);
  thread.Start();
  m_queue.Push(TZString(u"Launch"), TZString(u"no-id"));
  thread.Stop();
  EXPECT_EQ(0, thread.GetSequence());
  EXPECT_EQ(1u, CountMessages("Telvo Launch no-id"));
  EXPECT_EQ(1u, CountMessages("Assert failed: Telvo Directory not present at "
                              "..\\..\\..\\source\\application\\installer\\BKInstallerAnalytics:138"));
  EXPECT_EQ(0u, CountMessages("Telvo error"));
  EXPECT_EQ(std::string::npos, ReadFile(Servers().TelvoLog()).find("value=no-id"));
}

TEST_F(TelvoThreadTest, ServiceDownLogsEveryFailureWithoutHoldingAnyone) {
  SeedId(23);
  setenv("TZ_TELVO_PORT", "1", 1);  // nothing listens there
  BKInstallerTelvoThread thread(&m_queue, &m_handler);
  thread.Start();
  for (int i = 0; i < 5; ++i)
    m_queue.Push(TZString(u"DownloadProgress"), TZString(std::to_string(i * 5).c_str()));
  // Let the sender meet the dead service before the stop.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (CountMessages("Telvo error") < 5 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = Clock::now();
  thread.Stop();
  const double stopSeconds = SecondsSince(start);
  std::printf("[ measured ] stop with a dead service: %.3f s\n", stopSeconds);
  EXPECT_LT(stopSeconds, 1.0);
  EXPECT_EQ(5u, CountMessages("Telvo error"));
  // Each ping was tried once and counted.
  EXPECT_EQ(5, thread.GetSequence());
}

TEST_F(TelvoThreadTest, StalledServiceHoldsNeitherProducersNorTheStopBeyondOnePing) {
  SeedId(24);
  PointAt(Servers().FaultHttp("/"));
  BKInstallerTelvoThread thread(&m_queue, &m_handler);
  thread.Start();
  m_queue.Push(TZString(u"InstallBegin"), TZString(u"stall-0"));
  // Wait until the fault server holds the first ping.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto pingsSeen = [] {
    size_t count = 0;
    for (const auto& request : Servers().FaultRequests()) count += request.path == "/telvo/ping";
    return count;
  };
  while (pingsSeen() == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(1u, pingsSeen());

  // Stage reports while the sender is stuck: each returns at once.
  double slowestPush = 0;
  for (int i = 1; i <= 200; ++i) {
    const auto start = Clock::now();
    m_queue.Push(TZString(u"DownloadProgress"), TZString(("stall-" + std::to_string(i)).c_str()));
    slowestPush = std::max(slowestPush, SecondsSince(start));
  }
  std::printf("[ measured ] slowest of 200 queued events while the service stalls: %.6f s\n", slowestPush);
  EXPECT_LT(slowestPush, 0.5);

  const auto start = Clock::now();
  thread.Stop();
  const double stopSeconds = SecondsSince(start);
  std::printf("[ measured ] stop behind a stalled ping and 200 queued events: %.3f s\n", stopSeconds);
  // The ping in flight only: the request helper's 5-second time-out, with room for a loaded
  // machine, but less than the 10 s of a second stalled ping (one ping each for the 201 events
  // would take 1005 s).
  EXPECT_LT(stopSeconds, 9.0);
  // Every event logged its line and its failure; only the first reached the service.
  EXPECT_EQ(201u, CountMessages("Telvo error"));
  EXPECT_EQ(1u, CountMessages("Telvo DownloadProgress stall-200"));
  EXPECT_EQ(1u, pingsSeen());
  EXPECT_EQ(1, thread.GetSequence());
  EXPECT_EQ(0u, m_queue.Size());
}

TEST_F(TelvoThreadTest, ProcessWideThreadStartsOnceAndStopsAfterTheQueuedEvents) {
  const std::string uid = SeedId(25);
  BKTelvoEventQueue& queue = BKTelvoEventQueue::Instance();
  while (queue.Size()) queue.PopFront();
  StopTelvoThread();  // nothing to stop yet
  // Events queued before the thread runs wait for it.
  SendTelvoEvent(TZString(u"Test"), TZString(u"early"));
  StartTelvoThread(&m_handler);
  BKInstallerTelvoThread* const thread = GetTelvoThread();
  ASSERT_NE(nullptr, thread);
  StartTelvoThread(&m_handler);  // already running: no second consumer
  EXPECT_EQ(thread, GetTelvoThread());
  const int firstSequence = thread->GetSequence();
  SendTelvoEvent(TZString(u"Launch"), TZString(u"one"));
  SendTelvoEvent(TZString(u"InstallBegin"), TZString(u"two"));
  StopTelvoThread();
  // Events after the stop marker stay queued.
  SendTelvoEvent(TZString(u"InstallExit"), TZString(u"late"));
  EXPECT_EQ(1u, queue.Size());
  queue.PopFront();

  EXPECT_EQ(firstSequence + 3, thread->GetSequence());
  const auto pings =
      PingsOf(Servers().WaitForTelvoLog({"uid=" + uid + "&app=MorlixInstallerTelvo&name=InstallBegin"}), uid);
  ASSERT_EQ(3u, pings.size());
  EXPECT_EQ("early", pings[0].Get("value"));
  EXPECT_EQ("one", pings[1].Get("value"));
  EXPECT_EQ("two", pings[2].Get("value"));
}

TEST_F(TelvoThreadTest, ManyProducersWhileTheSenderRunsAndStopsLoseNothingBeforeTheMarker) {
  const std::string uid = SeedId(26);
  constexpr int kProducers = 8;
  constexpr int kEach = 30;
  BKInstallerTelvoThread thread(&m_queue, &m_handler);
  thread.Start();
  std::atomic<int> queued{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      const TZString name(("P" + std::to_string(p)).c_str());
      for (int i = 0; i < kEach; ++i) {
        m_queue.Push(name, TZString(std::to_string(i).c_str()));
        ++queued;
        std::this_thread::yield();
      }
    });
  }
  // Stop while the producers are still at work.
  while (queued < kProducers * kEach / 2) std::this_thread::yield();
  thread.Stop();
  for (std::thread& producer : producers) producer.join();

  // Handled events: each producer's first k events; the queue holds exactly the rest, in order.
  std::map<std::string, int> handled;
  int handledCount = 0;
  for (const std::string& message : m_scratch.LogMessages()) {
    if (message.rfind("Telvo P", 0) != 0) continue;
    const size_t space = message.find(' ', 6);
    const std::string name = message.substr(6, space - 6);
    EXPECT_EQ(std::to_string(handled[name]), message.substr(space + 1)) << message;
    ++handled[name];
    ++handledCount;
  }
  std::map<std::string, int> next = handled;
  int leftover = 0;
  while (m_queue.Size()) {
    const BKTelvoEvent event = m_queue.WaitFront();
    m_queue.PopFront();
    ASSERT_FALSE(event.IsStopMarker());
    const std::string name = event.m_name.ToUTF8();
    EXPECT_EQ(std::to_string(next[name]), event.m_value.ToUTF8()) << name;
    ++next[name];
    ++leftover;
  }
  EXPECT_EQ(kProducers * kEach, handledCount + leftover);
  EXPECT_GE(handledCount, kProducers * kEach / 2);
  // Every handled event went out (or, past the stop's grace time, logged its failure), with the
  // sequence counting the pings sent.
  const int failed = static_cast<int>(CountMessages("Telvo error"));
  EXPECT_EQ(handledCount - failed, thread.GetSequence());
  const auto pings = PingsOf(Servers().WaitForTelvoLog({"group=" + GetTelvoSessionText().ToUTF8() + "_" +
                                                        std::to_string(thread.GetSequence() - 1) + "_"}),
                             uid);
  ASSERT_EQ(static_cast<size_t>(thread.GetSequence()), pings.size());
  for (size_t i = 0; i < pings.size(); ++i)
    EXPECT_EQ(GetTelvoSessionText().ToUTF8() + "_" + std::to_string(i) + "_",
              pings[i].Get("group").substr(0, 18 + std::to_string(i).size()));
  std::printf("[ measured ] handled before the marker: %d, failed past the grace time: %d, left queued: %d\n",
              handledCount, failed, leftover);
}

}  // namespace
