#include "network/TZBKCurlFileDownloader.h"

#include <cstring>

#include "TZBKNetInternal.h"
#include "network/TZBKDownloadFile.h"
#include "platform/TZMutex.h"

namespace {

const int32_t kSlots = TZBKCurlFileDownloader::MAX_DOWNLOAD_THREADS + 1;
const int kMaxRedirects = 10;

// The slot table. Entries are made once and never released; slots past the current count stay
// allocated but unused.
CURL* gHandles[kSlots] = {};
TZMutex* gMutexes[kSlots] = {};
int32_t gSlotCount = 0;

// libcurl hands blocks of at most this size to the write function.
const long kReceiveBufferBytes = 512 * 1024;

// Holds a header list for one transfer and frees it on every path.
struct HeaderList {
  curl_slist* m_list = nullptr;
  ~HeaderList() { TZBKCloudUtilsLite::FreeHeaders(m_list); }
};

// What a transfer asks for, so that the answer can be checked against it.
struct Request {
  enum Kind { kSizeHead, kSizeProbe, kRange } m_kind = kRange;
  bool m_sendRange = false;  // a Range header is sent: m_offset .. m_offset + m_length - 1
  uint64_t m_offset = 0;
  uint64_t m_length = 0;
  bool m_totalKnown = false;  // the whole file's size the download started from
  uint64_t m_total = 0;
  TZBKResourceVersion m_version;
};

// The context of the header and write functions for one hop of a transfer. The headers are
// judged once complete, before any byte of the body is taken.
struct Exchange {
  enum Mode { kWaiting, kDiscard, kKeep, kRefuse };

