// The ranged downloader against nginx (HTTPS with the run's CA) and the fault server.
#include <gtest/gtest.h>

#include <atomic>

#include "NetTestUtil.h"
#include "network/TZBKCurlFileDownloader.h"
#include "platform/TZBKException.h"

using nettest::LoopbackParams;
using nettest::ScratchFolder;
using nettest::Slurp;
using nettest::T;

namespace {

// Fixture for tests that use the shared nginx and fault servers. It initialises the downloader
// with four threads, so slot indexes 0 to 4 are accepted (4 being the size-query slot) and
// ThreadIndexChecks derives its bounds from this count.
class FileDownloader : public ::testing::Test {
 protected:
  void SetUp() override {
    TZ_REQUIRE_TEST_SERVERS();
    m_params = LoopbackParams();
    m_params.m_numDownloadThreads = 4;
    // Initialize takes the thread count once here. Later edits to m_params, such as timeouts,
    // reach only the calls that pass m_params explicitly.
    TZBKCurlFileDownloader::Initialize(m_params);
  }
  tztest::TestServers& Servers() { return tztest::TestServers::Shared(); }

  // A per-test copy handed to each call. Tests may change it freely after SetUp without affecting
  // other tests.
  TZBKCloudParams m_params;
  ScratchFolder m_scratch;
};

}  // namespace

// Runs without the fixture because it needs no server. The accepted thread count is 1 to 128
// inclusive, and both 0 and 129 throw.
TEST(FileDownloaderTable, InitializeAcceptsUpTo128Threads) {
  TZBKCloudParams params;
  params.m_numDownloadThreads = 128;
  EXPECT_NO_THROW(TZBKCurlFileDownloader::Initialize(params));
  params.m_numDownloadThreads = 129;
  EXPECT_THROW(TZBKCurlFileDownloader::Initialize(params), TZBKException);
  params.m_numDownloadThreads = 0;
  EXPECT_THROW(TZBKCurlFileDownloader::Initialize(params), TZBKException);
}

TEST_F(FileDownloader, SizeQueryReadsTheFinalResponse) {
  Servers().MakeFile("size.bin", 123457);
  Servers().MakeFile("empty.bin", 0);
  struct Row {
    std::string url;
    uint64_t size;
  } rows[] = {
      {Servers().NginxHttps("/size.bin"), 123457},
      {Servers().NginxHttps("/size.bin", "localhost"), 123457},
      {Servers().NginxHttp("/size.bin"), 123457},
      {Servers().NginxHttps("/empty.bin"), 0},
      // The redirect's own Content-Length (6) comes first in the header block.
      {Servers().FaultHttp("/redirect/size.bin"), 123457},
      {Servers().FaultHttps("/redirect/size.bin"), 123457},
      // HEAD refused: the first byte's Content-Range total gives the size.
      {Servers().FaultHttp("/nohead/size.bin"), 123457},
      {Servers().FaultHttp("/nohead/empty.bin"), 0},
      // http -> https: the second hop is verified against the run's CA.
      {Servers().FaultHttp("/goto?u=" + Servers().NginxHttps("/size.bin")), 123457},
  };
  // A fresh downloader for each row, so IsSuccessful reflects only that row's query.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    TZBKCurlFileDownloader downloader;
    // The empty braces pass no extra headers, and nullptr passes no cancel flag. The returned
    // value must be the file's real size even when headers from a redirect come first.
    EXPECT_EQ(downloader.GetFileSizeBytesFromURL(T(r.url), m_params, {}, nullptr), r.size);
    EXPECT_TRUE(downloader.IsSuccessful());
  }
}

TEST_F(FileDownloader, SizeQueryFailures) {
  Servers().MakeFile("sizefail.bin", 100);
  // Identical to m_params except for the CA file. nginx's certificate then fails verification, and
  // the query must throw instead of continuing unverified.
  TZBKCloudParams otherCa = m_params;
  otherCa.m_caFile = TZPath(T(Servers().OtherCaFile()));
  struct Row {
    std::string why;
    std::string url;
    TZBKCloudParams params;
  } rows[] = {
      {"error status", Servers().NginxHttps("/missing.bin"), m_params},
      {"error status after redirect", Servers().FaultHttp("/redirect/missing.bin"), m_params},
      {"certificate for another host", Servers().FaultWrongHost("/file/sizefail.bin"), m_params},
      {"unknown CA, TLS flag cleared", Servers().NginxHttps("/sizefail.bin"), otherCa},
      {"nothing listening", "http://127.0.0.1:1/x", m_params},
      // Neither HEAD nor the first byte's answer tells the size.
      {"no size anywhere", Servers().FaultHttp("/nolength/sizefail.bin"), m_params},
      {"https to http redirect", Servers().FaultHttps("/goto?u=" + Servers().FaultHttp("/file/sizefail.bin")),
       m_params},
      {"http to https redirect to a wrong host",
       Servers().FaultHttp("/goto?u=" + Servers().FaultWrongHost("/file/sizefail.bin")), m_params},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    TZBKCurlFileDownloader downloader;
    // Every row must throw and leave IsSuccessful false. No size is returned from a partial or
    // insecure answer.
    EXPECT_THROW(downloader.GetFileSizeBytesFromURL(T(r.url), r.params, {}, nullptr), TZBKException);
    EXPECT_FALSE(downloader.IsSuccessful());
  }
}

