// The multipart download end to end: nginx over HTTPS with the run's CA for the sizes, the fault
// server for the faults, the retry budget and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "NetTestUtil.h"
#include "WaitFor.h"
#include "network/TZBKCurlFileDownloader.h"
#include "network/TZBKCurlMultipartFileDownloader.h"
#include "platform/TZLogger.h"

using nettest::LoopbackParams;
using nettest::ScratchFolder;
using nettest::T;

namespace {

// One mebibyte, 1048576 bytes. The default part size is ten of these: PartsAreTenMegabyteRanges
// expects ranges 10485760 bytes long.
const uint64_t kMB = 1024 * 1024;

// The failure count in the downloader's "giving up after N failures" log line, -1 without one.
int32_t FailuresWhenGivingUp(const std::string& inLog) {
  // rfind takes the last such line, so a log holding several only counts its final give-up. atoi
  // reads the digits right after the key and stops at the first non-digit, so "giving up after 7
  // failures" gives 7.
  const std::string key = "giving up after ";
  const size_t at = inLog.rfind(key);
  // The -1 for a log without the line fails both the EXPECT_GE(failures, 1) and the
  // EXPECT_EQ(failures, budget) checks below.
  if (at == std::string::npos) return -1;
  return static_cast<int32_t>(std::atoi(inLog.c_str() + at + key.size()));
}

// Records the overall percentages; may be called from several part threads at once.
struct OverallProgress : ITZBKCurlProgressCallback {
  // last takes every report. max only rises: if another thread stored a higher value between the
  // load and the exchange, compare_exchange_weak reloads seen and the loop ends once seen is at
  // least inPercent. The return value is answer, so a test can make the receiver decline.
  bool OnProgress(void*, int32_t& inPercent) override {
    last = inPercent;
    int32_t seen = max.load();
    while (inPercent > seen && !max.compare_exchange_weak(seen, inPercent)) {
    }
    ++calls;
    return answer;
  }
  // Both start at -1, so a test can tell "never called" from a report of 0.
  std::atomic<int32_t> last{-1};
  std::atomic<int32_t> max{-1};
  std::atomic<int> calls{0};
  std::atomic<bool> answer{true};
};

// Each test gets its own scratch folder and loopback settings. Tests that change thread counts
// call Initialize again and restore m_params before they end.
class Multipart : public ::testing::Test {
 protected:
  void SetUp() override {
    TZ_REQUIRE_TEST_SERVERS();
    m_params = LoopbackParams();
    TZBKCurlFileDownloader::Initialize(m_params);
    // Leftovers() comparisons name this target, so a clean run leaves exactly {"data-1234build"}.
    m_target = m_scratch.File("data-1234build");
  }
  tztest::TestServers& Servers() { return tztest::TestServers::Shared(); }

  // Everything left in the scratch folder: the target (if any) and stray part files.
  std::vector<std::string> Leftovers() { return tztest::ListFolder(m_scratch.Path()); }

  size_t GetsOf(const std::string& inPath) { return RequestsOf("GET", inPath); }
  // Counts every request the fault server recorded with this method and path, whatever its answer;
  // RetryAfterIsHonoured and the cancellation tests rely on these counts.
  size_t RequestsOf(const std::string& inMethod, const std::string& inPath) {
    size_t n = 0;
    for (const auto& r : Servers().FaultRequests())
      if (r.method == inMethod && r.path == inPath) ++n;
    return n;
  }

  TZBKCloudParams m_params;
  ScratchFolder m_scratch;
  std::string m_target;
  InstallerCustomExceptionHandler m_handler;
};

}  // namespace

// The rows cover the boundaries of the default ten-MB parts. 1 byte is a single part. 20 MB is
// exactly two parts. 26214400 is two parts and a half part of 5242880 bytes. 200 MB is twenty
// parts. Every row must join its parts into the source's bytes and reach 100 percent.
TEST_F(Multipart, SizesJoinToTheSourceBytes) {
  // durable false: the target is scratch data, committed without waiting for the disk.
  struct Row {
    const char* name;
    uint64_t size;
    bool durable;
  } rows[] = {{"one.bin", 1, true},
              {"twenty.bin", 20 * kMB, true},
              {"twentyfive.bin", 26214400, true},
              {"twohundred.bin", 200 * kMB, true},
              {"scratch.bin", 26214400, false}};
  // Each row builds its own downloader and progress receiver. It deletes the target and source at
  // the end, so the next row starts without an old target.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string source = Servers().MakeFile(r.name, r.size, static_cast<uint32_t>(r.size));
    OverallProgress progress;
    std::atomic<bool> cancel{false};
    TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                               T(Servers().NginxHttps(std::string("/") + r.name)));
    downloader.SetProgressReceiver(&progress, nullptr);
    downloader.SetDurable(r.durable);
    ASSERT_TRUE(downloader.DownloadFile());
    EXPECT_EQ(downloader.GetFileSizeBytes(), r.size);
    EXPECT_EQ(tztest::Sha256OfFile(m_target), tztest::Sha256OfFile(source));
    // Only the target may remain: no part or working file of the run.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"data-1234build"});
    EXPECT_EQ(progress.max.load(), 100);
    std::remove(m_target.c_str());
    std::remove(source.c_str());
  }
}