  const Request* m_request = nullptr;
  TZBKResponseHeaders m_headers;
  Mode m_mode = kWaiting;
  TZBKFailure m_refusal = TZBKFailure::kNone;
  TZBKCurlFileSink* m_sink = nullptr;  // where kept bytes go; null: the body is not wanted
  // A server that ignores ranges: the first transfer to set the claim keeps the whole body it is
  // sending, into m_wholeSink; the others are refused with kNoRanges. Null: no such fallback.
  std::atomic<bool>* m_streamClaim = nullptr;
  TZBKCurlFileSink* m_wholeSink = nullptr;
  bool m_whole = false;  // this transfer keeps the whole file
};

bool IsRedirect(long inStatus) {
  return inStatus == 301 || inStatus == 302 || inStatus == 303 || inStatus == 307 || inStatus == 308;
}

// Whether an answer is of another version of the file than the size query saw: the ETags differ,
// or, without an ETag from the size query, the Last-Modified dates differ. A value missing on
// either side is not compared.
bool IsOtherVersion(const TZBKResourceVersion& inAsked, const TZBKResponseHeaders& inAnswer) {
  if (!inAsked.m_etag.empty()) return !inAnswer.m_etag.empty() && inAnswer.m_etag != inAsked.m_etag;
  return !inAsked.m_lastModified.empty() && !inAnswer.m_lastModified.empty() &&
         inAnswer.m_lastModified != inAsked.m_lastModified;
}

// Decides what the body of a complete header block is worth.
void Judge(Exchange& ioExchange) {
  const TZBKResponseHeaders& h = ioExchange.m_headers;
  const Request& r = *ioExchange.m_request;
  auto refuse = [&](TZBKFailure inWhy) {
    ioExchange.m_mode = Exchange::kRefuse;
    ioExchange.m_refusal = inWhy;
  };
  if (h.m_status >= 100 && h.m_status < 200) return;  // an interim answer; the real one follows
  if (IsRedirect(h.m_status) && !h.m_location.empty()) {
    ioExchange.m_mode = Exchange::kDiscard;
    return;
  }
  if (r.m_kind != Request::kRange) {
    // The size is read from the headers once the transfer has ended; the body is not wanted.
    ioExchange.m_mode = Exchange::kRefuse;
    return;
  }
  if (h.m_status < 200 || h.m_status > 299) return refuse(TZBKFailure::kHttpStatus);
  if (IsOtherVersion(r.m_version, h)) return refuse(TZBKFailure::kChanged);
  if (h.m_status == 206) {
    if (!r.m_sendRange || !h.m_hasRange || !h.m_range.m_hasRange) return refuse(TZBKFailure::kBadAnswer);
    if (h.m_range.m_first != r.m_offset || h.m_range.m_last != r.m_offset + r.m_length - 1)
      return refuse(TZBKFailure::kBadAnswer);
    if (r.m_totalKnown) {
      if (!h.m_range.m_hasTotal) return refuse(TZBKFailure::kBadAnswer);
      if (h.m_range.m_total != r.m_total) return refuse(TZBKFailure::kSizeMismatch);
    }
    if (h.m_hasLength && h.m_length != r.m_length) return refuse(TZBKFailure::kBadAnswer);
  } else if (h.m_status == 200) {
    // The whole body to a range that is not the whole file: the server serves no ranges. One
    // transfer keeps this body as the whole file; asking again would get the same answer.
    const bool askedPart = r.m_sendRange && r.m_totalKnown && (r.m_offset != 0 || r.m_length != r.m_total);
    if (askedPart && ioExchange.m_streamClaim != nullptr && ioExchange.m_wholeSink != nullptr) {
      if (h.m_hasLength && h.m_length != r.m_total) return refuse(TZBKFailure::kSizeMismatch);
      if (ioExchange.m_streamClaim->exchange(true)) return refuse(TZBKFailure::kNoRanges);
      ioExchange.m_whole = true;
      ioExchange.m_sink = ioExchange.m_wholeSink;
      ioExchange.m_mode = Exchange::kKeep;
      return;
    }
    // Otherwise good only when the whole body is what was asked for.
    if (r.m_offset != 0) return refuse(TZBKFailure::kBadAnswer);
    if (r.m_totalKnown) {
      if (r.m_length != 0 && r.m_length != r.m_total) return refuse(TZBKFailure::kBadAnswer);
      if (h.m_hasLength && h.m_length != r.m_total) return refuse(TZBKFailure::kSizeMismatch);
    } else if (r.m_length != 0 && h.m_hasLength && h.m_length != r.m_length) {
      return refuse(TZBKFailure::kBadAnswer);
    }
  } else {
    return refuse(TZBKFailure::kBadAnswer);
  }
  ioExchange.m_mode = Exchange::kKeep;
}

size_t OnHeader(char* inData, size_t inSize, size_t inCount, void* inContext) {
  auto* exchange = static_cast<Exchange*>(inContext);
  const size_t bytes = inSize * inCount;
  if (exchange == nullptr) return 0;
  // A new status line starts a new answer (an interim one, or a proxy's own); what was decided
  // about an earlier block says nothing about it.
  if (bytes >= 5 && (inData[0] | 0x20) == 'h' && (inData[1] | 0x20) == 't' && (inData[2] | 0x20) == 't' &&
      (inData[3] | 0x20) == 'p' && inData[4] == '/') {
    exchange->m_mode = Exchange::kWaiting;
    exchange->m_refusal = TZBKFailure::kNone;
  }
  TZBKCloudUtilsLite::ParseHeaderLine(inData, bytes, exchange->m_headers);
  if (exchange->m_headers.m_complete && exchange->m_mode == Exchange::kWaiting) Judge(*exchange);
  return bytes;
}

size_t OnBody(char* inData, size_t inSize, size_t inCount, void* inContext) {
  auto* exchange = static_cast<Exchange*>(inContext);
  if (exchange == nullptr) return 0;
  switch (exchange->m_mode) {
    case Exchange::kDiscard:
      return inSize * inCount;
    case Exchange::kKeep:
      if (exchange->m_sink == nullptr) return 0;
      return TZBKCloudUtilsLite::AppendToFile(inData, inSize, inCount, exchange->m_sink);
    default:
      return 0;
  }
}

bool StartsWithNoCase(const std::string& inText, const char* inPrefix) {
  const size_t n = std::strlen(inPrefix);
  if (inText.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if ((inText[i] | 0x20) != (inPrefix[i] | 0x20)) return false;
  return true;
}

bool IsTlsError(CURLcode inCode) {
  switch (inCode) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Everything one transfer needs besides the request: the settings, the caller's headers, the
// sink for kept bytes and the progress record.
struct Transfer {
  CURL* m_handle = nullptr;
  const TZBKCloudParams* m_params = nullptr;
  const std::list<TZString>* m_headers = nullptr;
  const Request* m_request = nullptr;
  TZBKCurlFileSink* m_sink = nullptr;
  TZBKCurlProgress* m_progress = nullptr;
  std::atomic<bool>* m_streamClaim = nullptr;  // see Exchange
  TZBKCurlFileSink* m_wholeSink = nullptr;
};

// Performs the request, following redirects one checked hop at a time. outHeaders: the last
// response's headers. Never throws for a failed transfer.
TZBKTransferResult Perform(const Transfer& inTransfer, const std::string& inUrl,
                           TZBKResponseHeaders& outHeaders) {
  TZBKTransferResult result;
  const TZBKCloudParams& params = *inTransfer.m_params;
  const Request& request = *inTransfer.m_request;
  std::string url = inUrl;
  std::string range;
  if (request.m_sendRange) {
    TZString text;
    text.AppendUInt64(request.m_offset);
    text += u'-';
    text.AppendUInt64(request.m_offset + request.m_length - 1);
    range = text.ToUTF8();
  }
  for (int hop = 0;; ++hop) {
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
      result.m_failure = TZBKFailure::kInsecureRedirect;
      return result;
    }
    CURL* handle = inTransfer.m_handle;
    Exchange exchange;
    exchange.m_request = &request;
    exchange.m_sink = inTransfer.m_sink;
    exchange.m_streamClaim = inTransfer.m_streamClaim;
    exchange.m_wholeSink = inTransfer.m_wholeSink;
    HeaderList headers;
    curl_easy_reset(handle);
    if (params.m_connectTimeoutMs != 0)
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(params.m_connectTimeoutMs));
    // A range has no whole-request limit (a slow link may take long); one that stays below the
    // minimum useful speed is abandoned instead, so a trickle cannot hold the download. The same
    // limit ends a size query whose server accepts and answers nothing before its time-out.
    if (params.m_minSpeedBytesPerSecond != 0 && params.m_minSpeedTimeMs != 0) {
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(params.m_minSpeedBytesPerSecond));
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>((params.m_minSpeedTimeMs + 999) / 1000));
    }
    if (request.m_kind != Request::kRange && params.m_timeoutMs != 0)
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(params.m_timeoutMs));
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A proxy's answer to CONNECT is not the server's answer to the request.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    TZBKCloudUtilsLite::SetRequestLogOptions(handle);
    // Each hop is verified by its own scheme.
    TZBKCloudUtilsLite::SetTLSOptions(handle, params, TZString(url.c_str()));
    TZBKCloudUtilsLite::SetHeaders(*inTransfer.m_headers, headers.m_list, handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    if (request.m_kind == Request::kSizeHead) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    if (!range.empty()) curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    if (request.m_kind == Request::kSizeProbe) curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TZBKCloudUtilsLite::ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, inTransfer.m_progress);

    const CURLcode code = curl_easy_perform(handle);
    outHeaders = exchange.m_headers;
    result.m_curlCode = static_cast<int>(code);
    result.m_httpStatus = exchange.m_headers.m_status;
    result.m_retryAfterSeconds = exchange.m_headers.m_retryAfterSeconds;
    result.m_wholeFile = exchange.m_whole;
    const TZBKCurlFileSink* sink = exchange.m_sink;
    const bool stopped = TZBKIsCancelled(inTransfer.m_progress->m_cancelFlag) ||
                         TZBKIsCancelled(inTransfer.m_progress->m_abortFlag);

    if (exchange.m_mode == Exchange::kRefuse && request.m_kind == Request::kRange) {
      result.m_failure = exchange.m_refusal;
      return result;
    }
    if (exchange.m_mode == Exchange::kRefuse) {
      // A size query stops the body on purpose; what counts is that the headers arrived.
      if (code == CURLE_OK || code == CURLE_WRITE_ERROR) return result;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK || (stopped && code != CURLE_OK)) {
      result.m_failure = TZBKFailure::kCancelled;
      return result;
    }
    if (code == CURLE_WRITE_ERROR && sink != nullptr) {
      if (sink->m_overLimit)
        result.m_failure = TZBKFailure::kBadAnswer;
      else if (sink->m_noSpace)
        result.m_failure = TZBKFailure::kDiskFull;
      else
        result.m_failure = TZBKFailure::kFileError;
      return result;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      result.m_failure = (request.m_kind == Request::kRange && exchange.m_mode == Exchange::kKeep)
                             ? TZBKFailure::kTooSlow
                             : TZBKFailure::kTimeout;
      return result;
    }
    if (IsTlsError(code)) {
      result.m_failure = TZBKFailure::kTLS;
      return result;
    }
    if (code != CURLE_OK) {
      result.m_failure = TZBKFailure::kConnection;
      return result;
    }
    if (exchange.m_mode == Exchange::kDiscard) {
      if (hop + 1 > kMaxRedirects) {
        result.m_failure = TZBKFailure::kTooManyRedirects;
        return result;
      }
      char* next = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) {
        result.m_failure = TZBKFailure::kBadAnswer;
        return result;
      }
      const std::string target = next;
      if (StartsWithNoCase(url, "https://") && !StartsWithNoCase(target, "https://")) {
        result.m_failure = TZBKFailure::kInsecureRedirect;
        return result;
      }
      url = target;
      continue;
    }
    if (request.m_kind != Request::kRange) return result;
    if (exchange.m_mode != Exchange::kKeep) {
      result.m_failure = TZBKFailure::kBadAnswer;
      return result;
    }
    return result;
  }
}

}  // namespace

