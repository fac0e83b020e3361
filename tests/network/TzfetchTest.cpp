// tzfetch end to end, as a separate process: exit codes and the one line that says why, the
// target only ever whole under its name, the temporary folder left as it was (no session folder,
// no log file unless asked for, never one written through a link), and stop signals at random
// moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetTestUtil.h"
#include "TzfetchProcess.h"
#include "network/TZBKDownloadState.h"

namespace {

using nettest::LoopbackProxy;
using nettest::ScratchFolder;
using nettest::Slurp;
using nettest::StartTzfetch;

tztest::TestServers& Servers() { return tztest::TestServers::Shared(); }

struct Outcome {
  int status = -1;  // the wait status
  std::string err;  // standard error
  int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

Outcome Wait(pid_t inPid, const std::string& inErrFile) {
  Outcome run;
  waitpid(inPid, &run.status, 0);
  run.err = Slurp(inErrFile);
  return run;
}

class Tzfetch : public ::testing::Test {
 protected:
  void SetUp() override {
    TZ_REQUIRE_TEST_SERVERS();
    ::mkdir(Tmp().c_str(), 0700);
    ::mkdir(Out().c_str(), 0700);
  }
  std::string Tmp() const { return m_scratch.File("tmp"); }
  std::string Out() const { return m_scratch.File("out"); }
  std::string Target() const { return Out() + "/package.zip"; }
  std::string ErrFile() const { return m_scratch.File("stderr.txt"); }
  Outcome Fetch(const std::vector<std::string>& inArgs, const std::vector<std::string>& inEnv = {}) {
    return Wait(StartTzfetch(inArgs, Tmp(), ErrFile(), inEnv), ErrFile());
  }