// The ranges are sorted because parts run on several threads and reach the server in any order.
// The last range ends at 26214399 because ranges are inclusive and the file is 26214400 bytes
// long.
TEST_F(Multipart, PartsAreTenMegabyteRanges) {
  Servers().MakeFile("parts.bin", 26214400);
  std::atomic<bool> cancel{false};
  TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                             T(Servers().FaultHttp("/file/parts.bin")));
  ASSERT_TRUE(downloader.DownloadFile());
  std::vector<std::string> ranges;
  for (const auto& r : Servers().FaultRequests())
    if (r.method == "GET" && r.path == "/file/parts.bin") ranges.push_back(r.range);
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-10485759", "bytes=10485760-20971519",
                                              "bytes=20971520-26214399"}));
  // A part service built on its own with the target path. SetPart with index 3 names its part file
  // after the target with the index appended.
  TZBKCurlFileDownloadService part(&m_params, &cancel, &m_handler, TZFile(T(m_target)),
                                   T(std::string("unused")));
  part.SetPart(3, 26214400, {}, nullptr, nullptr);
  EXPECT_EQ(part.GetPartFile().ToString().ToUTF8(), m_target + "3");
}

namespace {

// Samples the process's thread and open-file counts while a download runs.
class ResourceWatch {
 public:
  // The sampling thread starts in the constructor. m_thread is declared after m_stop and the
  // maxima, so those are already initialised when Loop first reads them.
  ResourceWatch() : m_thread([this] { Loop(); }) {}
  ~ResourceWatch() { Stop(); }
  // Safe to call twice: after the first join, joinable() is false, so the destructor's call does
  // nothing.
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  size_t MaxThreads() const { return m_maxThreads; }
  size_t MaxFiles() const { return m_maxFiles; }

