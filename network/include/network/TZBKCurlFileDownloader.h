// TZBKCurlFileDownloader: the two transfers a multipart download is made of, a size query and
// the download of one byte range.
//
// Transfers run on many threads at once. A process-wide table of libcurl handles, one per slot,
// each guarded by its own mutex, is built once by Initialize: slots 0 to
// m_numDownloadThreads - 1 serve ranges, slot m_numDownloadThreads serves size queries. A
// transfer holds its slot's mutex for its whole length, so calls with the same slot run one after
// another and at most m_numDownloadThreads ranges transfer at once. Handles are reused (their
// connections too) and never released; every transfer resets its handle's options first.
//
// Redirects are followed one hop at a time (at most 10), each hop checked on its own: an
// "https://" hop always has its certificate and host name verified, only "http://" and
// "https://" are allowed, and a hop from "https://" to "http://" is refused.
//
// Every answer is checked against what was asked before any of its bytes is kept: a range needs
// a 206 whose Content-Range names exactly the range asked for and the total the download started
// from (or a 200 carrying exactly the whole file when the range is the whole file); an ETag that
// differs from the size query's, or without ETags a Last-Modified date that differs, says the
// file changed. GetResult() says why a transfer failed.
//
// An object is short-lived and used by one thread; Initialize must run before any transfer and
// while none runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "network/TZBKCloudParams.h"
#include "network/TZBKCloudUtilsLite.h"
#include "platform/TZFile.h"
#include "platform/TZString.h"

class TZBKDownloadFile;

// Why a transfer failed.
enum class TZBKFailure {
  kNone = 0,
  kCancelled,         // the cancel or abort flag, or a progress receiver that declined
  kConnection,        // no connection, or it broke
  kTLS,               // the certificate or the TLS handshake failed
  kHttpStatus,        // an error status (m_httpStatus)
  kTimeout,           // the request took too long or stalled
  kTooSlow,           // a range stayed below the minimum speed
  kDiskFull,          // no room for the file
  kFileError,         // the file could not be made or written
  kBadAnswer,         // an answer that does not fit the request (wrong range, status, length)
  kSizeMismatch,      // the server's size differs from the size the download started from
  kChanged,           // the file changed on the server during the download
  kNoSize,            // the server did not say how large the file is
  kInsecureRedirect,  // a redirect from "https://" to "http://", or to another scheme
  kTooManyRedirects,
  kNoRanges,      // the server answered a range with the whole file while another transfer
                  // already keeps that whole file
  kBusy,          // another live run is downloading the same target
  kHashMismatch,  // the whole file's SHA-256 is not the one expected
};

// What the size query saw of the file's version, so that every range can be checked against
// it: the ETag, and the Last-Modified date, which counts only when there is no ETag.
struct TZBKResourceVersion {
  std::string m_etag;
  std::string m_lastModified;
};

// The outcome of one transfer.
struct TZBKTransferResult {
  TZBKFailure m_failure = TZBKFailure::kNone;
  long m_httpStatus = 0;             // the last response's status, 0 if none
  int m_curlCode = 0;                // libcurl's code
  int64_t m_retryAfterSeconds = -1;  // the server's Retry-After, -1 if none
  bool m_wholeFile = false;          // the transfer took (or was taking) the whole file in one stream

  bool Ok() const { return m_failure == TZBKFailure::kNone; }
  // Whether trying again may help: broken connections, time-outs, slow ranges, 408, 429 and
  // 5xx answers, answers that did not fit the request. Not: TLS, disk, size or content changes,
  // insecure redirects, cancellation, other error statuses.
  bool Retryable() const;
  // One line for a person: "HTTP status 404", "disk full", ...
  std::string Describe() const;
};

class TZBKCurlFileDownloader {
 public:
  static const int32_t MAX_DOWNLOAD_THREADS = 128;

  // Builds the slot table for inParams.m_numDownloadThreads (at most 128) ranges. Throws when
  // the count is above 128 or below 1 or a handle cannot be made. A later call replaces the
  // table; handles of the earlier one are kept alive, since they are never released.
  static void Initialize(const TZBKCloudParams& inParams);

  TZBKCurlFileDownloader() = default;
  TZBKCurlFileDownloader(ITZBKCurlProgressCallback* inReceiver, void* inContext)
      : m_receiver(inReceiver), m_context(inContext) {}