  ScratchFolder m_scratch;
};

}  // namespace

TEST_F(Tzfetch, ExitCodeAndOneLineSayWhy) {
  const std::string source = Servers().MakeFile("fetch.bin", 2500000, 3);
  const std::string ca = Servers().CaFile();
  std::string sha256 = tztest::Sha256OfFile(source);
  std::string upper = sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One bit off in the last digit.
  std::string wrong = sha256;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Row {
    const char* why;
    std::vector<std::string> args;  // before URL and OUT
    std::string url;
    int exitCode;
    const char* says;  // in the one line on standard error; null: nothing printed
  } rows[] = {
      {"whole file", {"--part-size", "1000000"}, Servers().NginxHttp("/fetch.bin"), 0, nullptr},
      {"right SHA-256 (either case)",
       {"--part-size", "300000", "--sha256", upper},
       Servers().NginxHttp("/fetch.bin"),
       0,
       nullptr},
      {"wrong SHA-256",
       {"--part-size", "300000", "--sha256", wrong},
       Servers().NginxHttp("/fetch.bin"),
       1,
       "SHA-256 mismatch"},
      {"SHA-256 of 63 digits", {"--sha256", sha256.substr(1)}, Servers().NginxHttp("/fetch.bin"), 2, "usage"},
      {"https with the run's CA", {"--cacert", ca}, Servers().NginxHttps("/fetch.bin"), 0, nullptr},
      {"no such file", {}, Servers().NginxHttp("/none.bin"), 1, "HTTP status 404"},
      {"unknown CA", {}, Servers().NginxHttps("/fetch.bin"), 1, "TLS"},
      {"lying size", {}, Servers().FaultHttp("/headsize/100/fetch.bin"), 1, "size mismatch"},
      {"https to http",
       {"--cacert", ca},
       Servers().FaultHttps("/goto?u=" + Servers().FaultHttp("/file/fetch.bin")),
       1,
       "insecure redirect"},
      {"usage", {"--threads", "0"}, Servers().NginxHttp("/fetch.bin"), 2, "usage"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    {
      std::ofstream old(Target(), std::ios::binary);
      old << "old";
    }
    std::vector<std::string> args = r.args;
    args.push_back(r.url);
    args.push_back(Target());
    const Outcome run = Fetch(args);
    EXPECT_EQ(run.ExitCode(), r.exitCode) << run.err;
    if (r.says == nullptr) {
      EXPECT_EQ(run.err, "");  // not a terminal: no progress
      EXPECT_EQ(tztest::Sha256OfFile(Target()), tztest::Sha256OfFile(source));
    } else {
      EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(Slurp(Target()), "old");
    }
    EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{"package.zip"});
    // No session folder, no log file.
    EXPECT_EQ(tztest::ListFolder(Tmp()), std::vector<std::string>{});
  }
}

// The port of an "http(s)://host:port/..." URL.
int PortOf(const std::string& inUrl) {
  const size_t colon = inUrl.find(':', inUrl.find("//"));
  return std::atoi(inUrl.c_str() + colon + 1);
}

// Through a real proxy named the way managed networks name it (https_proxy, http_proxy): the
// whole file arrives over HTTPS (CONNECT tunnels) and plain HTTP, and the proxy's log shows it
// carried the traffic; no_proxy naming the host goes around it.
TEST_F(Tzfetch, ThroughARealProxyAndAroundItWithNoProxy) {
  LoopbackProxy proxy(m_scratch.Path());
  ASSERT_TRUE(proxy.Ok()) << "tinyproxy did not start";
  const std::string source = Servers().MakeFile("proxied.bin", 6000000, 9);
  const std::string ca = Servers().CaFile();
  const std::string https = Servers().NginxHttps("/proxied.bin");
  const std::string http = Servers().NginxHttp("/proxied.bin");
  struct Row {
    const char* why;
    std::string url;
    std::vector<std::string> env;
    bool viaProxy;
  } rows[] = {
      {"https through the proxy", https, {"https_proxy=" + proxy.Url()}, true},
      {"http through the proxy", http, {"http_proxy=" + proxy.Url()}, true},
      {"no_proxy names the host", https, {"https_proxy=" + proxy.Url(), "no_proxy=127.0.0.1"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    ::unlink(Target().c_str());
    const int before = proxy.ConnectionsTo(PortOf(r.url));
    const Outcome run = Fetch({"--cacert", ca, "--part-size", "1000000", r.url, Target()}, r.env);
    EXPECT_EQ(run.ExitCode(), 0) << run.err;
    EXPECT_EQ(run.err, "");  // in ranges, as the server serves them
    EXPECT_EQ(tztest::Sha256OfFile(Target()), tztest::Sha256OfFile(source));
    const int through = proxy.ConnectionsTo(PortOf(r.url)) - before;
    if (r.viaProxy) {
      EXPECT_GT(through, 0) << proxy.Log();
    } else {
      EXPECT_EQ(through, 0) << proxy.Log();
    }
  }
}

// Servers as simple file servers and object stores run them: one without byte ranges (the
// whole file in one stream from its first answer, said in one line, never asked for again part
// by part) and a link signed for GET only (HEAD forbidden).
TEST_F(Tzfetch, ServersWithoutRangesOrHead) {
  const std::string source = Servers().MakeFile("plain.bin", 6000000, 11);
  const std::string ca = Servers().CaFile();
  const std::string stream = "tzfetch: the server sends no byte ranges: downloaded in one stream\n";
  struct Row {
    const char* why;
    std::string url;
    int exitCode;
    std::string err;  // the whole of standard error
  } rows[] = {
      {"nginx without ranges, https", Servers().NginxHttps("/noranges/plain.bin"), 0, stream},
      {"fault server ignoring ranges", Servers().FaultHttp("/norange/plain.bin"), 0, stream},
      {"HEAD forbidden, GET allowed", Servers().FaultHttp("/headstatus/403/plain.bin"), 0, ""},
      {"HEAD and GET forbidden", Servers().FaultHttp("/status/403/plain.bin"), 1,
       "tzfetch: download failed: HTTP status 403\n"},
  };
  const std::string accessLog = Servers().Dir() + "/logs/access.log";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    ::unlink(Target().c_str());
    const Outcome run = Fetch({"--cacert", ca, "--threads", "4", "--part-size", "1000000", r.url, Target()});
    EXPECT_EQ(run.ExitCode(), r.exitCode) << run.err;
    EXPECT_EQ(run.err, r.err);
    if (r.exitCode == 0) {
      EXPECT_EQ(tztest::Sha256OfFile(Target()), tztest::Sha256OfFile(source));
    } else {
      EXPECT_EQ(tztest::FileSize(Target()), -1);
    }
    EXPECT_EQ(tztest::ListFolder(Out()),
              r.exitCode == 0 ? std::vector<std::string>{"package.zip"} : std::vector<std::string>{});
  }
  // nginx logs a request once it has ended. Its HEAD answer names no ranges, so one part went
  // first, and its whole-file answer was the whole download: one GET, not one per part.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string log = Slurp(accessLog);
  int gets = 0;
  for (size_t at = log.find("GET \"/noranges/plain.bin\""); at != std::string::npos;
       at = log.find("GET \"/noranges/plain.bin\"", at + 1))
    ++gets;
  EXPECT_EQ(gets, 1) << log;
}

// A server that answers every range with something unusable (another range, a body cut short
// at the same byte every time) ends the run with its reason within 30 s, although the failures
// are of kinds worth retrying. Both runs go at once.
TEST_F(Tzfetch, ServersThatLieEveryTimeEndTheRunWithin30Seconds) {
  Servers().MakeFile("lies.bin", 3000000, 13);
  struct Row {
    const char* why;
    std::string url;
    const char* says;
    pid_t pid = -1;
  } rows[] = {
      {"another range every time", Servers().FaultHttp("/badrange/any/100000/lies.bin"),
       "the server's answer did not match the request (HTTP status 206)"},
      {"cut short at the same byte every time", Servers().FaultHttp("/drop/any/100000/lies.bin"),
       "connection failed"},
  };
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 2; ++i)
    rows[i].pid = StartTzfetch({"--part-size", "1000000", rows[i].url, Out() + "/lies" + std::to_string(i)},
                               Tmp(), ErrFile() + std::to_string(i));
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].why);
    ASSERT_GT(rows[i].pid, 0);
    const Outcome run = Wait(rows[i].pid, ErrFile() + std::to_string(i));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_NE(run.err.find(rows[i].says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{});
}