bool TZBKTransferResult::Retryable() const {
  switch (m_failure) {
    case TZBKFailure::kConnection:
    case TZBKFailure::kTimeout:
    case TZBKFailure::kTooSlow:
    case TZBKFailure::kBadAnswer:
      return true;
    case TZBKFailure::kHttpStatus:
      return m_httpStatus == 408 || m_httpStatus == 429 || m_httpStatus >= 500;
    default:
      return false;
  }
}

std::string TZBKTransferResult::Describe() const {
  switch (m_failure) {
    case TZBKFailure::kNone:
      return "no error";
    case TZBKFailure::kCancelled:
      return "cancelled";
    case TZBKFailure::kConnection:
      return std::string("connection failed (") + curl_easy_strerror(static_cast<CURLcode>(m_curlCode)) + ")";
    case TZBKFailure::kTLS:
      return std::string("TLS failed (") + curl_easy_strerror(static_cast<CURLcode>(m_curlCode)) + ")";
    case TZBKFailure::kHttpStatus:
      return "HTTP status " + std::to_string(m_httpStatus);
    case TZBKFailure::kTimeout:
      return "timed out";
    case TZBKFailure::kTooSlow:
      return "the server sent too slowly";
    case TZBKFailure::kDiskFull:
      return "disk full";
    case TZBKFailure::kFileError:
      return "the file could not be written";
    case TZBKFailure::kBadAnswer:
      return "the server's answer did not match the request (HTTP status " + std::to_string(m_httpStatus) +
             ")";
    case TZBKFailure::kSizeMismatch:
      return "size mismatch: the server's size differs from the size it announced";
    case TZBKFailure::kChanged:
      return "the file changed on the server during the download";
    case TZBKFailure::kNoSize:
      return "the server did not tell the file's size";
    case TZBKFailure::kInsecureRedirect:
      return "refused an insecure redirect";
    case TZBKFailure::kTooManyRedirects:
      return "too many redirects";
    case TZBKFailure::kNoRanges:
      return "the server sends no byte ranges";
    case TZBKFailure::kHashMismatch:
      return "SHA-256 mismatch: the file is not the one expected";
    case TZBKFailure::kBusy:
      return "another download of the same file is running";
  }
  return "unknown failure";
}

