// The pieces every HTTP(S) request of the installer is built from (all but the analytics pings):
// identification headers, URL scheme, common, request-log and TLS options, header lists, the
// transfer callbacks libcurl calls, and reading a received header block.
//
// Contract of the callbacks: they are handed to libcurl as C functions, so no exception ever
// leaves them. A failure is recorded in the context record and the callback makes libcurl stop
// the transfer; the caller inspects the record after curl_easy_perform returns and throws there.
// They run on the thread that performs the transfer.
//
// The cancel flag: a std::atomic<bool> owned by the caller (in the installer, the user
// interface's exit-requested flag). It is set once by another thread while transfers run: read it
// with TZBKIsCancelled, set it with TZBKSetCancelled. A null flag pointer means "never cancelled".
// Records may carry a second flag, the abort flag, with which a multipart download stops its own
// transfers (a spent retry budget) without touching the caller's flag.
//
// Thread safety: the helpers keep no state; any thread may call them on its own handle.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "network/TZBKCloudParams.h"
#include "platform/TZFile.h"
#include "platform/TZString.h"

class TZBKRegionWriter;

inline bool TZBKIsCancelled(const std::atomic<bool>* inFlag) {
  return inFlag != nullptr && inFlag->load(std::memory_order_acquire);
}
inline void TZBKSetCancelled(std::atomic<bool>* inFlag, bool inValue = true) {
  inFlag->store(inValue, std::memory_order_release);
}

// Receives the progress of one transfer. Called on the transfer's thread, possibly from several
// threads at once when one receiver serves several transfers.
class ITZBKCurlProgressCallback {
 public:
  // inContext: the context given with the receiver; inPercent: 0 to 100. Returns true to let the
  // transfer go on, false to abort it.
  virtual bool OnProgress(void* inContext, int32_t& inPercent) = 0;
  virtual ~ITZBKCurlProgressCallback() = default;
};

// Context of WriteToMemory: the received bytes.
struct TZBKCurlMemorySink {
  std::string m_bytes;
  const std::atomic<bool>* m_cancelFlag = nullptr;
  size_t m_limitBytes = 0;  // more bytes than this stop the transfer; 0: no limit
};

// Context of AppendToFile. Two kinds:
//  - a file of its own (the TZFile constructor): blocks are gathered in memory and appended to
//    the file a megabyte at a time; FlushFileSink appends the rest after the transfer;
//  - a region of a download's working file (the TZBKRegionWriter constructor): every block goes
//    to the region's writer, whose Finish the caller calls after a successful transfer.
struct TZBKCurlFileSink {
  TZBKCurlFileSink(const TZFile& inFile, const std::atomic<bool>* inCancelFlag, uint64_t inLimitBytes = 0);
  TZBKCurlFileSink(TZBKRegionWriter* inRegion, uint64_t inLimitBytes, const std::atomic<bool>* inCancelFlag);

  static const size_t kFlushBytes = 1 << 20;

  TZFile m_file;
  std::string m_path;                    // m_file as UTF-8, made once
  TZBKRegionWriter* m_region = nullptr;  // not owned; the second kind
  uint64_t m_bytesWritten = 0;           // bytes in the file (for a region: handed to its writer)
  std::string m_pending;                 // bytes received but not yet in the file
  const std::atomic<bool>* m_cancelFlag = nullptr;
  const std::atomic<bool>* m_abortFlag = nullptr;  // a second stop flag; may be null
  // Set to SteadyMs() whenever bytes past the first m_keptBefore are kept (those were kept by an
  // earlier try of the region: asking for them again is no progress); may be null.
  std::atomic<int64_t>* m_keptAtMs = nullptr;
  uint64_t m_keptBefore = 0;
  uint64_t m_limitBytes = 0;   // more bytes than this stop the transfer; 0: no limit
  bool m_openFailed = false;   // the file could not be opened
  bool m_writeFailed = false;  // a block was written short or passed the limit
  bool m_overLimit = false;    // the bytes passed the limit
  bool m_noSpace = false;      // the file system is full
};

// Context of ReadFromFile: the file a request body is read from.
struct TZBKCurlFileSource {
  TZBKCurlFileSource(const TZFile& inFile, uint64_t inBytes, const std::atomic<bool>* inCancelFlag);

