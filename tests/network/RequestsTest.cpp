// Single requests against the loopback servers: the handshake request, the request log and the
// ping helper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "NetTestUtil.h"
#include "network/BKHandshakeResponse.h"
#include "network/ITZInternetFileDownloader.h"
#include "network/TZBKCurlFileDownloader.h"
#include "network/TZBKHandshakeRequest.h"
#include "platform/TZLogger.h"

using nettest::ScratchFolder;
using nettest::Slurp;
using nettest::T;

namespace {

// Every test first runs TZ_REQUIRE_TEST_SERVERS in SetUp; Servers() returns the one shared set of
// loopback servers, so files a test writes into its document root are seen by the nginx and fault
// servers that the test then calls.
class Requests : public ::testing::Test {
 protected:
  void SetUp() override { TZ_REQUIRE_TEST_SERVERS(); }
  tztest::TestServers& Servers() { return tztest::TestServers::Shared(); }

  // Handshake settings for a server on 127.0.0.1: TLS on, the run's CA.
  TZBKCloudParams Handshake(int inPort, const std::string& inPrefix = "") {
    TZBKCloudParams params;
    params.m_host = T("127.0.0.1");
    params.m_port = T(std::to_string(inPort));
    params.m_pathPrefix = T(inPrefix);
    params.m_caFile = TZPath(T(Servers().CaFile()));
    // A whole-request limit of 10 s; a test that needs a longer one overrides it on the returned
    // copy.
    params.m_timeoutMs = 10000;
    return params;
  }
  static int PortOf(const std::string& inUrl) { return std::stoi(inUrl.substr(inUrl.rfind(':') + 1)); }
};

}  // namespace

TEST_F(Requests, HandshakeOverHttpsReadsTheReply) {
  // The keys written here come back through BKHandshakeResponse::Read as m_result, m_downloadUrl,
  // m_installPath and m_buildNumber, as the expectations below check.
  Servers().WriteText("handshake.json", R"({"result":"success","morlixdownloadUrl":"https://x/p.zip",)"
                                        R"("morlixinstallPath":"/opt/m/m","morlixbuildNumber":"42"})");
  std::string body;
  // A null cancel pointer means the request runs with no cancellation flag; a result of 0 is
  // CURLE_OK, and body then holds the raw reply.
  const int result =
      TZBKHandshakeRequest::Perform(Handshake(PortOf(Servers().NginxHttps(""))), nullptr, body);
  ASSERT_EQ(result, 0);
  BKHandshakeResponse reply(body);
  reply.Read();
  EXPECT_EQ(reply.m_result.ToUTF8(), "success");
  EXPECT_EQ(reply.m_downloadUrl.ToUTF8(), "https://x/p.zip");
  EXPECT_EQ(reply.m_installPath.ToUTF8(), "/opt/m/m");
  EXPECT_EQ(reply.m_buildNumber.ToUTF8(), "42");
}

TEST_F(Requests, HandshakeHeadersArriveInOrder) {
  std::string body;
  ASSERT_EQ(TZBKHandshakeRequest::Perform(Handshake(PortOf(Servers().FaultHttps("")), "echo"), nullptr, body),
            0);
  std::vector<std::string> sent;
  for (const auto& h : TZBKHandshakeRequest::BuildHeaders()) sent.push_back(h.ToUTF8());
  // The echo lists every header line the server received, in order; ours follow libcurl's own.
  std::vector<std::string> received;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Host:", 0) != 0 && line.rfind("Accept:", 0) != 0) received.push_back(line);
  EXPECT_EQ(received, sent);
}

TEST_F(Requests, HandshakeStatusIsNotExamined) {
  std::filesystem::create_directories(Servers().DocRoot() + "/hs500");
  Servers().WriteText("hs500/handshake", R"({"result":"success"})");
  std::string body;
  // The fault server answers with status 500 and the hs500/handshake file as its body. Perform
  // still returns 0, and the body still parses, so a caller judges the reply by its content alone.
  ASSERT_EQ(TZBKHandshakeRequest::Perform(Handshake(PortOf(Servers().FaultHttps("")), "status/500/hs500"),
                                          nullptr, body),
            0);
  BKHandshakeResponse reply(body);
  reply.Read();
  EXPECT_EQ(reply.m_result.ToUTF8(), "success");
}