TEST_F(FileDownloader, RangesLandExactly) {
  const std::string source = Slurp(Servers().MakeFile("ranges.bin", 100000));
  struct Row {
    uint64_t offset, length;
    int32_t slot;
  } rows[] = {{0, 1, 0}, {1, 99, 1}, {99990, 10, 2}, {0, 100000, 3}, {0, 0, 4}, {500, 1000, 4}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.offset << "+" << r.length << " slot " << r.slot);
    // Every row writes the same path. Each download must therefore replace the previous row's
    // bytes: after {0, 1}, the row {1, 99} must leave exactly 99 bytes.
    const std::string part = m_scratch.File("sub/dir/part");
    TZBKCurlFileDownloader downloader;
    downloader.DownloadFileRangeFromURL(TZFile(T(part)), r.offset, r.length,
                                        T(Servers().NginxHttps("/ranges.bin")), m_params, r.slot, {},
                                        nullptr);
    EXPECT_TRUE(downloader.IsSuccessful());
    // A length of 0 turns the expected substring into everything from the offset on, matching the
    // to-the-end meaning above.
    EXPECT_EQ(Slurp(part), source.substr(r.offset, r.length ? r.length : std::string::npos));
  }
}

TEST_F(FileDownloader, RedirectedRangesFollowEachHop) {
  const std::string source = Slurp(Servers().MakeFile("hops.bin", 5000));
  // Three routes to the same file: a plain redirect, a redirect over TLS, and an http hop onto
  // nginx's https. Each must still land bytes 100 to 149.
  for (const std::string& url :
       {Servers().FaultHttp("/redirect/hops.bin"), Servers().FaultHttps("/redirect/hops.bin"),
        Servers().FaultHttp("/goto?u=" + Servers().NginxHttps("/hops.bin"))}) {
    SCOPED_TRACE(url);
    TZBKCurlFileDownloader downloader;
    downloader.DownloadFileRangeFromURL(TZFile(T(m_scratch.File("h"))), 100, 50, T(url), m_params, 0, {},
                                        nullptr);
    EXPECT_TRUE(downloader.IsSuccessful());
    EXPECT_EQ(Slurp(m_scratch.File("h")), source.substr(100, 50));
  }
}

TEST_F(FileDownloader, RangeHeaderSentAsOffsetToLast) {
  // The file is 30000000 bytes, so the second range, ending at 20971519, lies wholly inside it.
  Servers().MakeFile("rangehdr.bin", 30000000);
  TZBKCurlFileDownloader downloader;
  downloader.DownloadFileRangeFromURL(TZFile(T(m_scratch.File("p"))), 0, 1,
                                      T(Servers().FaultHttp("/file/rangehdr.bin")), m_params, 0, {}, nullptr);
  downloader.DownloadFileRangeFromURL(TZFile(T(m_scratch.File("p"))), 10485760, 10485760,
                                      T(Servers().FaultHttp("/file/rangehdr.bin")), m_params, 1, {}, nullptr);
  std::vector<std::string> ranges;
  // The servers are shared, so only requests for this test's path are kept.
  for (const auto& r : Servers().FaultRequests())
    if (r.path == "/file/rangehdr.bin") ranges.push_back(r.range);
  // The Range header's last byte is inclusive. Offset 10485760 plus length 10485760, minus 1,
  // gives 20971519, and offset 0 with length 1 gives "0-0".
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-0", "bytes=10485760-20971519"}));
}

