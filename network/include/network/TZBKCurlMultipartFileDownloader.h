// The multipart download: one large file fetched as fixed-size byte ranges by a fixed set of
// workers, written straight into one working file beside the target, which becomes the target
// on success.
//
//   TZBKCurlMultipartFileDownloader  asks for the size (with retries), creates the working file
//                                    (TZBKDownloadFile), cuts the file into parts of
//                                    m_partSizeBytes and hands them to at most
//                                    m_numDownloadThreads workers, one handle slot each, so
//                                    threads, handles and open files stay bounded whatever size
//                                    a server claims. Failed parts go back to the queue within a
//                                    budget of ten failures shared by all parts, after a growing
//                                    pause (and no sooner than the server's Retry-After, within
//                                    a cap). It turns the parts' percentages into one overall
//                                    percentage for its receiver.
//   TZBKCurlFileDownloadService      one worker: its handle slot, the part it is running and its
//                                    worker thread.
//
// The budget: a failure counts unless another failure has been counted since its part started
// (the same outage breaks every running part at once; it costs one failure, not sixteen). The
// download also gives up at a counted failure when it has received nothing new for
// m_noProgressLimitMs, pause included, so that a stalling or lying server ends it in bounded time
// while a short outage is still waited out. A
// failure that trying again cannot mend (a TLS failure, a full disk, a size or content change, an
// insecure redirect, a 4xx status) ends the download at once. When the budget is spent, or on
// such a failure, every running part is stopped at once.
//
// Every answer is checked against its request (TZBKCurlFileDownloader.h); the size the download
// started from must be the total of every range. An empty file (size 0) is downloaded too.
//
// A server that serves no byte ranges answers a range with 200 and the whole file. Until the
// size query or a first part has shown ranges, only one part runs. The first
// part to see a whole-file answer keeps that body as the whole file (same length and version checks, same
// working file), no new part starts, the others end at their headers without counting as failures,
// and the log says so in one line. A stream that breaks is tried again within the budget.
//
// The target appears whole under its final name only on success; on failure an old target is
// left as it was and the working file is removed. TZBKCurlFileDownloader::Initialize must have
// run with the same params before DownloadFile.
//
// Resuming (SetResumeMode): with kResume or kAfresh the download writes into the target's
// resumable working file and its state record (TZBKDownloadFile::OpenResumable, TZBKDownloadState),
// locked for the run (a second live run for the same target fails with kBusy). With kResume, what
// an earlier run left is kept when the record reads back whole and names the same URL, size, part
// and block size and the same version the size query sees (ETag, else Last-Modified), the working
// file has the size, and the server serves ranges; of every part, the complete blocks from its
// start whose bytes still have their recorded CRC-32 are kept and the rest of the part is fetched.
// On any doubt the file starts afresh. Every range such a download fetches carries If-Range with
// the version it started from. A failure a later run can resume (the network, a signal, a full
// disk) leaves the working file and its record; any other (the file changed, a server whose
// answers do not fit) removes them, and so does any failure of a download a later run could not
// resume (the server showed neither ranges nor a version); a success leaves only the target.
//
// With an expected SHA-256 (SetExpectedSha256), the file is hashed while the download runs
// (TZBKPrefixHasher, fed by every part that succeeds) and checked before it becomes the target: a
// different hash fails the download with kHashMismatch, and the working file is removed.
//
// Cancellation: the cancel flag (see TZBKCloudUtilsLite.h) stops every transfer at its next
// callback (within about a second), and also the size query and the pauses; DownloadFile then
// returns false.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/ITZBKCloudService.h"
#include "network/TZBKCloudParams.h"
#include "network/TZBKCloudUtilsLite.h"
#include "network/TZBKCurlFileDownloader.h"
#include "platform/TZBKWorkerThread.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZFile.h"
#include "platform/TZMutex.h"
#include "platform/TZString.h"

class TZBKCurlFileDownloadService;
class TZBKDownloadFile;
class TZBKPrefixHasher;
class TZBKDownloadState;