TEST_F(Tzfetch, LogFileOnlyWhenAskedAndNeverThroughALink) {
  Servers().MakeFile("log.bin", 1000);
  const std::string victim = m_scratch.File("victim.txt");
  {
    std::ofstream f(victim);
    f << "keep me";
  }
  ASSERT_EQ(::symlink(victim.c_str(), (Tmp() + "/tzbk_log.txt").c_str()), 0);
  for (bool log : {false, true}) {
    SCOPED_TRACE(log ? "logging on" : "logging off");
    std::vector<std::string> args;
    if (log) args.push_back("--log");
    args.push_back(Servers().NginxHttp("/log.bin"));
    args.push_back(Target());
    EXPECT_EQ(Fetch(args).ExitCode(), 0);
    EXPECT_EQ(Slurp(victim), "keep me");
  }
  // Without the link, logging on writes the log there, and logging off leaves no file at all.
  ::unlink((Tmp() + "/tzbk_log.txt").c_str());
  EXPECT_EQ(Fetch({Servers().NginxHttp("/log.bin"), Target()}).ExitCode(), 0);
  EXPECT_EQ(tztest::ListFolder(Tmp()), std::vector<std::string>{});
  EXPECT_EQ(Fetch({"--log", Servers().NginxHttp("/log.bin"), Target()}).ExitCode(), 0);
  EXPECT_EQ(tztest::ListFolder(Tmp()), std::vector<std::string>{"tzbk_log.txt"});
  EXPECT_NE(Slurp(Tmp() + "/tzbk_log.txt").find("TZBKCurlMultipartFileDownloader::DownloadFile"),
            std::string::npos);
}