  TZFile m_file;
  std::string m_path;
  uint64_t m_bytesRemaining = 0;
  uint64_t m_offset = 0;
  const std::atomic<bool>* m_cancelFlag = nullptr;
  bool m_openFailed = false;
};

// Context of ProgressCallback.
struct TZBKCurlProgress {
  const std::atomic<bool>* m_cancelFlag = nullptr;
  const std::atomic<bool>* m_abortFlag = nullptr;   // a second stop flag; may be null
  ITZBKCurlProgressCallback* m_receiver = nullptr;  // may be null
  void* m_context = nullptr;                        // handed back to the receiver
  bool m_upload = false;
};

// A Content-Range value: "bytes 0-99/1000" (a range of a known total), "bytes 0-99/*" (total
// unknown) or "bytes */1000" (no range: the answer to an unsatisfiable request).
struct TZBKContentRange {
  bool m_hasRange = false;  // m_first and m_last are set
  uint64_t m_first = 0;
  uint64_t m_last = 0;
  bool m_hasTotal = false;  // m_total is set
  uint64_t m_total = 0;
};

// What a response's header lines said, as far as downloads care. Filled line by line by
// ParseHeaderLine; a status line starts a new response (redirects, "100 Continue").
struct TZBKResponseHeaders {
  long m_status = 0;        // 0 until a status line has been read
  bool m_complete = false;  // the blank line after the headers has been read
  bool m_hasLength = false;
  uint64_t m_length = 0;
  bool m_hasRange = false;  // a Content-Range line that parsed
  bool m_badRange = false;  // a Content-Range line that did not
  TZBKContentRange m_range;
  std::string m_etag;
  std::string m_lastModified;
  std::string m_location;
  int64_t m_retryAfterSeconds = -1;  // -1: none or unreadable
  bool m_acceptsRanges = false;      // "Accept-Ranges: bytes"
};

class TZBKCloudUtilsLite {
 public:
  // Appends the five identification header lines, "Name:value" each, in this order:
  // MachineGuid:0, ClientName:Morlix-Installer, ClientVersion:1.0.0.1,
  // ClientPlatform:<SystemUtils::GetPlatformName()>, ClientInstallerPlatform:linux64|linux32.
  static void AppendStandardHeaders(std::list<TZString>& ioHeaders);

  // "https://" if inParams.m_useTLS, else "http://".
  static TZString GetURLScheme(const TZBKCloudParams& inParams);

  // Time-outs (each only when not 0), the no-progress limit (m_minSpeedBytesPerSecond over
  // m_minSpeedTimeMs, when both are set: a server that accepts and sends nothing is given up on
  // before the whole-request time-out), the request-log options, HTTP/1.1, a proxy's CONNECT answer
  // kept out of the header function, and the TLS options for inUrl. A null handle reports an assertion and
  // throws TZBKException (kTZErrorInternal).
  static void SetCommonOptions(CURL* inHandle, const TZBKCloudParams& inParams, const TZString& inUrl);

  // With the logger on: verbose output through DebugCallback; otherwise neither.
  static void SetRequestLogOptions(CURL* inHandle);

  // Certificate checks. The peer and the host name (VERIFYHOST 2) are verified when
  // inParams.m_useTLS is set and always for an "https://" URL, against inParams.m_caFile or,
  // when that is empty, libcurl's default bundle; redirects from an "https://" URL may only go
  // to "https://". Only a plain-HTTP URL with m_useTLS cleared turns the checks off.
  // A null handle throws TZBKException (kTZErrorInternal).
  static void SetTLSOptions(CURL* inHandle, const TZBKCloudParams& inParams, const TZString& inUrl);

  // Appends each header line as UTF-8 to ioList (created on first append) and sets it as
  // CURLOPT_HTTPHEADER. A line with an empty value ("deviceToken:") is sent as an empty header,
  // not dropped. The caller frees ioList with FreeHeaders after the transfer.
  // A null handle throws TZBKException (kTZErrorInternal).
  static void SetHeaders(const std::list<TZString>& inHeaders, curl_slist*& ioList, CURL* inHandle);
  static void FreeHeaders(curl_slist*& ioList);

  // libcurl's debug function: logs "CURL LOG - " with the tag of the entry ("TEXT::\n",
  // "HEADER_IN::\n", "HEADER_OUT::\n", "UNKNOWN_TYPE::\n" for TLS data) and its text. Body data
  // is never logged; for TLS data only the byte count is, since those records carry the body
  // (encrypted). Always returns 0.
  static int DebugCallback(CURL* inHandle, curl_infotype inType, char* inData, size_t inSize, void* inUser);