// How a download treats the working file an earlier run for the same target left (see above).
enum class TZBKResumeMode {
  kOff,     // a working file of the run's own under a fresh name, removed when the run fails
  kResume,  // the target's resumable working file; an earlier run's bytes are kept where they check out
  kAfresh,  // the target's resumable working file, started afresh
};

// The worker-thread callback of a download service: runs the service's Run().
class TZBKCloudThreadCallbackReceiver : public TZBKWorkerThreadCallback {
 public:
  explicit TZBKCloudThreadCallbackReceiver(ITZBKCloudService& inService) : m_service(inService) {}
  void Run() override;

 private:
  ITZBKCloudService& m_service;
};

class TZBKCurlMultipartFileDownloader : public ITZBKCurlProgressCallback {
 public:
  // Nothing is owned: inParams, inHandler and inCancelFlag must outlive the downloader.
  TZBKCurlMultipartFileDownloader(const TZBKCloudParams* inParams, ITZCustomExceptionHandler* inHandler,
                                  const std::atomic<bool>* inCancelFlag, const TZFile& inTarget,
                                  const TZString& inUrl);

  // Called from the part threads, several at once. inContext is the reporting service. Stores
  // its percentage and hands the overall percentage to the receiver; returns the receiver's
  // answer (true without a receiver, false without a context or once the download is being
  // stopped).
  bool OnProgress(void* inContext, int32_t& inPercent) override;
  ~TZBKCurlMultipartFileDownloader() override;

  // Downloads the file on the calling thread. True only when the target holds the whole file;
  // false on any failure or cancellation (GetResult() says why), with the old target untouched
  // and no file of this run left behind. Never throws.
  virtual bool DownloadFile();

  // The receiver of the overall percentage (may be null) and its context; set before
  // DownloadFile.
  void SetProgressReceiver(ITZBKCurlProgressCallback* inReceiver, void* inContext) {
    m_receiver = inReceiver;
    m_receiverContext = inContext;
  }
  void SetHeaders(const std::list<TZString>& inHeaders) { m_headers = inHeaders; }
  // False when the target is scratch data of the running process: the download then does not
  // wait for the disk before it ends (see TZBKDownloadFile::CreateBeside). True by default.
  void SetDurable(bool inDurable) { m_durable = inDurable; }
  // The file's size. A size set before DownloadFile skips the size query (m_fileSizeKnown).
  void SetFileSizeBytes(uint64_t inSize) {
    m_fileSizeBytes = inSize;
    m_fileSizeKnown = true;
  }
  uint64_t GetFileSizeBytes() const { return m_fileSizeBytes; }
  // The SHA-256 the whole file must have, as 64 hex digits (either case); empty (the default):
  // not checked. Set before DownloadFile; anything but 64 hex digits fails it with kHashMismatch.
  void SetExpectedSha256(const std::string& inHex) { m_expectedSha256 = inHex; }
  // The SHA-256 of the last download's file (lowercase hex), when one was expected and the whole
  // file arrived; empty otherwise.
  const std::string& GetSha256() const { return m_sha256; }

  // Whether and how the download resumes (kOff by default); set before DownloadFile.
  void SetResumeMode(TZBKResumeMode inMode) { m_resumeMode = inMode; }
  TZBKResumeMode GetResumeMode() const { return m_resumeMode; }
  // Called once by DownloadFile, on its thread, before any range starts, when it keeps bytes an
  // earlier run left: the bytes kept and the file's size. May be empty.
  void SetResumeObserver(std::function<void(uint64_t, uint64_t)> inObserver) {
    m_resumeObserver = std::move(inObserver);
  }
  // Told of every byte range of the working file that holds the file's bytes: first, before any
  // range starts, of those an earlier run left and this one keeps, then of every block as it is
  // written (on the writing thread, several at once; it must return quickly). A failed transfer's
  // blocks are the file's bytes too and are written again, the same, by its retry. May be empty;
  // set before DownloadFile.
  void SetBlockObserver(std::function<void(uint64_t, uint64_t)> inObserver) {
    m_blockObserver = std::move(inObserver);
  }
  // Whether the two parts holding the file's end are fetched first, the last one first (false by
  // default), so that what lies at the end of the file (a zip package's directory) is on disk
  // early; the others follow from the start.
  void SetTailFirst(bool inTailFirst) { m_tailFirst = inTailFirst; }
  // The bytes the last DownloadFile kept from an earlier run (0 when it started afresh).
  uint64_t GetResumedBytes() const { return m_resumedBytes; }