 private:
  // Each entry of /proc/self/task is a thread of the process, and each entry of /proc/self/fd an
  // open descriptor.
  static size_t Count(const char* inFolder) { return tztest::ListFolder(inFolder).size(); }
  void Loop() {
    while (!m_stop) {
      // Only this thread writes the maxima, so a load followed by a store cannot lose a larger
      // value.
      m_maxThreads = std::max(m_maxThreads.load(), Count("/proc/self/task"));
      m_maxFiles = std::max(m_maxFiles.load(), Count("/proc/self/fd"));
      // Sampling every 10 ms can miss a thread or file that lives for less than one interval, so
      // the bounds are checked on what was seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_maxThreads{0}, m_maxFiles{0};
  std::thread m_thread;
};

}  // namespace

// One row per fault class and the normal sizes. Every row checks the exit (result and reason),
// the target's bytes or that the old target is untouched, that nothing of the run is left
// beside it, and bounds on time, threads and open files.
TEST_F(Multipart, FaultTable) {
  // With 100000-byte parts, faults.bin's 350000 bytes make three full parts and a 50000-byte tail:
  // four parts for the four workers set below.
  const uint64_t kPart = 100000;
  const std::string source = Servers().MakeFile("faults.bin", 350000);
  Servers().MakeFile("zero.bin", 0);
  Servers().MakeFile("one.bin", 1, 7);
  // Files of exactly one part and one part plus a byte, to test the part boundary.
  Servers().MakeFile("onepart.bin", kPart, 8);
  Servers().MakeFile("onepartplus.bin", kPart + 1, 9);
  // Written to the target before each row; every failing row must leave these bytes unchanged.
  const std::string oldBytes = "the old target";
  struct Row {
    const char* why;
    std::string url;
    const char* file;  // the source in the document root, for the hash
    TZBKFailure failure;
    int maxSeconds;
    // An optional change to the settings, applied after the common ones set in the loop.
    std::function<void(TZBKCloudParams&)> tune;
    // The SHA-256 expected; empty: that of the source when there is one (every download that
    // succeeds is hashed while it runs, whatever the faults), else none.
    std::string sha256 = "";
  };
  // Longer pauses than the loop's 20 to 200 ms, used only by the two-second outage row, whose time
  // limit is 15 s.
  auto defaultPauses = [](TZBKCloudParams& p) {
    p.m_retryPauseMs = 500;
    p.m_retryPauseMaxMs = 8000;
  };
  // A 60-second speed window keeps the speed check from cutting stalled parts, so only the spent
  // budget can end that row within its 10 s.
  auto longMinSpeed = [](TZBKCloudParams& p) { p.m_minSpeedTimeMs = 60000; };
  const std::string wrongHost = Servers().FaultWrongHost("/file/faults.bin");
  // The expected failure of the 50 GiB row depends on the free space measured while the table is
  // built: too little gives a disk-full refusal, otherwise the ranges contradict the claimed size.
  const std::vector<Row> rows = {
      {"0 bytes", Servers().NginxHttps("/zero.bin"), "zero.bin", TZBKFailure::kNone, 5, nullptr},
      {"1 byte", Servers().NginxHttps("/one.bin"), "one.bin", TZBKFailure::kNone, 5, nullptr},
      {"exactly one part", Servers().NginxHttps("/onepart.bin"), "onepart.bin", TZBKFailure::kNone, 5,
       nullptr},
      {"one part and 1 byte", Servers().NginxHttps("/onepartplus.bin"), "onepartplus.bin", TZBKFailure::kNone,
       5, nullptr},
      {"several parts", Servers().FaultHttp("/file/faults.bin"), "faults.bin", TZBKFailure::kNone, 5,
       nullptr},
      // 1: a range answered with another range of the same length.
      {"another range once, then right", Servers().FaultHttp("/badrange/100000/1/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"another range always", Servers().FaultHttp("/badrange/100000/1000/faults.bin"), nullptr,
       TZBKFailure::kBadAnswer, 10, nullptr},
      // 2: the size query lies; a huge claim.
      {"size claimed too small", Servers().FaultHttp("/headsize/300000/faults.bin"), nullptr,
       TZBKFailure::kSizeMismatch, 5, nullptr},
      {"size claimed too large", Servers().FaultHttp("/headsize/400000/faults.bin"), nullptr,
       TZBKFailure::kSizeMismatch, 5, nullptr},
      {"ranges claim another total", Servers().FaultHttp("/total/350001/faults.bin"), nullptr,
       TZBKFailure::kSizeMismatch, 5, nullptr},
      // Refused up front when the disk cannot hold the claim, else when the ranges disagree.
      {"50 GiB claimed", Servers().FaultHttp("/headsize/53687091200/faults.bin"), nullptr,
       std::filesystem::space(m_scratch.Path()).available < 53687091200ULL ? TZBKFailure::kDiskFull
                                                                           : TZBKFailure::kSizeMismatch,
       5, nullptr},
      {"more than the disk holds", Servers().FaultHttp("/headsize/1000000000000000000/faults.bin"), nullptr,
       TZBKFailure::kDiskFull, 5, nullptr},
      {"file changes during the download", Servers().FaultHttp("/changing/faults.bin"), nullptr,
       TZBKFailure::kChanged, 5, nullptr},
      {"file changes, shown by its date alone", Servers().FaultHttp("/changingdate/faults.bin"), nullptr,
       TZBKFailure::kChanged, 5, nullptr},
      // 5: valid downloads that used to fail.
      {"HEAD refused", Servers().FaultHttp("/nohead/faults.bin"), "faults.bin", TZBKFailure::kNone, 5,
       nullptr},
      {"HEAD forbidden, GET allowed (a link signed for GET)",
       Servers().FaultHttp("/headstatus/403/faults.bin"), "faults.bin", TZBKFailure::kNone, 5, nullptr},
      {"HEAD and GET forbidden", Servers().FaultHttp("/status/403/faults.bin"), nullptr,
       TZBKFailure::kHttpStatus, 5, nullptr},
      {"no byte ranges: one stream", Servers().FaultHttp("/norange/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"HEAD without Content-Length", Servers().FaultHttp("/headnolength/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"size query answered 503 once", Servers().FaultHttp("/headbusy/1/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"every request redirected", Servers().FaultHttp("/redirect/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"redirect from http to verified https",
       Servers().FaultHttp("/goto?u=" + Servers().NginxHttps("/faults.bin")), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"redirect from http to https of a wrong host", Servers().FaultHttp("/goto?u=" + wrongHost), nullptr,
       TZBKFailure::kTLS, 5, nullptr},
      {"redirect from https to http",
       Servers().FaultHttps("/goto?u=" + Servers().FaultHttp("/file/faults.bin")), nullptr,
       TZBKFailure::kInsecureRedirect, 5, nullptr},
      {"certificate for another host", wrongHost, nullptr, TZBKFailure::kTLS, 5, nullptr},
      {"no size anywhere", Servers().FaultHttp("/nolength/faults.bin"), nullptr, TZBKFailure::kNoSize, 5,
       nullptr},
      {"no such file", Servers().FaultHttp("/file/none.bin"), nullptr, TZBKFailure::kHttpStatus, 5, nullptr},
      // 6: outages and retries.
      {"a two-second outage", Servers().FaultHttp("/down/2000/faults.bin"), "faults.bin", TZBKFailure::kNone,
       15, defaultPauses},
      {"part fails twice, then succeeds", Servers().FaultHttp("/err500/200000/2/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"every part fails three times", Servers().FaultHttp("/err500/any/3/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 10, nullptr},
      {"part dropped once", Servers().FaultHttp("/drop/100000/1/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 5, nullptr},
      {"part always fails: the budget", Servers().FaultHttp("/err500/300000/1000/faults.bin"), nullptr,
       TZBKFailure::kHttpStatus, 10, nullptr},
      {"spent budget stops stalled parts", Servers().FaultHttp("/failstall/0/faults.bin"), nullptr,
       TZBKFailure::kHttpStatus, 10, longMinSpeed},
      // 7: a trickle is abandoned and retried.
      {"a part trickles once", Servers().FaultHttp("/trickle/100000/1/faults.bin"), "faults.bin",
       TZBKFailure::kNone, 10, nullptr},
      // 8: the whole file arrives but is not the one expected.
      {"another SHA-256 expected", Servers().FaultHttp("/drop/100000/1/faults.bin"), nullptr,
       TZBKFailure::kHashMismatch, 5, nullptr, std::string(64, '0')},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    // Each row starts from a copy of the fixture's settings: small parts, four workers, short
    // retry pauses, and a minimum speed of 1000 bytes per second held over 1 s.
    TZBKCloudParams params = m_params;
    params.m_partSizeBytes = kPart;
    params.m_numDownloadThreads = 4;
    params.m_retryPauseMs = 20;
    params.m_retryPauseMaxMs = 200;
    params.m_minSpeedBytesPerSecond = 1000;
    params.m_minSpeedTimeMs = 1000;
    if (r.tune) r.tune(params);
    TZBKCurlFileDownloader::Initialize(params);
    {
      std::ofstream old(m_target, std::ios::binary);
      old << oldBytes;
    }
    std::atomic<bool> cancel{false};
    TZBKCurlMultipartFileDownloader downloader(&params, &m_handler, &cancel, TZFile(T(m_target)), T(r.url));
    // The digest expected is the row's own, else that of its source file, else empty when the row
    // has no source.
    std::string sha256 = r.sha256;
    if (sha256.empty() && r.file != nullptr)
      sha256 = tztest::Sha256OfFile(Servers().DocRoot() + "/" + r.file);
    downloader.SetExpectedSha256(sha256);
    // The watcher starts before the download, and the baseline of open files is taken with its
    // thread already running.
    ResourceWatch watch;
    const size_t filesBefore = tztest::ListFolder("/proc/self/fd").size();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = downloader.DownloadFile();
    const auto took = std::chrono::steady_clock::now() - start;
    watch.Stop();
    // DownloadFile must return true exactly when the row expects no failure.
    EXPECT_EQ(ok, r.failure == TZBKFailure::kNone);
    EXPECT_EQ(static_cast<int>(downloader.GetResult().m_failure), static_cast<int>(r.failure))
        << downloader.GetResult().Describe();
    // Rows with a source need both the target on disk and the digest the downloader computed while
    // running to match. Rows without one need the old target byte for byte.
    if (r.file != nullptr) {
      EXPECT_EQ(tztest::Sha256OfFile(m_target), sha256);
      EXPECT_EQ(downloader.GetSha256(), sha256);
    } else {
      EXPECT_EQ(nettest::Slurp(m_target), oldBytes);
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"data-1234build"});
    EXPECT_LT(took, std::chrono::seconds(r.maxSeconds));
    // The test's own threads (main, watch) plus four workers, the hashing thread and a few of
    // libcurl's resolvers.
    EXPECT_LE(watch.MaxThreads(), 12u);
    // Open descriptors may grow by at most 16 above the count taken before the download.
    EXPECT_LE(watch.MaxFiles(), filesBefore + 16);
  }
  TZBKCurlFileDownloader::Initialize(m_params);
}

// Names built from the target with an index appended, plus one with the working-file suffix, are
// planted beside it. Neither a successful download nor one of a missing file may change them.
TEST_F(Multipart, FilesBesideTheTargetAreNotTouched) {
  const std::string source = Servers().MakeFile("beside.bin", 250000);
  // 250000 bytes in 100000-byte parts gives three parts, indexes 0 to 2, so part names could reach
  // the planted files.
  m_params.m_partSizeBytes = 100000;
  // Names the old part files had, and one that looks like a working file.
  for (const std::string name : {"data-1234build0", "data-1234build1", "data-1234build.tzdl-0"}) {
    std::ofstream f(m_scratch.File(name), std::ios::binary);
    f << name;
  }
  for (const std::string& url :
       {Servers().NginxHttps("/beside.bin"), Servers().FaultHttp("/file/missing.bin")}) {
    std::atomic<bool> cancel{false};
    TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)), T(url));
    downloader.DownloadFile();
    for (const std::string name : {"data-1234build0", "data-1234build1", "data-1234build.tzdl-0"})
      EXPECT_EQ(nettest::Slurp(m_scratch.File(name)), name);
  }
  EXPECT_EQ(tztest::Sha256OfFile(m_target), tztest::Sha256OfFile(source));
}

TEST_F(Multipart, TargetsThatArePrefixesOfEachOtherStayApart) {
  // Targets "a" and "a1" at once (sharing the slot table): the old part names ("a10" for both)
  // collided.
  m_params.m_partSizeBytes = 100000;
  // 1100000 bytes in 100000-byte parts makes 11 parts, so part index 10 exists for both targets.
  const std::string first = Servers().MakeFile("prefix-a.bin", 1100000, 11);
  const std::string second = Servers().MakeFile("prefix-a1.bin", 1100000, 12);
  std::atomic<bool> cancel{false};
  TZBKCloudParams params = m_params;
  params.m_numDownloadThreads = 4;
  TZBKCurlFileDownloader::Initialize(params);
  // Both downloaders share the settings and the cancel flag and run on their own threads at once.
  TZBKCurlMultipartFileDownloader a(&params, &m_handler, &cancel, TZFile(T(m_scratch.File("a"))),
                                    T(Servers().NginxHttps("/prefix-a.bin")));
  TZBKCurlMultipartFileDownloader a1(&params, &m_handler, &cancel, TZFile(T(m_scratch.File("a1"))),
                                     T(Servers().NginxHttps("/prefix-a1.bin")));
  std::atomic<bool> okA{false}, okA1{false};
  std::thread runA([&] { okA = a.DownloadFile(); });
  std::thread runA1([&] { okA1 = a1.DownloadFile(); });
  runA.join();
  runA1.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okA1);
  EXPECT_EQ(tztest::Sha256OfFile(m_scratch.File("a")), tztest::Sha256OfFile(first));
  EXPECT_EQ(tztest::Sha256OfFile(m_scratch.File("a1")), tztest::Sha256OfFile(second));
  // Each target holds its own source's bytes, and nothing but the two targets remains.
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"a", "a1"}));
  TZBKCurlFileDownloader::Initialize(m_params);
}