void TZBKCurlFileDownloader::Initialize(const TZBKCloudParams& inParams) {
  TZBK_LOG("TZBKCurlFileDownloader::Initialize");
  if (inParams.m_numDownloadThreads > MAX_DOWNLOAD_THREADS) {
    TZBK_LOG("inCloudParams.m_numDownloadThreads > MAX_DOWNLOAD_THREADS");
    TZBKThrowInternal(__FILE__, __LINE__);
  }
  if (inParams.m_numDownloadThreads < 1) {
    TZBK_LOG("inCloudParams.m_numDownloadThreads < 1");
    TZBKThrowInternal(__FILE__, __LINE__);
  }
  gSlotCount = 0;
  for (int32_t slot = 0; slot <= inParams.m_numDownloadThreads; ++slot) {
    if (gHandles[slot] == nullptr) gHandles[slot] = curl_easy_init();
    if (gHandles[slot] == nullptr) TZBKThrowInternal(__FILE__, __LINE__);
    if (gMutexes[slot] == nullptr) gMutexes[slot] = new TZMutex;
  }
  gSlotCount = inParams.m_numDownloadThreads + 1;
}

uint64_t TZBKCurlFileDownloader::GetFileSizeBytesFromURL(const TZString& inUrl,
                                                         const TZBKCloudParams& inParams,
                                                         const std::list<TZString>& inHeaders,
                                                         const std::atomic<bool>* inCancelFlag) {
  TZBK_LOG("TZBKCurlFileDownloader::GetFileSizeBytesFromURL");
  m_success = false;
  m_result = TZBKTransferResult();
  m_etag.clear();
  m_lastModified.clear();
  const int32_t slot = inParams.m_numDownloadThreads;
  if (slot < 0 || slot >= gSlotCount || gMutexes[slot] == nullptr) TZBKThrowInternal(__FILE__, __LINE__);
  TZLock lock(*gMutexes[slot]);
  CURL* handle = gHandles[slot];
  if (handle == nullptr) TZBKThrowInternal(__FILE__, __LINE__);

  const std::string url = inUrl.ToUTF8();
  TZBKCurlProgress progress;
  progress.m_cancelFlag = inCancelFlag;
  Request request;
  request.m_kind = Request::kSizeHead;
  Transfer transfer;
  transfer.m_handle = handle;
  transfer.m_params = &inParams;
  transfer.m_headers = &inHeaders;
  transfer.m_request = &request;
  transfer.m_progress = &progress;

  TZBKResponseHeaders headers;
  bool known = false;
  uint64_t size = 0;
  m_acceptsRanges = false;
  if (!TZBKIsCancelled(inCancelFlag)) {
    m_result = Perform(transfer, url, headers);
    if (m_result.Ok() && headers.m_status >= 200 && headers.m_status <= 299 && headers.m_hasLength) {
      known = true;
      size = headers.m_length;
      m_acceptsRanges = headers.m_acceptsRanges;
    } else if (m_result.Ok() &&
               ((headers.m_status >= 200 && headers.m_status <= 299) || headers.m_status == 403 ||
                headers.m_status == 405 || headers.m_status == 501)) {
      // No length, or HEAD refused (403: a link signed for GET only): ask for the first byte and
      // read the total of the answer. Only a refused GET is the query's failure.
      request.m_kind = Request::kSizeProbe;
      m_result = Perform(transfer, url, headers);
      if (m_result.Ok()) {
        if (headers.m_status == 206 && headers.m_hasRange && headers.m_range.m_hasTotal) {
          known = true;
          size = headers.m_range.m_total;
          m_acceptsRanges = true;
        } else if (headers.m_status == 416 && headers.m_hasRange && headers.m_range.m_hasTotal &&
                   headers.m_range.m_total == 0) {
          known = true;  // an empty file has no byte 0
        } else if (headers.m_status == 200 && headers.m_hasLength) {
          known = true;
          size = headers.m_length;
        }
      }
    }
    if (m_result.Ok() && !known) {
      m_result.m_failure = (headers.m_status >= 200 && headers.m_status <= 299) || headers.m_status == 416
                               ? TZBKFailure::kNoSize
                               : TZBKFailure::kHttpStatus;
    }
  } else {
    m_result.m_failure = TZBKFailure::kCancelled;
  }
  if (!m_result.Ok()) {
    TZBK_LOG(
        "TZBKCurlFileDownloader::GetFileSizeBytesFromURL, failed to get filesize for %s. "
        "Curl returned %d.",
        url.c_str(), m_result.m_curlCode);
    TZBK_LOG("TZBKCurlFileDownloader::GetFileSizeBytesFromURL, %s", m_result.Describe().c_str());
    TZBKThrowInternal(__FILE__, __LINE__);
  }
  m_etag = headers.m_etag;
  m_lastModified = headers.m_lastModified;
  m_success = true;
  return size;
}