  // Why the last DownloadFile failed (kNone after a success).
  const TZBKTransferResult& GetResult() const { return m_result; }

  // Whether the last DownloadFile took the file in one stream, the server serving no ranges.
  bool WasOneStream() const { return m_oneStream; }

  // How many parts a file of inSize bytes makes with parts of inPartSize bytes (rounded up).
  static uint64_t PartCount(uint64_t inSize, uint64_t inPartSize);

  // Failures a DownloadFile call accepts before it gives up; shared by all parts.
  static const int32_t kMaxFailures = 10;

 private:
  friend class TZBKCurlFileDownloadService;

  bool QuerySize();
  // Opens the resumable working file and decides what of it is kept (m_skip, m_resumedBytes).
  std::unique_ptr<TZBKDownloadFile> OpenResumable(int& outError);
  // The bytes of part inIndex.
  uint64_t PartBytes(uint64_t inIndex) const;
  bool RunParts(TZBKDownloadFile& ioFile, TZBKPrefixHasher* ioHasher);
  // A part has ended (called on its worker thread).
  void PartFinished();
  // Waits up to inMs, or less when a part ends or the download is cancelled.
  void Pause(uint64_t inMs);
  uint64_t NextPauseMs(const TZBKTransferResult& inResult);
  // Whether, after a pause of inPauseMs, the download would have gone without progress for
  // longer than the limit.
  bool PastProgressLimit(uint64_t inPauseMs) const;

  const TZBKCloudParams* m_params;
  TZString m_url;
  ITZCustomExceptionHandler* m_handler;
  const std::atomic<bool>* m_cancelFlag;
  TZFile m_target;
  std::list<TZString> m_headers;
  uint64_t m_fileSizeBytes = 0;
  bool m_fileSizeKnown = false;
  bool m_durable = true;
  TZBKResumeMode m_resumeMode = TZBKResumeMode::kOff;
  std::function<void(uint64_t, uint64_t)> m_resumeObserver;
  uint64_t m_resumedBytes = 0;
  std::function<void(uint64_t, uint64_t)> m_blockObserver;
  bool m_tailFirst = false;
  std::vector<uint64_t> m_skip;   // per part: the bytes from its start kept from an earlier run
  TZBKResourceVersion m_version;  // from the size query
  std::string m_expectedSha256;
  std::string m_sha256;
  ITZBKCurlProgressCallback* m_receiver = nullptr;
  void* m_receiverContext = nullptr;
  TZBKTransferResult m_result;
  int32_t m_failures = 0;
  uint64_t m_pauseMs = 0;
  std::atomic<int64_t> m_lastProgressMs{0};  // when a part last kept a byte (TZBKCloudUtilsLite::SteadyMs)
  std::atomic<bool> m_abort{false};          // stops the running parts
  // Set by the first part that keeps a server's whole body (see TZBKCurlFileDownloader::SetStreamClaim);
  // from then on no new part starts.
  std::atomic<bool> m_streamClaim{false};
  bool m_oneStream = false;
  bool m_rangesShown = false;  // the size query or a part's answer showed byte ranges

  std::mutex m_waitMutex;  // guards m_finishedCount, with m_partEnded
  std::condition_variable m_partEnded;
  uint64_t m_finishedCount = 0;

  TZMutex m_percentMutex;  // guards m_partPercent
  std::map<uint64_t, int32_t> m_partPercent;
};

class TZBKCurlFileDownloadService : public ITZBKCloudService {
 public:
  // Nothing is owned; everything given must outlive the service.
  TZBKCurlFileDownloadService(const TZBKCloudParams* inParams, const std::atomic<bool>* inCancelFlag,
                              ITZCustomExceptionHandler* inHandler, const TZFile& inTarget,
                              const TZString& inUrl);
  // Stops and joins the worker thread.
  ~TZBKCurlFileDownloadService() override;