// Failures worth retrying end the download once nothing new has been kept for the no-progress
// limit, before the budget of failures is spent: a stall, and a body cut at the same byte every
// time (its bytes were kept by the first try; asking for them again is no progress). With the
// limit off, the budget alone ends the cut one.
TEST_F(Multipart, NoProgressLimitEndsRetriesBeforeTheBudget) {
  // 300000 bytes in 100000-byte parts: three parts on three workers.
  Servers().MakeFile("noprogress.bin", 300000, 14);
  struct Row {
    const char* why;
    std::string url;
    uint32_t limitMs;
    TZBKFailure failure;
    bool budgetSpent;
  } rows[] = {
      {"stalls every time", Servers().FaultHttp("/stall/any/100000/noprogress.bin"), 2500,
       TZBKFailure::kTooSlow, false},
      {"cut short every time", Servers().FaultHttp("/drop/any/100000/noprogress.bin"), 2500,
       TZBKFailure::kConnection, false},
      {"cut short every time, no limit", Servers().FaultHttp("/drop/any/100000/noprogress.bin"), 0,
       TZBKFailure::kConnection, true},
  };
  // Each row logs to its own file, numbered by row, so FailuresWhenGivingUp only sees that row's
  // give-up line.
  TZLogger& logger = TZLogger::Instance();
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    const std::string logFile = m_scratch.File("log-" + std::to_string(++row));
    logger.SetLogFile(T(logFile));
    logger.m_enabled = true;
    TZBKCloudParams params = m_params;
    params.m_partSizeBytes = 100000;
    params.m_numDownloadThreads = 3;
    // A fixed 400 ms pause between retries.
    params.m_retryPauseMs = 400;
    params.m_retryPauseMaxMs = 400;
    params.m_minSpeedBytesPerSecond = 1000;
    params.m_minSpeedTimeMs = 1000;
    // A limit of 0 turns the no-progress limit off, as in the third row.
    params.m_noProgressLimitMs = r.limitMs;
    TZBKCurlFileDownloader::Initialize(params);
    std::atomic<bool> cancel{false};
    TZBKCurlMultipartFileDownloader downloader(&params, &m_handler, &cancel, TZFile(T(m_target)), T(r.url));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(downloader.DownloadFile());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(static_cast<int>(downloader.GetResult().m_failure), static_cast<int>(r.failure))
        << downloader.GetResult().Describe();
    // The downloader's fixed budget of failures.
    const int32_t budget = TZBKCurlMultipartFileDownloader::kMaxFailures;
    const int32_t failures = FailuresWhenGivingUp(nettest::Slurp(logFile));
    // With the limit off, the count must equal the budget exactly. With it on, the download must
    // have failed at least once, stopped below the budget, and ended within the limit plus 2 s.
    if (r.budgetSpent) {
      EXPECT_EQ(failures, budget);
    } else {
      EXPECT_GE(failures, 1);
      EXPECT_LT(failures, budget);
      EXPECT_LT(took, std::chrono::milliseconds(r.limitMs + 2000));
    }
  }
  TZBKCurlFileDownloader::Initialize(m_params);
}