// SIGINT, SIGTERM and SIGKILL at random moments of a download: the target is either whole or
// absent, never partial under its name. After SIGINT and SIGTERM nothing of the run is left but
// its resumable working file and record; the next round resumes from them.
TEST_F(Tzfetch, StopSignalsAtRandomMomentsLeaveNoPartialTarget) {
  const std::string source = Servers().MakeFile("kill.bin", 64000000, 5);
  const std::string sourceHash = tztest::Sha256OfFile(source);
  std::mt19937 random(12345);
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    for (int round = 0; round < 4; ++round) {
      const int delayMs = std::uniform_int_distribution<int>(0, 700)(random);
      SCOPED_TRACE(::testing::Message() << "signal " << signal << " after " << delayMs << " ms");
      ::unlink(Target().c_str());
      const pid_t pid = StartTzfetch(
          {"--part-size", "4000000", Servers().FaultHttp("/file/kill.bin"), Target()}, Tmp(), ErrFile());
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(pid, signal);
      const Outcome run = Wait(pid, ErrFile());
      const long long size = tztest::FileSize(Target());
      // A target under its name is whole (a SIGKILL may land after the rename); a success has one.
      if (size != -1) {
        EXPECT_EQ(tztest::Sha256OfFile(Target()), sourceHash) << "a partial file under the final name";
      }
      if (run.ExitCode() == 0) {
        EXPECT_NE(size, -1);
      }
      std::vector<std::string> left = tztest::ListFolder(Out());
      if (signal == SIGKILL) {
        // A killed process cannot clean up: only its working file and record (never the target's
        // name) stay.
        for (const std::string& name : left)
          if (name != "package.zip") {
            EXPECT_EQ(name.rfind("package.zip.tzdl", 0), 0u) << name;
          }
      } else {
        // Before its handlers are in place (start-up) the signal ends the process, before it has
        // made anything; after, it cancels the download.
        if (WIFSIGNALED(run.status)) {
          EXPECT_EQ(WTERMSIG(run.status), signal);
        } else if (run.ExitCode() != 0) {
          EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
        }
        for (const std::string& name : left)
          EXPECT_TRUE(name == "package.zip" || name == "package.zip.tzdl" || name == "package.zip.tzdl-state")
              << name;
        EXPECT_EQ(tztest::ListFolder(Tmp()), std::vector<std::string>{});
      }
    }
  }
  // Session folders of killed runs are theirs; clear them for the next test.
  for (const std::string& name : tztest::ListFolder(Tmp())) std::filesystem::remove_all(Tmp() + "/" + name);
}

namespace {

const uint64_t kBlock = 1 << 20;

// The bytes nginx sent for GETs of URIs containing inText, in the access log's lines from byte
// inFrom on.
uint64_t BytesServed(const std::string& inText, size_t inFrom) {
  const std::string log = Slurp(Servers().Dir() + "/logs/access.log");
  std::istringstream lines(log.substr(std::min(inFrom, log.size())));
  uint64_t bytes = 0;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("GET ", 0) != 0 || line.find(inText) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string method, uri, status, sent;
    fields >> method >> uri >> status >> sent;
    bytes += std::stoull(sent);
  }
  return bytes;
}

// The access log's size once nginx has written the lines of every connection that was open
// (a killed client's connection is logged when nginx notices it is gone).
size_t QuietLogSize() {
  const std::string path = Servers().Dir() + "/logs/access.log";
  long long size = tztest::FileSize(path);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long long now = tztest::FileSize(path);
    if (now == size) break;
    size = now;
  }
  return static_cast<size_t>(std::max(0LL, size));
}

// The bytes a state record says are complete (0 when it cannot be read).
uint64_t RecordedBytes(const std::string& inRecord) {
  TZBKDownloadState state;
  if (!TZBKDownloadState::Parse(Slurp(inRecord), state)) return 0;
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < state.BlockCount(); ++i) {
    uint64_t start = 0, length = 0;
    if (state.IsComplete(i) && state.BlockBounds(i, start, length)) bytes += length;
  }
  return bytes;
}

