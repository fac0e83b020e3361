// tzfetch: downloads a URL with the installer's multipart download.
//
//   tzfetch [--cacert FILE] [--threads N] [--part-size BYTES] [--sha256 HEX] [--no-resume] [--unzip DEST]
//           [--log] URL OUT
//
// The file is written into OUT's resumable working file ("OUT.tzdl", with its state record
// "OUT.tzdl-state"). A run that finds one an earlier, stopped run left takes over what of it
// checks out and says so in one line ("resuming: 612 of 1024 MiB present"); --no-resume starts
// afresh. A second run for the same OUT while one is running fails.
// The defaults are the installer's download settings: 16 transfers at once, 10 MB parts,
// "https://" URLs verified against the system's certificate bundle (or FILE). OUT appears, whole,
// only when the download succeeded; an old OUT stays as it was otherwise. Ctrl-C (or SIGTERM)
// cancels. With --sha256, the file is hashed while it downloads and becomes OUT only when its
// SHA-256 is HEX (64 hex digits); otherwise the run fails ("SHA-256 mismatch") and leaves nothing.
// On a terminal, progress is shown on one line (percent, rate, time left); otherwise
// nothing is printed unless the download fails.
// With --unzip DEST, OUT is a zip package unpacked into DEST while it downloads: the part holding
// its end is fetched first, its entry list read and checked, and every entry is written as soon as
// its bytes are on disk (TZUnzipAsItArrives), with tzunzip's rules. A failure of the unpacking stops
// the download at once, and one of the download stops the unpacking; either way the run says
// which in one line ("unzip failed: ..." or "download failed: ...") and leaves no OUT and no
// working file of OUT (the entries written stay in DEST, as tzunzip leaves them).
// Exit status: 0 when OUT holds the whole file, 1 on any failure (one line on standard error
// says why), 2 on a usage error.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "XTZFetchSystem.h"
#include "network/TZBKCurlFileDownloader.h"
#include "network/TZBKCurlMultipartFileDownloader.h"
#include "network/TZBKDownloadFile.h"
#include "network/TZBKPrefixHasher.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "platform/TZPath.h"
#include "ziputils/TZInternalZipUtils.h"
#include "ziputils/TZUnzipAsItArrives.h"