// The retry pause is only 10 ms, yet the run must take at least 1.9 s. The wait therefore comes
// from the server's Retry-After, and the two GETs are one answered busy and one that succeeds.
TEST_F(Multipart, RetryAfterIsHonoured) {
  Servers().MakeFile("busy.bin", 1000);
  std::atomic<bool> cancel{false};
  m_params.m_retryPauseMs = 10;
  TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                             T(Servers().FaultHttp("/busy/1/2/busy.bin")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(downloader.DownloadFile());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(GetsOf("/busy/1/2/busy.bin"), 2u);
  // A Retry-After past the cap waits only the cap.
  m_params.m_retryAfterMaxMs = 300;
  TZBKCurlMultipartFileDownloader capped(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                         T(Servers().FaultHttp("/busy/1/3600/busy.bin")));
  const auto cappedStart = std::chrono::steady_clock::now();
  EXPECT_TRUE(capped.DownloadFile());
  EXPECT_LT(std::chrono::steady_clock::now() - cappedStart, std::chrono::seconds(3));
}

// The download runs on its own thread. The cancel comes only after the fault server has seen the
// HEAD, so it lands while the size query waits.
TEST_F(Multipart, SizeQueryCanBeCancelled) {
  Servers().MakeFile("slowhead.bin", 1000);
  std::atomic<bool> cancel{false};
  TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                             T(Servers().FaultHttp("/headslow/30000/slowhead.bin")));
  // Starts true so that EXPECT_FALSE shows DownloadFile itself returned false.
  std::atomic<bool> result{true};
  std::thread run([&] { result = downloader.DownloadFile(); });
  // Cancelled while the size query waits for its answer.
  EXPECT_TRUE(tztest::WaitFor([&] { return RequestsOf("HEAD", "/headslow/30000/slowhead.bin") > 0; }));
  const auto start = std::chrono::steady_clock::now();
  TZBKSetCancelled(&cancel);
  run.join();
  // The join must follow within 2 s, far shorter than the server's delay on the HEAD.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(result);
  EXPECT_EQ(downloader.GetResult().m_failure, TZBKFailure::kCancelled);
  // No target existed and the cancelled query creates none, so the folder stays empty.
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Multipart, CancellationStopsEveryPartPromptly) {
  // 40 parts on 16 workers, every one of them stalled.
  m_params.m_partSizeBytes = 1000;
  // A 60-second speed window keeps stalled parts from being dropped by the speed check before the
  // cancel.
  m_params.m_minSpeedTimeMs = 60000;
  Servers().MakeFile("cancel.bin", 40000);
  std::atomic<bool> cancel{false};
  TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                             T(Servers().FaultHttp("/stall/any/1000/cancel.bin")));
  std::atomic<bool> result{true};
  std::thread run([&] { result = downloader.DownloadFile(); });
  // Waits until the first 16 parts have each sent a GET.
  EXPECT_TRUE(tztest::WaitFor([&] { return GetsOf("/stall/any/1000/cancel.bin") >= 16; }));
  EXPECT_EQ(Leftovers().size(), 1u);  // the working file while the parts run
  const auto start = std::chrono::steady_clock::now();
  TZBKSetCancelled(&cancel);
  run.join();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_FALSE(result);
  EXPECT_TRUE(Leftovers().empty());
  // Still 16 GETs after the cancel: no queued part started once the flag was set.
  EXPECT_EQ(GetsOf("/stall/any/1000/cancel.bin"), 16u);
}