// Waits until the record at inRecord says at least inBytes are complete, or the process ended.
void WaitForRecorded(pid_t inPid, const std::string& inRecord, uint64_t inBytes) {
  for (int i = 0; i < 3000; ++i) {
    if (RecordedBytes(inRecord) >= inBytes) return;
    int status = 0;
    if (::waitpid(inPid, &status, WNOHANG) == inPid) {
      ADD_FAILURE() << "the first run ended before it was stopped";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the first run did not get far enough";
}

void WriteAt(const std::string& inPath, uint64_t inOffset, const std::string& inBytes) {
  std::fstream f(inPath, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(inOffset));
  f.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
}

}  // namespace

// A stopped run, something done to what it left (or to the server's file), and a second run. The
// second run's file is always the server's, byte for byte; when it resumes, nginx sent it at most
// what the first run's record did not hold plus one block per range in flight, and when it must
// start afresh it says nothing of resuming and fetches the whole file.
TEST_F(Tzfetch, ResumesWhatAStoppedRunLeftAndStartsAfreshOnAnyDoubt) {
  const uint64_t size = 24000000, partSize = 4000000;
  const int threads = 4;
  enum Stop { kKill, kTerm, kCutThenTerm };
  enum Tamper {
    kNothing,
    kServerFileChanged,
    kRecordCorrupt,
    kRecordTruncated,
    kOtherUrl,
    kDataTruncated,
    kBlockDamaged,
    kNoResumeOption
  };
  struct Row {
    const char* why;
    Stop stop;
    double at;  // the share of the file recorded when the first run is stopped
    Tamper tamper;
    bool resumes;
  };
  const Row rows[] = {
      {"SIGKILL early", kKill, 0.2, kNothing, true},
      {"SIGKILL late", kKill, 0.75, kNothing, true},
      {"SIGTERM half-way", kTerm, 0.5, kNothing, true},
      {"connection cut half-way, then SIGTERM", kCutThenTerm, 0.5, kNothing, true},
      {"a damaged block in the working file", kKill, 0.5, kBlockDamaged, true},
      {"the file changed on the server", kKill, 0.5, kServerFileChanged, false},
      {"the record corrupted", kKill, 0.5, kRecordCorrupt, false},
      {"the record truncated", kKill, 0.5, kRecordTruncated, false},
      {"the record of another URL", kKill, 0.5, kOtherUrl, false},
      {"the working file truncated", kKill, 0.5, kDataTruncated, false},
      {"--no-resume", kKill, 0.5, kNoResumeOption, false},
  };
  const std::string working = Target() + ".tzdl", record = Target() + ".tzdl-state";
  uint32_t seed = 40;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    for (const std::string& name : tztest::ListFolder(Out())) ::unlink((Out() + "/" + name).c_str());
    const std::string source = Servers().MakeFile("resume.bin", size, ++seed);
    if (r.tamper == kOtherUrl) Servers().MakeFile("resume-other.bin", size, seed);
    const std::string url = Servers().NginxHttp("/slow/resume.bin");
    const std::string firstUrl = r.tamper == kOtherUrl ? Servers().NginxHttp("/slow/resume-other.bin") : url;
    const std::vector<std::string> options = {"--threads", std::to_string(threads), "--part-size",
                                              std::to_string(partSize)};

    std::unique_ptr<LoopbackProxy> proxy;
    std::vector<std::string> env;
    if (r.stop == kCutThenTerm) {
      proxy.reset(new LoopbackProxy(m_scratch.Path()));
      ASSERT_TRUE(proxy->Ok()) << "tinyproxy did not start";
      env.push_back("http_proxy=" + proxy->Url());
    }
    std::vector<std::string> args = options;
    args.push_back(firstUrl);
    args.push_back(Target());
    const pid_t first = StartTzfetch(args, Tmp(), ErrFile(), env);
    ASSERT_GT(first, 0);
    WaitForRecorded(first, record, static_cast<uint64_t>(r.at * static_cast<double>(size)));
    if (r.stop == kCutThenTerm) {
      proxy.reset();  // the network goes; the run waits for it
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ::kill(first, r.stop == kKill ? SIGKILL : SIGTERM);
    const Outcome stopped = Wait(first, ErrFile());
    if (r.stop != kKill) {
      EXPECT_EQ(stopped.ExitCode(), 1) << stopped.err;
    }
    if (r.stop == kTerm) {
      EXPECT_NE(stopped.err.find("cancelled"), std::string::npos) << stopped.err;
    }
    std::vector<std::string> left = tztest::ListFolder(Out());
    // A SIGKILL may land between writing the record's temporary copy and renaming it over the
    // record; the next run for the target removes that copy when it takes the file over.
    if (r.stop == kKill)
      left.erase(std::remove(left.begin(), left.end(), "package.zip.tzdl-state.new"), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"package.zip.tzdl", "package.zip.tzdl-state"}));

    const uint64_t recorded = RecordedBytes(record);
    EXPECT_GE(recorded, static_cast<uint64_t>(r.at * static_cast<double>(size)));
    std::string expected = source;
    switch (r.tamper) {
      case kServerFileChanged: {
        expected = Servers().MakeFile("resume.bin", size, seed + 1000);
        // nginx's ETag is the modification time in seconds and the size: make it another.
        struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
        ::utimensat(AT_FDCWD, expected.c_str(), times, 0);
        break;
      }
      case kRecordCorrupt: {
        std::string bytes = Slurp(record);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
        std::ofstream(record, std::ios::binary) << bytes;
        break;
      }
      case kRecordTruncated:
        ::truncate(record.c_str(), static_cast<off_t>(tztest::FileSize(record) - 5));
        break;
      case kDataTruncated:
        ::truncate(working.c_str(), static_cast<off_t>(size / 2));
        break;
      case kBlockDamaged:
        // The first block is complete in any run that got this far.
        WriteAt(working, 1000, "damage");
        break;
      default:
        break;
    }

    const size_t logFrom = QuietLogSize();
    args = options;
    if (r.tamper == kNoResumeOption) args.push_back("--no-resume");
    args.push_back(url);
    args.push_back(Target());
    const Outcome second = Fetch(args);
    EXPECT_EQ(second.ExitCode(), 0) << second.err;
    EXPECT_EQ(tztest::Sha256OfFile(Target()), tztest::Sha256OfFile(expected));
    EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{"package.zip"});
    QuietLogSize();
    const uint64_t served = BytesServed("/slow/resume.bin", logFrom);
    if (r.resumes) {
      EXPECT_NE(second.err.find("tzfetch: resuming: "), std::string::npos) << second.err;
      // A damaged block costs the rest of its part.
      const uint64_t allowance = threads * kBlock + (r.tamper == kBlockDamaged ? partSize : 0);
      EXPECT_LE(served, size - recorded + allowance) << "recorded " << recorded;
    } else {
      EXPECT_EQ(second.err.find("resuming"), std::string::npos) << second.err;
      EXPECT_GE(served, size);
    }
  }
}

// Two runs for one target at once: the second fails at once and says why, the first is not
// disturbed.
TEST_F(Tzfetch, ASecondRunForTheSameTargetFailsClearly) {
  const std::string source = Servers().MakeFile("twice.bin", 16000000, 7);
  const std::string url = Servers().NginxHttp("/slow/twice.bin");
  const pid_t first = StartTzfetch({"--threads", "2", url, Target()}, Tmp(), ErrFile());
  ASSERT_GT(first, 0);
  WaitForRecorded(first, Target() + ".tzdl-state", kBlock);
  const std::string secondErr = m_scratch.File("second.txt");
  const Outcome second = Wait(StartTzfetch({"--threads", "2", url, Target()}, Tmp(), secondErr), secondErr);
  EXPECT_EQ(second.ExitCode(), 1);
  EXPECT_EQ(second.err, "tzfetch: download failed: another download of the same file is running\n");
  const Outcome run = Wait(first, ErrFile());
  EXPECT_EQ(run.ExitCode(), 0) << run.err;
  EXPECT_EQ(tztest::Sha256OfFile(Target()), tztest::Sha256OfFile(source));
  EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{"package.zip"});
}