namespace {

std::atomic<bool> gCancel{false};

std::string HumanBytes(double inBytes) {
  const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (inBytes >= 1000.0 && unit < 4) {
    inBytes /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", inBytes, units[unit]);
  return text;
}

// Shows "NN%  rate  time left" on one line of standard error, at most five times a second.
// Called from the part threads.
class ProgressLine : public ITZBKCurlProgressCallback {
 public:
  explicit ProgressLine(const TZBKCurlMultipartFileDownloader& inDownloader)
      : m_downloader(inDownloader), m_start(std::chrono::steady_clock::now()) {}

  bool OnProgress(void*, int32_t& inPercent) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (inPercent <= m_shown || (now - m_last < std::chrono::milliseconds(200) && inPercent < 100))
      return true;
    m_shown = inPercent;
    m_last = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double done = static_cast<double>(m_downloader.GetFileSizeBytes()) * inPercent / 100.0;
    // The rate counts only what this run fetched, not what an earlier run left.
    const double fetched = std::max(0.0, done - static_cast<double>(m_downloader.GetResumedBytes()));
    const double rate = seconds > 0 ? fetched / seconds : 0;
    std::string left = "--:--";
    if (rate > 0 && inPercent < 100) {
      const long remaining =
          static_cast<long>((static_cast<double>(m_downloader.GetFileSizeBytes()) - done) / rate);
      char text[32];
      std::snprintf(text, sizeof text, "%ld:%02ld", remaining / 60, remaining % 60);
      left = text;
    } else if (inPercent >= 100) {
      left = "0:00";
    }
    std::fprintf(stderr, "\rtzfetch: %3d%%  %s/s  %s left   ", inPercent, HumanBytes(rate).c_str(),
                 left.c_str());
    std::fflush(stderr);
    return true;
  }

 private:
  const TZBKCurlMultipartFileDownloader& m_downloader;
  std::mutex m_mutex;
  int32_t m_shown = -1;
  const std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_last;
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: tzfetch [--cacert FILE] [--threads N] [--part-size BYTES] [--sha256 HEX] [--no-resume] "
      "[--unzip DEST] [--log] URL OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  XTZFetchCancelOnSignals(&gCancel);
  TZBKCloudParams params;
  params.m_useTLS = false;  // as the installer's download settings
  bool log = false;
  std::string sha256;
  bool resume = true;
  std::string unzipTo;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    const std::string option = argv[arg];
    char* end = nullptr;
    if (option == "--log") {
      log = true;
    } else if (option == "--no-resume") {
      resume = false;
    } else if (arg + 1 < argc && option == "--cacert") {
      params.m_caFile = TZPath(TZString(argv[++arg]));
    } else if (arg + 1 < argc && option == "--threads") {
      params.m_numDownloadThreads = static_cast<int32_t>(std::strtol(argv[++arg], &end, 10));
      if (*end != 0) return Usage();
    } else if (arg + 1 < argc && option == "--unzip") {
      unzipTo = argv[++arg];
      if (unzipTo.empty()) return Usage();
    } else if (arg + 1 < argc && option == "--sha256") {
      sha256 = argv[++arg];
      if (!TZBKPrefixHasher::IsSha256Hex(sha256)) return Usage();
    } else if (arg + 1 < argc && option == "--part-size") {
      params.m_partSizeBytes = std::strtoull(argv[++arg], &end, 10);
      if (*end != 0) return Usage();
    } else {
      return Usage();
    }
  }
  if (argc - arg != 2 || params.m_numDownloadThreads < 1 ||
      params.m_numDownloadThreads > TZBKCurlFileDownloader::MAX_DOWNLOAD_THREADS ||
      params.m_partSizeBytes == 0)
    return Usage();
  TZLogger::Instance().m_enabled = log;
  const bool terminal = XTZFetchStderrIsTerminal();

  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    std::fprintf(stderr, "tzfetch: download failed: libcurl could not be initialised\n");
    return 1;
  }
  bool ok = false;
  std::string why = "internal error";
  try {
    TZBKCurlFileDownloader::Initialize(params);
    InstallerCustomExceptionHandler handler;
    TZBKCurlMultipartFileDownloader downloader(&params, &handler, &gCancel, TZFile(TZString(argv[arg + 1])),
                                               TZString(argv[arg]));
    downloader.SetExpectedSha256(sha256);
    downloader.SetResumeMode(resume ? TZBKResumeMode::kResume : TZBKResumeMode::kAfresh);
    downloader.SetResumeObserver([](uint64_t inPresent, uint64_t inTotal) {
      std::fprintf(stderr, "tzfetch: resuming: %llu of %llu MiB present\n",
                   static_cast<unsigned long long>(inPresent >> 20),
                   static_cast<unsigned long long>(inTotal >> 20));
    });
    // The unpacking starts with the first bytes on disk, when the download knows the file's size.
    const std::string target = argv[arg + 1];
    std::unique_ptr<TZUnzipAsItArrives> unzip;
    std::once_flag unzipMade;
    std::atomic<bool> unzipFailed{false};
    if (!unzipTo.empty()) {
      downloader.SetTailFirst(true);
      downloader.SetBlockObserver([&](uint64_t inOffset, uint64_t inBytes) {
        std::call_once(unzipMade, [&] {
          const uint64_t size = downloader.GetFileSizeBytes();
          const uint64_t parts = TZBKCurlMultipartFileDownloader::PartCount(size, params.m_partSizeBytes);
          // The two parts at the end come first; the directory is waited for in them.
          const uint64_t tail = parts > 2 ? (parts - 2) * params.m_partSizeBytes : 0;
          unzip.reset(new TZUnzipAsItArrives(TZBKDownloadFile::ResumablePathOf(target), size, tail,
                                             TZPath(TZString(unzipTo.c_str())), 0));
          unzip->SetFailureHandler([&] {
            unzipFailed = true;
            gCancel = true;
          });
          unzip->Start();
        });
        unzip->OnRegion(inOffset, inBytes);
      });
    }
    ProgressLine progress(downloader);
    if (terminal) downloader.SetProgressReceiver(&progress, nullptr);
    ok = downloader.DownloadFile();
    if (terminal) std::fprintf(stderr, "\n");
    if (downloader.WasOneStream())
      std::fprintf(stderr, "tzfetch: the server sends no byte ranges: downloaded in one stream\n");
    if (ok && terminal)
      std::fprintf(stderr, "tzfetch: %llu bytes\n",
                   static_cast<unsigned long long>(downloader.GetFileSizeBytes()));
    if (!ok) why = downloader.GetResult().Describe();
    if (!ok && downloader.GetResult().m_failure == TZBKFailure::kHashMismatch)
      why = "SHA-256 mismatch: expected " + TZBKPrefixHasher::Lower(sha256) + ", got " +
            (downloader.GetSha256().empty() ? std::string("none (the file could not be read back)")
                                            : downloader.GetSha256());
    if (!unzipTo.empty()) {
      std::string failure;
      bool unzipOk = true;
      if (ok && unzip) {
        if (terminal)
          std::fprintf(stderr,
                       "tzfetch: %llu files unpacked when the last byte arrived; unpacking the rest\n",
                       static_cast<unsigned long long>(unzip->EntriesWritten()));
        unzipOk = unzip->Finish(target, failure) == 0;
      } else if (ok) {
        // Nothing was written in ranges (an empty file): the whole file is unpacked now.
        unzipOk = TZInternalZipUtils::Unzip(TZPath(TZString(target.c_str())),
                                            TZPath(TZString(unzipTo.c_str())), failure) == 0;
      } else if (unzip) {
        unzipOk = !unzip->Abandon(failure);
      }
      if (!unzipOk || unzipFailed) {
        // A package that does not unpack is of no use, whole or not: nothing of it stays.
        ok = false;
        unzipOk = false;
        why = "unzip failed: " + failure;
        std::remove(target.c_str());
        std::remove(TZBKDownloadFile::ResumablePathOf(target).c_str());
        std::remove(TZBKDownloadFile::RecordPathOf(target).c_str());
      } else if (!ok) {
        why = "download failed: " + why;
      }
    }
  } catch (...) {
    ok = false;
  }
  if (!ok && unzipTo.empty()) std::fprintf(stderr, "tzfetch: download failed: %s\n", why.c_str());
  if (!ok && !unzipTo.empty()) std::fprintf(stderr, "tzfetch: %s\n", why.c_str());
  curl_global_cleanup();
  // The part threads' crash handling made the run's session folder; it goes with the run.
  TZFileUtil::DeleteSessionTempFolder();
  return ok ? 0 : 1;
}