TEST_F(Multipart, ReceiverThatDeclinesAbortsTheDownload) {
  // Three 1 MB parts. The receiver answers false to its first report, so the download must fail
  // and remove what it wrote.
  Servers().MakeFile("decline.bin", 3 * kMB);
  m_params.m_partSizeBytes = kMB;
  OverallProgress progress;
  progress.answer = false;
  std::atomic<bool> cancel{false};
  TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                             T(Servers().NginxHttps("/decline.bin")));
  downloader.SetProgressReceiver(&progress, nullptr);
  EXPECT_FALSE(downloader.DownloadFile());
  EXPECT_GT(progress.calls.load(), 0);
  EXPECT_TRUE(Leftovers().empty());
}

// The port-1 URL is never fetched. The three parts are built by hand with the downloader as their
// progress receiver, and the size is set to exactly three parts.
TEST_F(Multipart, OverallPercentageAveragesTheParts) {
  std::atomic<bool> cancel{false};
  TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                             T(std::string("http://127.0.0.1:1/x")));
  downloader.SetFileSizeBytes(3 * m_params.m_partSizeBytes);
  OverallProgress progress;
  downloader.SetProgressReceiver(&progress, nullptr);
  std::vector<std::unique_ptr<TZBKCurlFileDownloadService>> parts;
  for (uint64_t i = 0; i < 3; ++i) {
    parts.emplace_back(new TZBKCurlFileDownloadService(&m_params, &cancel, &m_handler, TZFile(T(m_target)),
                                                       T(std::string("u"))));
    parts.back()->SetPart(i, 3 * m_params.m_partSizeBytes, {}, &downloader, parts.back().get());
  }
  int32_t percent = 100;
  // Part 0 at 100 with the others unreported: 100 / 3 = 33.3, shown as 33.
  EXPECT_TRUE(downloader.OnProgress(parts[0].get(), percent));
  EXPECT_EQ(progress.last.load(), 33);
  percent = 50;
  EXPECT_TRUE(downloader.OnProgress(parts[1].get(), percent));
  EXPECT_EQ(progress.last.load(), 50);  // (100 + 50 + nothing) / 3 + 0.5
  percent = 20;
  // Part 1's 20 replaces its 50, so (100 + 20 + 0) / 3 = 40.
  EXPECT_TRUE(downloader.OnProgress(parts[1].get(), percent));
  EXPECT_EQ(progress.last.load(), 40);  // a part's later report replaces its earlier one
  // A report from a part the downloader does not know returns false.
  EXPECT_FALSE(downloader.OnProgress(nullptr, percent));
}