void TZBKCurlFileDownloader::DownloadFileRangeFromURL(const TZFile& ioFile, uint64_t inOffset,
                                                      uint64_t inLength, const TZString& inUrl,
                                                      const TZBKCloudParams& inParams, int32_t inThreadIndex,
                                                      const std::list<TZString>& inHeaders,
                                                      const std::atomic<bool>* inCancelFlag) {
  TZBK_LOG("TZBKCurlFileDownloader::DownloadFileRangeFromURL");
  m_success = false;
  m_result = TZBKTransferResult();
  if (inThreadIndex > inParams.m_numDownloadThreads) {
    TZBK_LOG("inThreadIndex > inCloudParams.m_numDownloadThreads");
    TZBKThrowInternal(__FILE__, __LINE__);
  }
  if (inThreadIndex < 0 || inThreadIndex >= gSlotCount) TZBKThrowInternal(__FILE__, __LINE__);
  if (inLength != 0 && inOffset > UINT64_MAX - inLength) TZBKThrowInternal(__FILE__, __LINE__);

  // The range's file starts empty on every call, so a repeated part never resumes old bytes.
  const std::string path = ioFile.ToString().ToUTF8();
  const std::string url = inUrl.ToUTF8();
  if (!TZBKDownloadFile::RecreateEmpty(path)) {
    m_result.m_failure = TZBKFailure::kFileError;
    TZBKThrowInternal(__FILE__, __LINE__);
  }

  TZLock lock(*gMutexes[inThreadIndex]);
  if (TZBKIsCancelled(inCancelFlag)) {
    m_result.m_failure = TZBKFailure::kCancelled;
    return;
  }
  CURL* handle = gHandles[inThreadIndex];
  if (handle == nullptr) TZBKThrowInternal(__FILE__, __LINE__);

  TZBKCurlFileSink sink(ioFile, inCancelFlag, inLength);
  TZBKCurlProgress progress;
  progress.m_cancelFlag = inCancelFlag;
  progress.m_receiver = m_receiver;
  progress.m_context = m_context;
  Request request;
  request.m_sendRange = inLength != 0;
  request.m_offset = inOffset;
  request.m_length = inLength;
  Transfer transfer;
  transfer.m_handle = handle;
  transfer.m_params = &inParams;
  transfer.m_headers = &inHeaders;
  transfer.m_request = &request;
  transfer.m_sink = &sink;
  transfer.m_progress = &progress;
  TZBKResponseHeaders headers;
  m_result = Perform(transfer, url, headers);
  if (m_result.Ok() && !TZBKCloudUtilsLite::FlushFileSink(sink))
    m_result.m_failure = sink.m_noSpace ? TZBKFailure::kDiskFull : TZBKFailure::kFileError;
  if (m_result.Ok()) {
    const long long onDisk = TZBKDownloadFile::SizeOf(path);
    const bool whole = inLength == 0 && (!headers.m_hasLength || headers.m_length == sink.m_bytesWritten);
    if (onDisk < 0 || static_cast<uint64_t>(onDisk) != sink.m_bytesWritten ||
        (inLength != 0 && sink.m_bytesWritten != inLength) || (inLength == 0 && !whole))
      m_result.m_failure = TZBKFailure::kBadAnswer;
  }

  if (m_result.m_failure == TZBKFailure::kCancelled) {
    TZBK_LOG("TZBKCurlFileDownloader::DownloadFileRangeFromURL, Aborted download of %s to %s", url.c_str(),
             path.c_str());
    return;
  }
  if (!m_result.Ok()) {
    TZBK_LOG(
        "TZBKCurlFileDownloader::DownloadFileRangeFromURL, failed to download %s to %s. "
        "Curl returned %d.",
        url.c_str(), path.c_str(), m_result.m_curlCode);
    TZBK_LOG("TZBKCurlFileDownloader::DownloadFileRangeFromURL, %s", m_result.Describe().c_str());
    TZBKThrowInternal(__FILE__, __LINE__);
  }
  m_success = true;
}