  // The file's size: a HEAD request, redirects followed. When the answer carries no
  // Content-Length, or HEAD is refused (403, 405, 501), a GET of the range 0-0 asks again and its
  // Content-Range total (or a 416 "bytes */N") gives the size. 0 is a valid size (an empty
  // file). The request is bounded by m_timeoutMs and by the minimum speed (a server that
  // answers nothing for m_minSpeedTimeMs is given up on), and stops within about a second of the
  // cancel flag. Throws TZBKException (kTZErrorInternal) on any failure, GetResult() saying why; the
  // ETag and Last-Modified of the answer are kept (GetETag, GetLastModified).
  uint64_t GetFileSizeBytesFromURL(const TZString& inUrl, const TZBKCloudParams& inParams,
                                   const std::list<TZString>& inHeaders,
                                   const std::atomic<bool>* inCancelFlag);

  // Downloads bytes inOffset .. inOffset + inLength - 1 (inLength 0: the whole resource) into
  // ioFile, a file of its own, recreated empty first (its folder too, if missing). Success needs
  // a 206 answer with the matching Content-Range (or 200 for a range that starts at 0 and covers
  // the whole body) whose bytes are exactly the range; anything else throws, and no error page
  // ever lands in the file. A transfer stopped by the cancel flag or a declining receiver returns
  // with IsSuccessful() false. inThreadIndex (0 to m_numDownloadThreads) selects the slot.
  void DownloadFileRangeFromURL(const TZFile& ioFile, uint64_t inOffset, uint64_t inLength,
                                const TZString& inUrl, const TZBKCloudParams& inParams, int32_t inThreadIndex,
                                const std::list<TZString>& inHeaders, const std::atomic<bool>* inCancelFlag);

  // The range inOffset .. inOffset + inLength - 1 of a file of inTotal bytes, written at its
  // offset into ioFile. inLength 0 asks for the whole resource, which must then be inTotal
  // bytes (used for an empty file). The Content-Range must name this range and inTotal; an answer
  // with another ETag than inVersion's, or (inVersion without an ETag) another Last-Modified date,
  // fails with kChanged; an empty value is not compared. inAbortFlag is a second
  // stop flag (may be null). Never throws for a failed transfer: GetResult() says what happened.
  // Throws TZBKException (kTZErrorInternal) only for a broken contract (a bad slot).
  void DownloadRangeInto(TZBKDownloadFile& ioFile, uint64_t inOffset, uint64_t inLength, uint64_t inTotal,
                         const TZBKResourceVersion& inVersion, const TZString& inUrl,
                         const TZBKCloudParams& inParams, int32_t inThreadIndex,
                         const std::list<TZString>& inHeaders, const std::atomic<bool>* inCancelFlag,
                         const std::atomic<bool>* inAbortFlag);

  // A server that answers a range with 200 and the whole file serves no ranges. With a claim flag
  // set here, DownloadRangeInto keeps such a body as the whole file (written from offset 0, checked
  // against inTotal and inVersion) when it is the first to set the flag, and GetResult().m_wholeFile
  // says so; once the flag is set, such an answer fails with kNoRanges. Without one (the default),
  // it fails with kBadAnswer. The flag is shared by all transfers of one download.
  void SetStreamClaim(std::atomic<bool>* inClaim) { m_streamClaim = inClaim; }
  // DownloadRangeInto sets this clock to TZBKCloudUtilsLite::SteadyMs() whenever it keeps bytes
  // past the first inKeptBefore of its answer (those an earlier try of the range already had):
  // the multipart download's measure of progress. The clock may be null.
  void SetKeptClock(std::atomic<int64_t>* inClock, uint64_t inKeptBefore) {
    m_keptAtMs = inClock;
    m_keptBefore = inKeptBefore;
  }
  // The bytes the last DownloadRangeInto kept, whether or not it succeeded.
  uint64_t GetKeptBytes() const { return m_keptBytes; }

  bool IsSuccessful() const { return m_success; }
  const TZBKTransferResult& GetResult() const { return m_result; }
  const std::string& GetETag() const { return m_etag; }
  const std::string& GetLastModified() const { return m_lastModified; }
  // Whether the size query showed that the server serves byte ranges ("Accept-Ranges: bytes", or
  // a 206 to the one-byte probe).
  bool GetAcceptsRanges() const { return m_acceptsRanges; }

 private:
  bool m_success = false;
  std::atomic<bool>* m_streamClaim = nullptr;
  std::atomic<int64_t>* m_keptAtMs = nullptr;
  uint64_t m_keptBefore = 0;
  uint64_t m_keptBytes = 0;
  ITZBKCurlProgressCallback* m_receiver = nullptr;
  void* m_context = nullptr;
  TZBKTransferResult m_result;
  std::string m_etag;
  std::string m_lastModified;
  bool m_acceptsRanges = false;
};