TEST_F(Multipart, ConcurrentProgressReportsStayConsistent) {
  std::atomic<bool> cancel{false};
  // Sixteen parts, each reported from its own thread from 0 to 100.
  const uint64_t numParts = 16;
  TZBKCurlMultipartFileDownloader downloader(&m_params, &m_handler, &cancel, TZFile(T(m_target)),
                                             T(std::string("http://127.0.0.1:1/x")));
  downloader.SetFileSizeBytes(numParts * m_params.m_partSizeBytes);
  OverallProgress progress;
  downloader.SetProgressReceiver(&progress, nullptr);
  std::vector<std::unique_ptr<TZBKCurlFileDownloadService>> parts;
  std::vector<std::thread> threads;
  for (uint64_t i = 0; i < numParts; ++i) {
    parts.emplace_back(new TZBKCurlFileDownloadService(&m_params, &cancel, &m_handler, TZFile(T(m_target)),
                                                       T(std::string("u"))));
    parts.back()->SetPart(i, numParts * m_params.m_partSizeBytes, {}, &downloader, parts.back().get());
  }
  for (uint64_t i = 0; i < numParts; ++i)
    threads.emplace_back([&, i] {
      for (int32_t p = 0; p <= 100; ++p) {
        int32_t percent = p;
        downloader.OnProgress(parts[i].get(), percent);
      }
    });
  // After the threads join, one more report of 100 must show 100: every part's final report of 100
  // was kept despite the races.
  for (auto& t : threads) t.join();
  int32_t percent = 100;
  downloader.OnProgress(parts[0].get(), percent);
  EXPECT_EQ(progress.last.load(), 100);
}