  // Owner thread only, while no run is in progress. Without a working file (SetRegion) the part
  // is downloaded into a file of its own, GetPartFile().
  void SetPart(uint64_t inPartIndex, uint64_t inFileSizeBytes, const std::list<TZString>& inHeaders,
               ITZBKCurlProgressCallback* inReceiver, void* inContext);
  // The working file the part is written into, the handle slot, the version the answer must
  // carry (empty values: not checked), the abort flag and the downloader told when a run ends (may
  // be null).
  void SetRegion(TZBKDownloadFile* inFile, int32_t inSlot, const TZBKResourceVersion& inVersion,
                 const std::atomic<bool>* inAbortFlag, TZBKCurlMultipartFileDownloader* inOwner);

  // The download's claim flag for a server without ranges (may be null).
  void SetStreamClaim(std::atomic<bool>* inClaim) { m_streamClaim = inClaim; }
  // The download's progress clock, set whenever the part keeps bytes past the first inKeptBefore
  // (may be null; see TZBKCurlFileDownloader::SetKeptClock).
  void SetKeptClock(std::atomic<int64_t>* inClock, uint64_t inKeptBefore) {
    m_keptAtMs = inClock;
    m_keptBefore = inKeptBefore;
  }
  // The bytes the last run kept.
  uint64_t GetKeptBytes() const { return m_keptBytes; }
  // The bytes at the start of the part that are in the working file already: the run fetches
  // the rest of the part only. Owner thread, before StartService.
  void SetSkipBytes(uint64_t inBytes) { m_skipBytes = inBytes; }

  // Starts one run of the part download on the worker thread (again after an earlier run
  // ended, for a retry).
  void StartService() override;
  // inJoin must be true (otherwise throws TZBKException, kTZErrorInternal): marks the stop and
  // waits for the worker thread.
  void StopService(const bool& inJoin) override;
  // Not implemented: throw TZBKException (kTZErrorInternal).
  void Pause() override;
  void Resume() override;
  // Waits for the worker thread, if one was started.
  void Join() override;
  bool IsFinished() override { return m_finished; }
  bool IsSuccessful() override { return m_succeeded; }
  bool IsPaused() override { return m_paused; }
  // The worker thread's body: one part download; exceptions end in m_succeeded false.
  void Run() override;

  uint64_t GetPartIndex() const { return m_partIndex; }
  // "<target's path><part index>": the part's own file when no working file is set.
  TZFile GetPartFile() const;
  // The outcome of the last run.
  const TZBKTransferResult& GetResult() const { return m_result; }
  // Owner's bookkeeping: the count of budget failures when this run started.
  int32_t m_startFailures = 0;
  bool m_busy = false;

 private:
  bool DownloadPart();

  TZBKCloudThreadCallbackReceiver m_callbackReceiver;
  TZBKWorkerThread m_workerThread;
  const TZBKCloudParams* m_params;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_succeeded{true};
  std::atomic<bool> m_paused{false};
  const std::atomic<bool>* m_cancelFlag;
  TZFile m_target;
  uint64_t m_fileSizeBytes = 0;
  TZString m_url;
  std::atomic<uint64_t> m_partIndex{0};
  std::list<TZString> m_headers;
  ITZBKCurlProgressCallback* m_receiver = nullptr;
  void* m_receiverContext = nullptr;
  TZBKDownloadFile* m_region = nullptr;
  int32_t m_slot = -1;
  TZBKResourceVersion m_version;
  const std::atomic<bool>* m_abortFlag = nullptr;
  std::atomic<bool>* m_streamClaim = nullptr;
  std::atomic<int64_t>* m_keptAtMs = nullptr;
  uint64_t m_keptBefore = 0;
  uint64_t m_keptBytes = 0;
  uint64_t m_skipBytes = 0;
  TZBKCurlMultipartFileDownloader* m_owner = nullptr;
  TZBKTransferResult m_result;
};