// A handshake server that accepts and sends nothing, or stops after its headers, is given up on by
// the no-progress limit long before the whole-request time-out; a reply past 64 KiB is refused.
TEST_F(Requests, HandshakeStallsAndOversizedRepliesEndTheRequest) {
  for (const char* folder : {"hsbig", "hsfull", "hsstall"})
    std::filesystem::create_directories(Servers().DocRoot() + "/" + folder);
  // The two files sit one byte either side of the cap: kMaxReplyBytes + 1 must fail, and exactly
  // kMaxReplyBytes must pass whole.
  Servers().WriteText("hsbig/handshake", std::string(TZBKHandshakeRequest::kMaxReplyBytes + 1, 'x'));
  Servers().WriteText("hsfull/handshake", std::string(TZBKHandshakeRequest::kMaxReplyBytes, 'x'));
  Servers().WriteText("hsstall/handshake", "{\"result\": \"success\"}");
  const int port = PortOf(Servers().FaultHttps(""));
  struct Row {
    const char* why;
    std::string prefix;
    int result;
    size_t bodyBytes;
  } rows[] = {
      {"accepts and never answers", "silent", CURLE_OPERATION_TIMEDOUT, 0},
      {"headers, then nothing", "stall/any/1000/hsstall", CURLE_OPERATION_TIMEDOUT, 0},
      {"one byte past the cap", "file/hsbig", CURLE_WRITE_ERROR, 0},
      {"exactly the cap", "file/hsfull", CURLE_OK, TZBKHandshakeRequest::kMaxReplyBytes},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    TZBKCloudParams params = Handshake(port, r.prefix);
    // Here the whole-request limit is 30 s, but at 1 byte/s for 2 s the no-progress limit ends a
    // stall after about 2 s. The 6 s bound below shows the shorter limit was the one that acted.
    params.m_timeoutMs = 30000;
    params.m_minSpeedBytesPerSecond = 1;
    params.m_minSpeedTimeMs = 2000;
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TZBKHandshakeRequest::Perform(params, nullptr, body), r.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    if (r.result != CURLE_WRITE_ERROR) {
      EXPECT_EQ(body.size(), r.bodyBytes);
    } else {
      const size_t cap = TZBKHandshakeRequest::kMaxReplyBytes;
      EXPECT_LE(body.size(), cap);
    }
  }
}

TEST_F(Requests, HandshakeRefusesWrongCaOrHost) {
  struct Row {
    const char* why;
    TZBKCloudParams params;
  } rows[] = {
      {"unknown CA", Handshake(PortOf(Servers().NginxHttps("")))},
      {"certificate for another host", Handshake(PortOf(Servers().FaultWrongHost("")), "echo")},
  };
  // Handshake always sets the run's CA, so the first row gets the other CA after construction. The
  // second row keeps the right CA and fails on the host name instead.
  rows[0].params.m_caFile = TZPath(T(Servers().OtherCaFile()));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    std::string body;
    EXPECT_EQ(TZBKHandshakeRequest::Perform(r.params, nullptr, body), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(body.empty());
  }
}