// A resumable download cancelled part-way leaves only its working file and record; the next one
// keeps what they hold (said once, before any range starts), fetches the rest on four threads at
// once and ends with the source's bytes and nothing but the target. Parts are not whole blocks.
TEST_F(Multipart, ResumableDownloadCancelledThenResumed) {
  // A part size that is not a whole number of MB. The 41943047 bytes make 13 parts of 3158073
  // bytes and a tail of 888098.
  m_params.m_partSizeBytes = 3 * kMB + 12345;
  m_params.m_numDownloadThreads = 4;
  TZBKCurlFileDownloader::Initialize(m_params);
  const uint64_t size = 40 * kMB + 7;
  const std::string source = Servers().MakeFile("resumable.bin", size, 21);
  const std::string url = Servers().NginxHttps("/slow/resumable.bin");
  std::atomic<bool> cancel{false};
  // Sets the cancel flag once the overall percentage reaches 30. It still returns true, so the
  // first run ends as cancelled rather than declined.
  struct CancelAt : ITZBKCurlProgressCallback {
    bool OnProgress(void*, int32_t& inPercent) override {
      if (inPercent >= 30) TZBKSetCancelled(flag);
      return true;
    }
    std::atomic<bool>* flag = nullptr;
  } cancelAt;
  cancelAt.flag = &cancel;
  {
    TZBKCurlMultipartFileDownloader first(&m_params, &m_handler, &cancel, TZFile(T(m_target)), T(url));
    first.SetResumeMode(TZBKResumeMode::kResume);
    first.SetProgressReceiver(&cancelAt, nullptr);
    EXPECT_FALSE(first.DownloadFile());
    EXPECT_EQ(first.GetResult().m_failure, TZBKFailure::kCancelled);
    // The first run resumed nothing.
    EXPECT_EQ(first.GetResumedBytes(), 0u);
  }
  // The cancelled run leaves only its working file and the state record beside it.
  EXPECT_EQ(Leftovers(), (std::vector<std::string>{"data-1234build.tzdl", "data-1234build.tzdl-state"}));

  // The second run needs a flag of its own because the first flag stays set.
  std::atomic<bool> go{false};
  TZBKCurlMultipartFileDownloader second(&m_params, &m_handler, &go, TZFile(T(m_target)), T(url));
  second.SetResumeMode(TZBKResumeMode::kResume);
  std::vector<uint64_t> told;
  OverallProgress progress;
  // The observer must be called once, before any progress report, with the kept bytes equal to
  // GetResumedBytes and the total equal to the file's size.
  second.SetResumeObserver([&](uint64_t inPresent, uint64_t inTotal) {
    told.push_back(inPresent);
    EXPECT_EQ(inTotal, size);
    EXPECT_EQ(progress.calls.load(), 0);
  });
  second.SetProgressReceiver(&progress, nullptr);
  ASSERT_TRUE(second.DownloadFile()) << second.GetResult().Describe();
  // At least 1 MB was kept from the first run, but not the whole file.
  EXPECT_GE(second.GetResumedBytes(), kMB);
  EXPECT_LT(second.GetResumedBytes(), size);
  EXPECT_EQ(told, std::vector<uint64_t>{second.GetResumedBytes()});
  EXPECT_EQ(progress.max.load(), 100);
  EXPECT_EQ(tztest::Sha256OfFile(m_target), tztest::Sha256OfFile(source));
  // The working file and its record are gone; only the finished target remains.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"data-1234build"});
}