void TZBKCurlFileDownloader::DownloadRangeInto(TZBKDownloadFile& ioFile, uint64_t inOffset, uint64_t inLength,
                                               uint64_t inTotal, const TZBKResourceVersion& inVersion,
                                               const TZString& inUrl, const TZBKCloudParams& inParams,
                                               int32_t inThreadIndex, const std::list<TZString>& inHeaders,
                                               const std::atomic<bool>* inCancelFlag,
                                               const std::atomic<bool>* inAbortFlag) {
  m_success = false;
  m_result = TZBKTransferResult();
  if (inThreadIndex < 0 || inThreadIndex > inParams.m_numDownloadThreads || inThreadIndex >= gSlotCount)
    TZBKThrowInternal(__FILE__, __LINE__);
  if (inLength > inTotal || inOffset > inTotal - inLength) TZBKThrowInternal(__FILE__, __LINE__);
  const std::string url = inUrl.ToUTF8();

  TZLock lock(*gMutexes[inThreadIndex]);
  if (TZBKIsCancelled(inCancelFlag) || TZBKIsCancelled(inAbortFlag)) {
    m_result.m_failure = TZBKFailure::kCancelled;
    return;
  }
  CURL* handle = gHandles[inThreadIndex];
  if (handle == nullptr) TZBKThrowInternal(__FILE__, __LINE__);

  const uint64_t expected = inLength != 0 ? inLength : inTotal;
  // A limit of 0 means none: an empty file must get no byte at all, so its limit is checked below.
  TZBKRegionWriter region(ioFile, inOffset);
  TZBKCurlFileSink sink(&region, expected, inCancelFlag);
  sink.m_abortFlag = inAbortFlag;
  // Used only when this transfer keeps a server's whole body in place of the range.
  TZBKRegionWriter wholeRegion(ioFile, 0);
  TZBKCurlFileSink wholeSink(&wholeRegion, inTotal, inCancelFlag);
  wholeSink.m_abortFlag = inAbortFlag;
  sink.m_keptAtMs = m_keptAtMs;
  sink.m_keptBefore = m_keptBefore;
  wholeSink.m_keptAtMs = m_keptAtMs;
  wholeSink.m_keptBefore = m_keptBefore;
  m_keptBytes = 0;
  TZBKCurlProgress progress;
  progress.m_cancelFlag = inCancelFlag;
  progress.m_abortFlag = inAbortFlag;
  progress.m_receiver = m_receiver;
  progress.m_context = m_context;
  Request request;
  request.m_sendRange = inLength != 0;
  request.m_offset = inOffset;
  request.m_length = inLength;
  request.m_totalKnown = true;
  request.m_total = inTotal;
  request.m_version = inVersion;
  Transfer transfer;
  transfer.m_handle = handle;
  transfer.m_params = &inParams;
  transfer.m_headers = &inHeaders;
  transfer.m_request = &request;
  transfer.m_sink = &sink;
  transfer.m_progress = &progress;
  transfer.m_streamClaim = m_streamClaim;
  transfer.m_wholeSink = &wholeSink;
  TZBKResponseHeaders headers;
  m_result = Perform(transfer, url, headers);
  const bool whole = m_result.m_wholeFile;
  const TZBKCurlFileSink& used = whole ? wholeSink : sink;
  m_keptBytes = used.m_bytesWritten;
  if (m_result.Ok() && used.m_bytesWritten != (whole ? inTotal : expected))
    m_result.m_failure = TZBKFailure::kBadAnswer;
  // More bytes than the whole file holds: the size the download started from was wrong.
  if (m_result.m_failure == TZBKFailure::kBadAnswer && (inLength == 0 || whole) && used.m_overLimit)
    m_result.m_failure = TZBKFailure::kSizeMismatch;
  if (!m_result.Ok()) {
    TZBK_LOG("TZBKCurlFileDownloader::DownloadRangeInto, range at %llu of %s: %s",
             static_cast<unsigned long long>(inOffset), url.c_str(), m_result.Describe().c_str());
    return;
  }
  TZBKRegionWriter& written = whole ? wholeRegion : region;
  if (!written.Finish()) {
    m_result.m_failure = TZBKFailureOf(written.GetError());
    return;
  }
  m_success = true;
}