// The certificates of a bundle are read once and shared by every transfer, but a bundle
// rewritten under the same name counts with what it holds now, and one without a certificate
// fails the transfer.
TEST_F(Requests, HandshakeTrustsTheBundleAsItIsNow) {
  Servers().WriteText("handshake.json", R"({"result":"success"})");
  ScratchFolder scratch;
  const std::string bundle = scratch.File("bundle.pem");
  TZBKCloudParams params = Handshake(PortOf(Servers().NginxHttps("")));
  params.m_caFile = TZPath(T(bundle));
  const std::string runCa = Slurp(Servers().CaFile());
  const std::string otherCa = Slurp(Servers().OtherCaFile());
  struct Step {
    const char* what;
    std::string content;
    int expected;
  } steps[] = {
      {"the run's CA", runCa, CURLE_OK},
      {"another CA in its place", otherCa, CURLE_PEER_FAILED_VERIFICATION},
      {"the run's CA after another one", otherCa + runCa, CURLE_OK},
      {"no certificate", "not a certificate\n", CURLE_SSL_CACERT_BADFILE},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Written beside and renamed over the bundle, as a bundle is replaced.
    const std::string next = scratch.File("next.pem");
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // it before the rename, so Perform never reads a half-written bundle.
    std::ofstream(next, std::ios::binary) << step.content;
    std::filesystem::rename(next, bundle);
    std::string body;
    EXPECT_EQ(TZBKHandshakeRequest::Perform(params, nullptr, body), step.expected);
    // A body arrives exactly when the step expects success; a failed verification or a bad bundle
    // leaves it empty.
    EXPECT_EQ(body.empty(), step.expected != CURLE_OK);
  }
  std::filesystem::remove(bundle);
  std::string body;
  // With the bundle gone the result matches the "no certificate" step: CURLE_SSL_CACERT_BADFILE.
  EXPECT_EQ(TZBKHandshakeRequest::Perform(params, nullptr, body), CURLE_SSL_CACERT_BADFILE);
}

TEST_F(Requests, HandshakeCancellation) {
  std::filesystem::create_directories(Servers().DocRoot() + "/hsstall");
  Servers().WriteText("hsstall/handshake", R"({"result":"success"})");
  std::atomic<bool> cancel{true};
  std::string body;
  const auto params = Handshake(PortOf(Servers().FaultHttps("")), "stall/any/1000/hsstall");
  // With the flag already set, Perform returns 0 without sending anything. The loop below checks
  // that no request for hsstall reached the fault server.
  EXPECT_EQ(TZBKHandshakeRequest::Perform(params, &cancel, body), 0);
  for (const auto& r : Servers().FaultRequests())
    EXPECT_EQ(r.path.find("hsstall"), std::string::npos) << r.path;

  cancel = false;
  // The flag is raised from another thread 500 ms into a stalled request. The request must end
  // with CURLE_ABORTED_BY_CALLBACK within 2.5 s, far inside its 10 s limit.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TZBKSetCancelled(&cancel);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TZBKHandshakeRequest::Perform(params, &cancel, body), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  // The lambda holds cancel by reference, so the thread must be joined before cancel leaves scope.
  setter.join();
}

TEST_F(Requests, RequestLogOnlyWithLoggingOnAndNeverTheBody) {
  ScratchFolder scratch;
  const std::string marker = "BODY-MARKER-7f3a9c";
  Servers().WriteText("logbody.txt", marker + "\n");
  TZLogger& logger = TZLogger::Instance();
  const std::string logFile = scratch.File("log.txt");
  // TZLogger is a singleton, so pointing its log file at the scratch folder affects every later
  // user in this process.
  logger.SetLogFile(T(logFile));

  TZBKCloudParams params = nettest::LoopbackParams();
  TZBKCurlFileDownloader::Initialize(params);
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "logging on" : "logging off");
    logger.m_enabled = enabled;
    for (const std::string& url :
         {Servers().NginxHttp("/logbody.txt"), Servers().NginxHttps("/logbody.txt")}) {
      TZBKCurlFileDownloader downloader;
      // A slot of its own for each round: a fresh connection, so the TLS handshake shows.
      downloader.DownloadFileRangeFromURL(TZFile(T(scratch.File("part"))), 0, 0, T(url), params,
                                          enabled ? 1 : 0, {}, nullptr);
      ASSERT_TRUE(downloader.IsSuccessful());
      EXPECT_EQ(Slurp(scratch.File("part")), marker + "\n");
    }
    const std::string log = Slurp(logFile);
    // With logging off, the rounds above must have added no "CURL LOG - " line at all.
    if (!enabled) {
      EXPECT_EQ(log.find("CURL LOG - "), std::string::npos);
      continue;
    }
    // Each category of libcurl's debug output is tagged: TEXT, HEADER_OUT, HEADER_IN and
    // UNKNOWN_TYPE. The marker check below proves that body bytes are never logged.
    EXPECT_NE(log.find("CURL LOG - TEXT::\n"), std::string::npos);
    EXPECT_NE(log.find("CURL LOG - HEADER_OUT::\nGET /logbody.txt HTTP/1.1"), std::string::npos);
    EXPECT_NE(log.find("CURL LOG - HEADER_IN::\nHTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(log.find("CURL LOG - UNKNOWN_TYPE::\n"), std::string::npos);
    EXPECT_EQ(log.find(marker), std::string::npos);
  }
  // The loop leaves m_enabled as the last round set it; this line sets it to true for the tests
  // that follow.
  logger.m_enabled = true;
}