TEST_F(FileDownloader, BadAnswersFailThePartWithoutTheirBytes) {
  const std::string source = Slurp(Servers().MakeFile("bad.bin", 50000));
  struct Row {
    const char* why;
    std::string path;
    uint64_t offset, length;
  } rows[] = {
      {"500 with an error page", "/err500/any/1000/bad.bin", 1000, 1000},
      {"ranges ignored, later range", "/norange/bad.bin", 1000, 1000},
      {"ranges ignored, first range of several", "/norange/bad.bin", 0, 1000},
      {"connection dropped mid-range", "/drop/any/1000/bad.bin", 0, 20000},
      {"no such file", "/file/none.bin", 0, 10},
      {"another range of the same length", "/badrange/1000/1000/bad.bin", 1000, 1000},
      {"the last range answered with the one before", "/badrange/49000/1000/bad.bin", 49000, 1000},
      {"https to http redirect", "", 0, 10},
  };
  // The row with an empty path stands for the https-to-http redirect, whose URL is built at 502.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    const std::string part = m_scratch.File("bad-part");
    TZBKCurlFileDownloader downloader;
    const std::string url = r.path.empty()
                                ? Servers().FaultHttps("/goto?u=" + Servers().FaultHttp("/file/bad.bin"))
                                : Servers().FaultHttp(r.path);
    EXPECT_THROW(downloader.DownloadFileRangeFromURL(TZFile(T(part)), r.offset, r.length, T(url), m_params, 0,
                                                     {}, nullptr),
                 TZBKException);
    EXPECT_FALSE(downloader.IsSuccessful());
    const std::string got = Slurp(part);
    // No error-page body may reach the part file, and the part file must end up shorter than the
    // length asked.
    EXPECT_EQ(got.find("<html>"), std::string::npos);
    EXPECT_LT(got.size(), r.length);
  }
}

TEST_F(FileDownloader, StalledRangeFailsAfterTheTimeout) {
  Servers().MakeFile("stall.bin", 5000);
  // One second of too-low speed is allowed. The check below leaves ample margin, so a hang up to
  // the whole-request time-out would fail the test.
  m_params.m_minSpeedTimeMs = 1000;
  TZBKCurlFileDownloader downloader;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(downloader.DownloadFileRangeFromURL(TZFile(T(m_scratch.File("s"))), 0, 100,
                                                   T(Servers().FaultHttp("/stall/any/1/stall.bin")), m_params,
                                                   0, {}, nullptr),
               TZBKException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A size query to a server that accepts and never answers ends at the minimum speed's window,
// long before the whole-request time-out.
TEST_F(FileDownloader, SilentSizeQueryEndsAtTheMinimumSpeed) {
  m_params.m_timeoutMs = 30000;
  m_params.m_minSpeedTimeMs = 1000;
  TZBKCurlFileDownloader downloader;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      downloader.GetFileSizeBytesFromURL(T(Servers().FaultHttp("/silent/size.bin")), m_params, {}, nullptr),
      TZBKException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The failure kind is kept in GetResult after the throw, and it must be a time-out rather than a
  // generic error.
  EXPECT_EQ(static_cast<int>(downloader.GetResult().m_failure), static_cast<int>(TZBKFailure::kTimeout));
}

TEST_F(FileDownloader, CancelledBeforeTheCallRequestsNothing) {
  Servers().MakeFile("cancel.bin", 5000);
  const std::string part = m_scratch.File("cancelled");
  {
    // Stale content placed before the call. The expected size of 0 afterwards shows the part file
    // is emptied even though nothing is requested.
    std::ofstream old(part);
    old << "old bytes";
  }
  std::atomic<bool> cancel{true};
  TZBKCurlFileDownloader downloader;
  downloader.DownloadFileRangeFromURL(TZFile(T(part)), 0, 100, T(Servers().FaultHttp("/file/cancel.bin")),
                                      m_params, 0, {}, &cancel);
  EXPECT_FALSE(downloader.IsSuccessful());
  EXPECT_EQ(tztest::FileSize(part), 0);
  // The fault server must have seen no request for this path at all.
  for (const auto& r : Servers().FaultRequests()) EXPECT_NE(r.path, "/file/cancel.bin");
}

TEST_F(FileDownloader, ThreadIndexChecks) {
  Servers().MakeFile("idx.bin", 10);
  TZBKCurlFileDownloader downloader;
  // The index equal to the thread count passes and uses the size-query slot.
  downloader.DownloadFileRangeFromURL(TZFile(T(m_scratch.File("i"))), 0, 10,
                                      T(Servers().NginxHttps("/idx.bin")), m_params,
                                      m_params.m_numDownloadThreads, {}, nullptr);
  EXPECT_TRUE(downloader.IsSuccessful());
  // One past the size-query slot is refused with an exception.
  EXPECT_THROW(downloader.DownloadFileRangeFromURL(TZFile(T(m_scratch.File("i"))), 0, 10,
                                                   T(Servers().NginxHttps("/idx.bin")), m_params,
                                                   m_params.m_numDownloadThreads + 1, {}, nullptr),
               TZBKException);
  // The size-query slot's handle still answers a size query after carrying a range.
  TZBKCurlFileDownloader sizeQuery;
  EXPECT_EQ(sizeQuery.GetFileSizeBytesFromURL(T(Servers().NginxHttps("/idx.bin")), m_params, {}, nullptr),
            10u);
}