  // Write function into a TZBKCurlMemorySink. Returns 0 (libcurl stops with a write error) when
  // cancelled, without a sink or past the sink's limit, else the block's size.
  static size_t WriteToMemory(char* inData, size_t inSize, size_t inCount, void* inSink);

  // Write function into a TZBKCurlFileSink. A file of its own: gathers the block and, once a
  // megabyte is waiting, opens the file for appending, writes and closes it again; the file is
  // never held open between blocks. A region: writes the block at its place at once. Returns 0
  // (libcurl stops with a write error) when cancelled or aborted, without a sink, when the file
  // cannot be opened (m_openFailed), when the bytes are written short or would pass the limit
  // (m_writeFailed; m_overLimit, m_noSpace say why); else the block's size.
  static size_t AppendToFile(char* inData, size_t inSize, size_t inCount, void* inSink);

  // Appends the bytes AppendToFile still holds. False (with the sink's failure flag set) when
  // they cannot all be written.
  static bool FlushFileSink(TZBKCurlFileSink& ioSink);

  // Read function from a TZBKCurlFileSource: CURL_READFUNC_ABORT when cancelled, without a
  // source, when the file cannot be opened (m_openFailed) or reads short; 0 when nothing
  // remains; else the bytes read.
  static size_t ReadFromFile(char* outBuffer, size_t inSize, size_t inCount, void* inSource);

  // Transfer-info function with a TZBKCurlProgress: 0 to go on; 1 (libcurl aborts with
  // CURLE_ABORTED_BY_CALLBACK) when cancelled, aborted or when the receiver declines (or throws). The
  // percentage is now / total * 100 + 0.5, truncated (0 while the total is unknown).
  static int ProgressCallback(void* inProgress, curl_off_t inDlTotal, curl_off_t inDlNow,
                              curl_off_t inUlTotal, curl_off_t inUlNow);

  // Milliseconds on the steady clock (for intervals only).
  static int64_t SteadyMs();

  // The text cut at each "\n"; every line keeps anything else (a trailing "\r" included).
  static std::list<TZString> SplitLines(const TZString& inText);

  // The value of the first "Content-Length" line, the name compared without regard to case,
  // spaces and tabs around the value and the line's "\r" removed: "content-length: 10\r" and
  // "Content-Length:10" both give "10". Empty if there is none.
  static TZString FindContentLength(const std::list<TZString>& inLines);

  // The lines of the last response in a header block that may hold several (redirects, "100
  // Continue"): from the last line that starts with "HTTP/" on. All lines if none does.
  static std::list<TZString> LastResponseLines(const std::list<TZString>& inLines);

  // Reads one header line as libcurl hands it to a header function (line end included):
  //   "HTTP/1.1 206 Partial Content"    -> a new response: everything reset, m_status 206
  //   "Content-Length: 10"              -> m_hasLength, m_length 10 (a second, different one
  //                                        or a number past 64 bits: m_hasLength false)
  //   "content-range: bytes 5-9/10"     -> m_hasRange, m_range {5, 9, 10}
  //   "ETag", "Last-Modified", "Location", "Retry-After" (seconds or an HTTP date),
  //   "Accept-Ranges" (m_acceptsRanges when its value names "bytes")
  //   "\r\n"                            -> m_complete
  // Names are compared without regard to case; unknown lines are ignored. Never throws.
  static void ParseHeaderLine(const char* inData, size_t inSize, TZBKResponseHeaders& ioHeaders);

  // Parses a Content-Range value (see TZBKContentRange). Only the unit "bytes", decimal numbers
  // that fit 64 bits, first <= last and last < total when both are known; anything else: false.
  //   "bytes 0-0/1" -> {0, 0, 1}   "bytes 5-4/9" -> false   "bytes 0-9/5" -> false
  static bool ParseContentRange(const std::string& inValue, TZBKContentRange& outRange);

  // Parses a Retry-After value: delta seconds, or an HTTP date taken relative to inNowSeconds
  // (a date in the past gives 0). -1 when unreadable.
  static int64_t ParseRetryAfter(const std::string& inValue, int64_t inNowSeconds);
};