TEST_F(Requests, PingHelper) {
  Servers().MakeFile("pingtarget.bin", 10);
  Servers().MakeFile("pingstall.bin", 10);
  ITZInternetFileDownloader& helper = ITZInternetFileDownloader::Instance();
  // Instance() and Instance(nullptr) must yield the same object.
  EXPECT_EQ(&helper, &ITZInternetFileDownloader::Instance(nullptr));
  EXPECT_EQ(helper.GetTimeoutSeconds(), 5);

  EXPECT_TRUE(helper.SendRequest(T(Servers().NginxHttp("/telvo/ping?uid=u1&name=Launch"))));
  const std::string line = "\"/telvo/ping?uid=u1&name=Launch\" 200";
  EXPECT_NE(Servers().WaitForTelvoLog({line}).find(line), std::string::npos);
  // Any HTTP answer counts as sent, even a 404; only a failed transfer returns false.
  EXPECT_TRUE(helper.SendRequest(T(Servers().NginxHttp("/no-such-page"))));  // 404 is no error
  EXPECT_TRUE(helper.SendRequest(T(Servers().FaultHttp("/redirect/pingtarget.bin"))));
  bool followed = false;
  // The redirect was followed only if the fault server logged the target path
  // /file/pingtarget.bin.
  for (const auto& r : Servers().FaultRequests()) followed |= r.path == "/file/pingtarget.bin";
  EXPECT_TRUE(followed);
  // Nothing listens on port 1, so the connection fails and SendRequest returns false.
  EXPECT_FALSE(helper.SendRequest(T("http://127.0.0.1:1/telvo/ping")));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(helper.SendRequest(T(Servers().FaultHttp("/stall/any/1/pingstall.bin"))));
  const auto took = std::chrono::steady_clock::now() - start;
  // The stalled request ends between 4.5 s and 8 s, which matches the helper's 5 s time-out from
  // GetTimeoutSeconds.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(Requests, PingHelperFromSeveralThreads) {
  // Set before the threads start and cleared after all have joined, so every SendRequest sees the
  // flag in the same state.
  ITZInternetFileDownloader::SetCurlInitialized(true);
  std::vector<std::thread> threads;
  std::atomic<int> sent{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (ITZInternetFileDownloader::Instance().SendRequest(
              T(Servers().NginxHttp("/telvo/ping?uid=t" + std::to_string(i)))))
        ++sent;
    });
  for (auto& t : threads) t.join();
  ITZInternetFileDownloader::SetCurlInitialized(false);
  EXPECT_EQ(sent.load(), 8);
  std::vector<std::string> texts;
  for (int i = 0; i < 8; ++i) texts.push_back("uid=t" + std::to_string(i) + "\"");
  const std::string log = Servers().WaitForTelvoLog(texts);
  for (int i = 0; i < 8; ++i) EXPECT_NE(log.find("uid=t" + std::to_string(i) + "\""), std::string::npos) << i;
}
