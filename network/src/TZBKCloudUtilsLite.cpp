/*
 * Shared helpers for the cloud transfers. They put the identification headers on a request, apply
 * the common handle options (time-outs, the low-speed limit, HTTP/1.1, request logging and TLS
 * checks), build header lists, and parse response headers such as Content-Length, Content-Range
 * and Retry-After. The callbacks are libcurl's write, read, progress and debug hooks. They must
 * never throw, so each one catches everything and stops the transfer by returning 0,
 * CURL_READFUNC_ABORT or 1. The sink and source objects carry byte counts, a pending buffer and
 * failure flags that the callbacks fill in and the caller reads after the transfer.
 */
#include "network/TZBKCloudUtilsLite.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

#include "TZBKNetInternal.h"
#include "TZBKTrustStore.h"
#include "network/TZBKDownloadFile.h"
#include "platform/SystemUtils.h"
#include "platform/TZAssert.h"
#include "platform/TZLogger.h"

namespace {

const char kSource[] = "..\\..\\..\\source\\components\\briskencore\\cloud\\TZBKCloudUtilsLite";

// The installer's own version, 1.0.0.1.
const int32_t kVersion[] = {1, 0, 0, 1};

bool StartsWithNoCase(const std::string& inText, const char* inPrefix) {
  const size_t n = std::strlen(inPrefix);
  if (inText.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(inText[i])) !=
        std::tolower(static_cast<unsigned char>(inPrefix[i])))
      return false;
  return true;
}

// A newline is not needed here because SplitLines has already cut the text at each '\n'.
bool IsBlank(char16_t inUnit) { return inUnit == u' ' || inUnit == u'\t' || inUnit == u'\r'; }

// Only 'A' to 'Z' move, by 32, to 'a' to 'z'; every other unit is returned unchanged.
char16_t LowerAscii(char16_t inUnit) {
  return (inUnit >= u'A' && inUnit <= u'Z') ? static_cast<char16_t>(inUnit + 32) : inUnit;
}

// Reports an assertion from inside a libcurl callback, where nothing may throw.
void ReportAssertInCallback(int inLine) noexcept {
  // Anything TZReportAssert throws is swallowed here, so it never unwinds through libcurl's C
  // frames.
  try {
    TZReportAssert("", kSource, inLine);
  } catch (...) {
  }
}

// The loop fails when inText runs out early or a unit differs, and the final test rejects a longer
// inText. So "content-length" matches u"Content-Length", but "Content-Lengths" does not.
bool EqualsNoCase(const TZString& inText, const char16_t* inAscii) {
  size_t i = 0;
  for (; inAscii[i] != 0; ++i)
    if (i >= inText.size() || LowerAscii(inText[i]) != LowerAscii(inAscii[i])) return false;
  return i == inText.size();
}

// Reads a decimal number that fills [inBegin, inEnd) and fits 64 bits.
bool ParseDecimal(const char* inBegin, const char* inEnd, uint64_t& outValue) {
  // An empty range is refused. Signs and blanks are refused as well, because each byte must be a
  // digit.
  if (inBegin == inEnd) return false;
  uint64_t value = 0;
  for (const char* p = inBegin; p != inEnd; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // value * 10 + digit fits only when value <= (UINT64_MAX - digit) / 10. For example,
    // "18446744073709551616" is refused at its last digit: the value is 1844674407370955161 and
    // the bound is 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  outValue = value;
  return true;
}

// Leading space and tab are removed, and at the end also CR and LF, since header lines arrive
// ending in "\r\n".
std::string Trimmed(const std::string& inText) {
  size_t first = 0, last = inText.size();
  while (first < last && (inText[first] == ' ' || inText[first] == '\t')) ++first;
  while (last > first && (inText[last - 1] == ' ' || inText[last - 1] == '\t' || inText[last - 1] == '\r' ||
                          inText[last - 1] == '\n'))
    --last;
  return inText.substr(first, last - first);
}

// Requiring equal lengths turns the prefix test into a whole-string comparison that ignores case.
bool EqualsNoCase8(const std::string& inText, const char* inAscii) {
  return inText.size() == std::strlen(inAscii) && StartsWithNoCase(inText, inAscii);
}

}  // namespace

// The sink buffers bytes and appends them to the file under m_path. A limit of 0 here means no
// limit.
TZBKCurlFileSink::TZBKCurlFileSink(const TZFile& inFile, const std::atomic<bool>* inCancelFlag,
                                   uint64_t inLimitBytes)
    : m_file(inFile),
      m_path(inFile.ToString().ToUTF8()),
      m_cancelFlag(inCancelFlag),
      m_limitBytes(inLimitBytes) {}

// Bytes go straight to the region writer, and m_path stays empty. AppendToFile always applies the
// limit to a region sink.
TZBKCurlFileSink::TZBKCurlFileSink(TZBKRegionWriter* inRegion, uint64_t inLimitBytes,
                                   const std::atomic<bool>* inCancelFlag)
    : m_region(inRegion), m_cancelFlag(inCancelFlag), m_limitBytes(inLimitBytes) {}

// The source uploads inBytes from the file, reading at m_offset and moving it forward as libcurl
// asks for data.
TZBKCurlFileSource::TZBKCurlFileSource(const TZFile& inFile, uint64_t inBytes,
                                       const std::atomic<bool>* inCancelFlag)
    : m_file(inFile),
      m_path(inFile.ToString().ToUTF8()),
      m_bytesRemaining(inBytes),
      m_cancelFlag(inCancelFlag) {}

void TZBKCloudUtilsLite::AppendStandardHeaders(std::list<TZString>& ioHeaders) {
  TZString version;
  for (size_t i = 0; i < sizeof kVersion / sizeof kVersion[0]; ++i) {
    if (i > 0) version += u'.';
    version.AppendInt(kVersion[i]);
  }
  // A 32-bit build still reports the 64-bit platform when SystemUtils says it runs under WoW64.
  const bool kernel64 = sizeof(void*) == 8 || SystemUtils::IsWow64();
  ioHeaders.push_back(TZString(u"MachineGuid:0"));
  ioHeaders.push_back(TZString(u"ClientName:Morlix-Installer"));
  ioHeaders.push_back(TZString(u"ClientVersion:") + version);
  ioHeaders.push_back(TZString(u"ClientPlatform:") + SystemUtils::GetPlatformName());
  ioHeaders.push_back(TZString(u"ClientInstallerPlatform:") + (kernel64 ? u"linux64" : u"linux32"));
}

TZString TZBKCloudUtilsLite::GetURLScheme(const TZBKCloudParams& inParams) {
  return TZString(inParams.m_useTLS ? u"https://" : u"http://");
}

// A zero time-out leaves libcurl's default in place. The low-speed limit needs both values, and
// its time is rounded up to whole seconds, so 1500 ms becomes 2 s and 1 ms becomes 1 s.
void TZBKCloudUtilsLite::SetCommonOptions(CURL* inHandle, const TZBKCloudParams& inParams,
                                          const TZString& inUrl) {
  if (inHandle == nullptr) {
    TZReportAssert("curl pointer missing", kSource, __LINE__);
    TZBKThrowInternal(__FILE__, __LINE__);
  }
  if (inParams.m_connectTimeoutMs != 0)
    curl_easy_setopt(inHandle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(inParams.m_connectTimeoutMs));
  if (inParams.m_timeoutMs != 0)
    curl_easy_setopt(inHandle, CURLOPT_TIMEOUT_MS, static_cast<long>(inParams.m_timeoutMs));
  if (inParams.m_minSpeedBytesPerSecond != 0 && inParams.m_minSpeedTimeMs != 0) {
    curl_easy_setopt(inHandle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(inParams.m_minSpeedBytesPerSecond));
    curl_easy_setopt(inHandle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>((inParams.m_minSpeedTimeMs + 999) / 1000));
  }
  curl_easy_setopt(inHandle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A proxy's answer to CONNECT ("200 Connection established") is not the server's answer:
  // keep it out of the header function.
  curl_easy_setopt(inHandle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  SetRequestLogOptions(inHandle);
  SetTLSOptions(inHandle, inParams, inUrl);
}

// The logger's enabled flag is read only when this is called. A handle set up while logging was
// off stays silent even if logging is turned on later.
void TZBKCloudUtilsLite::SetRequestLogOptions(CURL* inHandle) {
  if (inHandle == nullptr) TZBKThrowInternal(__FILE__, __LINE__);
  if (TZLogger::Instance().m_enabled) {
    curl_easy_setopt(inHandle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(inHandle, CURLOPT_DEBUGFUNCTION, &TZBKCloudUtilsLite::DebugCallback);
  } else {
    curl_easy_setopt(inHandle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(inHandle, CURLOPT_DEBUGFUNCTION, nullptr);
  }
}

void TZBKCloudUtilsLite::SetTLSOptions(CURL* inHandle, const TZBKCloudParams& inParams,
                                       const TZString& inUrl) {
  if (inHandle == nullptr) TZBKThrowInternal(__FILE__, __LINE__);
  // What is fetched over "https://" is later run with the installer's rights: such a URL is
  // always checked, whatever m_useTLS says.
  const bool secureUrl = StartsWithNoCase(inUrl.ToUTF8(), "https://");
  // This applies whatever TLS choice follows, so ftp, file and other schemes are refused for the
  // request and for any redirect.
  curl_easy_setopt(inHandle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (inParams.m_useTLS || secureUrl) {
    const std::string ca = inParams.m_caFile.ToString().ToUTF8();
    // The shared trust store is tried first, and the CA file is set on the handle only when
    // sharing fails. An empty path leaves libcurl's default CA bundle.
    if (!ca.empty() && !TZBKShareTrustStore(inHandle, ca))
      curl_easy_setopt(inHandle, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(inHandle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(inHandle, CURLOPT_SSL_VERIFYPEER, 1L);
    // From an https URL, a redirect to plain http is refused.
    if (secureUrl) curl_easy_setopt(inHandle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    // Checks are off only when m_useTLS is false and the URL is not https.
    curl_easy_setopt(inHandle, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(inHandle, CURLOPT_SSL_VERIFYPEER, 0L);
  }
}

// Lines are added to the end of ioList, which may already hold entries. For example,
// "numberofProjects:" and "deviceToken:  " become "numberofProjects;" and "deviceToken;". A line
// with no colon is passed on unchanged.
void TZBKCloudUtilsLite::SetHeaders(const std::list<TZString>& inHeaders, curl_slist*& ioList,
                                    CURL* inHandle) {
  if (inHandle == nullptr) TZBKThrowInternal(__FILE__, __LINE__);
  for (const TZString& header : inHeaders) {
    std::string line = header.ToUTF8();
    // libcurl drops a header written "Name:" with nothing after the colon; "Name;" is its
    // way of sending one with an empty value.
    const size_t colon = line.find(':');
    if (colon != std::string::npos && line.find_first_not_of(" \t", colon + 1) == std::string::npos)
      line = line.substr(0, colon) + ";";
    // curl_slist_append returns null on failure and leaves the old list alone. ioList is assigned
    // only on success, so a throw still leaves the full list for FreeHeaders.
    curl_slist* grown = curl_slist_append(ioList, line.c_str());
    if (grown == nullptr) TZBKThrowInternal(__FILE__, __LINE__);
    ioList = grown;
  }
  curl_easy_setopt(inHandle, CURLOPT_HTTPHEADER, ioList);
}

// After the call ioList is null, so freeing it again does nothing.
void TZBKCloudUtilsLite::FreeHeaders(curl_slist*& ioList) {
  curl_slist_free_all(ioList);
  ioList = nullptr;
}

// Body bytes are never logged. Text and header events are logged whole, and any other event is
// logged only by its size. The result is always 0, so logging never stops a transfer.
int TZBKCloudUtilsLite::DebugCallback(CURL*, curl_infotype inType, char* inData, size_t inSize, void*) {
  if (inType == CURLINFO_DATA_IN || inType == CURLINFO_DATA_OUT) return 0;
  try {
    std::string message = "CURL LOG - ";
    switch (inType) {
      case CURLINFO_TEXT:
        message += "TEXT::\n";
        message.append(inData, inSize);
        break;
      case CURLINFO_HEADER_IN:
        message += "HEADER_IN::\n";
        message.append(inData, inSize);
        break;
      case CURLINFO_HEADER_OUT:
        message += "HEADER_OUT::\n";
        message.append(inData, inSize);
        break;
      default:
        message += "UNKNOWN_TYPE::\n";
        message += std::to_string(inSize) + " bytes";
        break;
    }
    TZLogger& logger = TZLogger::Instance();
    if (logger.m_enabled) logger.WriteLine(message.c_str());
  } catch (...) {
    // A log line that cannot be built is dropped; the transfer goes on.
  }
  return 0;
}

size_t TZBKCloudUtilsLite::WriteToMemory(char* inData, size_t inSize, size_t inCount, void* inSink) {
  auto* sink = static_cast<TZBKCurlMemorySink*>(inSink);
  if (sink == nullptr || TZBKIsCancelled(sink->m_cancelFlag)) return 0;
  // The incoming bytes are compared with the room left, limit minus held, rather than adding to
  // the size. With a limit of 65536, 65000 bytes held and a 600-byte chunk, the room is 536, so
  // the chunk is refused and libcurl ends with CURLE_WRITE_ERROR. A limit of 0 means no limit.
  if (sink->m_limitBytes != 0 && inSize * inCount > sink->m_limitBytes - sink->m_bytes.size()) return 0;
  try {
    sink->m_bytes.append(inData, inSize * inCount);
  } catch (...) {
    return 0;
  }
  return inSize * inCount;
}

size_t TZBKCloudUtilsLite::AppendToFile(char* inData, size_t inSize, size_t inCount, void* inSink) {
  auto* sink = static_cast<TZBKCurlFileSink*>(inSink);
  if (sink == nullptr || TZBKIsCancelled(sink->m_cancelFlag) || TZBKIsCancelled(sink->m_abortFlag)) return 0;
  const size_t bytes = inSize * inCount;
  // Bytes already flushed and bytes still buffered both count toward the limit.
  const uint64_t received = sink->m_bytesWritten + sink->m_pending.size();
  // A region's limit always holds (0: no byte at all); a file of its own may have none.
  if ((sink->m_limitBytes != 0 || sink->m_region != nullptr) && bytes > sink->m_limitBytes - received) {
    sink->m_writeFailed = true;
    sink->m_overLimit = true;
    return 0;
  }
  if (sink->m_region != nullptr) {
    if (!sink->m_region->Write(inData, bytes)) {
      sink->m_writeFailed = true;
      // m_noSpace tells a full disk apart from other write failures, so the caller can report each
      // one differently.
      sink->m_noSpace = sink->m_region->GetError() == TZBKDownloadFile::kErrorNoSpace;
      return 0;
    }
    sink->m_bytesWritten += bytes;
    // Another thread can read this atomic stamp to see when the transfer last added bytes past
    // m_keptBefore; a relaxed store is enough for a plain time value.
    if (sink->m_keptAtMs != nullptr && sink->m_bytesWritten > sink->m_keptBefore)
      sink->m_keptAtMs->store(SteadyMs(), std::memory_order_relaxed);
    return bytes;
  }
  // The buffer never grows past a megabyte unless a single block is larger.
  if (sink->m_pending.size() + bytes > TZBKCurlFileSink::kFlushBytes && !FlushFileSink(*sink)) return 0;
  try {
    // The buffer capacity is reserved once, so later appends below kFlushBytes do not reallocate.
    if (sink->m_pending.capacity() < TZBKCurlFileSink::kFlushBytes)
      sink->m_pending.reserve(TZBKCurlFileSink::kFlushBytes);
    sink->m_pending.append(inData, bytes);
  } catch (...) {
    sink->m_writeFailed = true;
    return 0;
  }
  // Bytes left below kFlushBytes stay buffered until the next FlushFileSink call writes them.
  if (sink->m_pending.size() >= TZBKCurlFileSink::kFlushBytes && !FlushFileSink(*sink)) return 0;
  return bytes;
}

// A region sink buffers nothing, so there is nothing to flush. After a failed append the pending
// bytes are kept. A file that cannot be opened is reported only through m_openFailed, while any
// other failure raises an assertion and sets m_writeFailed.
bool TZBKCloudUtilsLite::FlushFileSink(TZBKCurlFileSink& ioSink) {
  if (ioSink.m_pending.empty() || ioSink.m_region != nullptr) return true;
  if (!TZBKDownloadFile::AppendToPath(ioSink.m_path, ioSink.m_pending.data(), ioSink.m_pending.size(),
                                      ioSink.m_openFailed, ioSink.m_noSpace)) {
    if (!ioSink.m_openFailed) {
      ReportAssertInCallback(__LINE__);
      ioSink.m_writeFailed = true;
    }
    return false;
  }
  ioSink.m_bytesWritten += ioSink.m_pending.size();
  ioSink.m_pending.clear();
  return true;
}

// Each call hands libcurl the smaller of its buffer size and the bytes still owed. For example,
// with a 16384-byte buffer and 5000 bytes remaining, 5000 bytes are sent. A return of 0 ends the
// upload.
size_t TZBKCloudUtilsLite::ReadFromFile(char* outBuffer, size_t inSize, size_t inCount, void* inSource) {
  auto* source = static_cast<TZBKCurlFileSource*>(inSource);
  if (source == nullptr || TZBKIsCancelled(source->m_cancelFlag)) return CURL_READFUNC_ABORT;
  if (source->m_bytesRemaining == 0) return 0;
  const uint64_t room = static_cast<uint64_t>(inSize) * inCount;
  const size_t want = static_cast<size_t>(room < source->m_bytesRemaining ? room : source->m_bytesRemaining);
  const long long got = TZBKDownloadFile::ReadAt(source->m_path, source->m_offset, outBuffer, want);
  // A negative result means the file could not be read at all. This is kept apart from a short
  // read, which raises an assertion because the file holds fewer bytes than promised.
  if (got < 0) {
    source->m_openFailed = true;
    return CURL_READFUNC_ABORT;
  }
  if (static_cast<size_t>(got) != want) {
    ReportAssertInCallback(__LINE__);
    return CURL_READFUNC_ABORT;
  }
  source->m_offset += want;
  source->m_bytesRemaining -= want;
  return want;
}

// A nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK. The percent is rounded to
// nearest, so 1 of 3 gives 33 and 2 of 3 gives 67. An unknown total of 0 gives 0. A receiver that
// returns false or throws stops the transfer.
int TZBKCloudUtilsLite::ProgressCallback(void* inProgress, curl_off_t inDlTotal, curl_off_t inDlNow,
                                         curl_off_t inUlTotal, curl_off_t inUlNow) {
  auto* progress = static_cast<TZBKCurlProgress*>(inProgress);
  if (progress == nullptr) return 0;
  if (TZBKIsCancelled(progress->m_cancelFlag) || TZBKIsCancelled(progress->m_abortFlag)) return 1;
  int32_t percent = 0;
  const curl_off_t total = progress->m_upload ? inUlTotal : inDlTotal;
  const curl_off_t now = progress->m_upload ? inUlNow : inDlNow;
  if (total > 0)
    percent = static_cast<int32_t>(static_cast<double>(now) / static_cast<double>(total) * 100.0 + 0.5);
  if (progress->m_receiver == nullptr) return 0;
  try {
    return progress->m_receiver->OnProgress(progress->m_context, percent) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

// The steady clock is not moved by wall-clock changes, so only the differences between two
// readings mean anything.
int64_t TZBKCloudUtilsLite::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Text is cut at LF only, and a CR stays at the end of its line. A trailing '\n' gives an empty
// last line, so "a\nb\n" yields "a", "b" and "", while empty text gives one empty line.
std::list<TZString> TZBKCloudUtilsLite::SplitLines(const TZString& inText) {
  std::list<TZString> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = inText.find(u'\n', start);
    if (end == TZString::npos) {
      lines.push_back(inText.Substring(start));
      break;
    }
    lines.push_back(inText.Substring(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The first line whose name equals Content-Length, ignoring case and trailing blanks, wins. Its
// value is returned without blanks around it. When no line matches, the result is an empty string,
// so the caller passes only the last response's lines.
TZString TZBKCloudUtilsLite::FindContentLength(const std::list<TZString>& inLines) {
  for (const TZString& line : inLines) {
    const size_t colon = line.find(u':');
    if (colon == TZString::npos) continue;
    TZString name = line.Substring(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
    if (!EqualsNoCase(name, u"Content-Length")) continue;
    size_t first = colon + 1;
    size_t last = line.size();
    while (first < last && IsBlank(line[first])) ++first;
    while (last > first && IsBlank(line[last - 1])) --last;
    return line.Substring(first, last - first);
  }
  return TZString();
}

// The returned list runs from the last line that begins with "HTTP/" (case-sensitive) to the end,
// so a 301 block followed by a 200 block leaves only the 200 block. Without such a line, every
// line is returned.
std::list<TZString> TZBKCloudUtilsLite::LastResponseLines(const std::list<TZString>& inLines) {
  auto from = inLines.begin();
  for (auto it = inLines.begin(); it != inLines.end(); ++it)
    if (it->compare(0, 5, u"HTTP/") == 0) from = it;
  return std::list<TZString>(from, inLines.end());
}

bool TZBKCloudUtilsLite::ParseContentRange(const std::string& inValue, TZBKContentRange& outRange) {
  outRange = TZBKContentRange();
  const std::string value = Trimmed(inValue);
  if (!StartsWithNoCase(value, "bytes ")) return false;
  size_t at = 6;
  while (at < value.size() && value[at] == ' ') ++at;
  const size_t slash = value.find('/', at);
  if (slash == std::string::npos) return false;
  const char* text = value.c_str();
  TZBKContentRange range;
  if (value.compare(at, slash - at, "*") != 0) {
    const size_t dash = value.find('-', at);
    // The dash must lie inside the range part; a dash found after the slash is refused.
    if (dash == std::string::npos || dash > slash) return false;
    if (!ParseDecimal(text + at, text + dash, range.m_first) ||
        !ParseDecimal(text + dash + 1, text + slash, range.m_last) || range.m_first > range.m_last)
      return false;
    range.m_hasRange = true;
  }
  if (value.compare(slash + 1, std::string::npos, "*") != 0) {
    if (!ParseDecimal(text + slash + 1, text + value.size(), range.m_total)) return false;
    range.m_hasTotal = true;
    // The last byte must lie inside the total, so "bytes 0-1000/1000" is refused.
    if (range.m_hasRange && range.m_last >= range.m_total) return false;
  }
  // "bytes */*" says nothing.
  if (!range.m_hasRange && !range.m_hasTotal) return false;
  outRange = range;
  return true;
}

// The result is the wait in seconds. It is taken from a delay such as "120" or from an HTTP date,
// measured against inNowSeconds. A past date gives 0, unreadable text gives -1, and a delay beyond
// INT64_MAX is clamped to it.
int64_t TZBKCloudUtilsLite::ParseRetryAfter(const std::string& inValue, int64_t inNowSeconds) {
  const std::string value = Trimmed(inValue);
  uint64_t seconds = 0;
  if (ParseDecimal(value.c_str(), value.c_str() + value.size(), seconds))
    return seconds > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(seconds);
  if (value.empty()) return -1;
  const time_t when = curl_getdate(value.c_str(), nullptr);
  if (when == -1) return -1;
  return static_cast<int64_t>(when) > inNowSeconds ? static_cast<int64_t>(when) - inNowSeconds : 0;
}

// This is fed one header line at a time. Each status line clears everything, so headers from a
// redirect or an interim response do not leak into the final one.
void TZBKCloudUtilsLite::ParseHeaderLine(const char* inData, size_t inSize, TZBKResponseHeaders& ioHeaders) {
  if (inData == nullptr) return;
  try {
    const std::string line(inData, inSize);
    if (StartsWithNoCase(line, "HTTP/")) {
      ioHeaders = TZBKResponseHeaders();
      const size_t space = line.find(' ');
      // Three characters must follow the first space. For example, in "HTTP/1.1 200 OK" the space
      // is at 8 and bytes 9 to 11 give 200. A status that is not numeric leaves m_status at its
      // default.
      if (space == std::string::npos || space + 4 > line.size()) return;
      uint64_t status = 0;
      if (ParseDecimal(line.c_str() + space + 1, line.c_str() + space + 4, status))
        ioHeaders.m_status = static_cast<long>(status);
      return;
    }
    // A blank line ends a header block.
    if (Trimmed(line).empty()) {
      ioHeaders.m_complete = true;
      return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    const std::string name = Trimmed(line.substr(0, colon));
    const std::string value = Trimmed(line.substr(colon + 1));
    if (EqualsNoCase8(name, "Content-Length")) {
      uint64_t length = 0;
      const bool ok = ParseDecimal(value.c_str(), value.c_str() + value.size(), length);
      // Two lengths that disagree leave the length unknown, as does one that is not a number.
      if (!ok || (ioHeaders.m_hasLength && ioHeaders.m_length != length)) {
        ioHeaders.m_hasLength = false;
        ioHeaders.m_length = 0;
        return;
      }
      ioHeaders.m_hasLength = true;
      ioHeaders.m_length = length;
    } else if (EqualsNoCase8(name, "Content-Range")) {
      TZBKContentRange range;
      // A second Content-Range, even an identical one, marks the range bad, and it stays bad until
      // the next status line resets the headers.
      if (ioHeaders.m_hasRange || ioHeaders.m_badRange || !ParseContentRange(value, range)) {
        ioHeaders.m_hasRange = false;
        ioHeaders.m_badRange = true;
        return;
      }
      ioHeaders.m_hasRange = true;
      ioHeaders.m_range = range;
    } else if (EqualsNoCase8(name, "ETag")) {
      // For ETag, Last-Modified and Location, a later line of the same name replaces an earlier
      // one.
      ioHeaders.m_etag = value;
    } else if (EqualsNoCase8(name, "Last-Modified")) {
      ioHeaders.m_lastModified = value;
    } else if (EqualsNoCase8(name, "Location")) {
      ioHeaders.m_location = value;
    } else if (EqualsNoCase8(name, "Retry-After")) {
      // The date form is measured against the current wall-clock time.
      ioHeaders.m_retryAfterSeconds = ParseRetryAfter(value, static_cast<int64_t>(time(nullptr)));
    } else if (EqualsNoCase8(name, "Accept-Ranges")) {
      std::string lower = value;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A match for "bytes" anywhere in the value counts, ignoring case. "none" or a missing
      // header leaves ranges unsupported.
      ioHeaders.m_acceptsRanges = lower.find("bytes") != std::string::npos;
    }
  } catch (...) {
    // A line that cannot be held in memory is dropped; the response then lacks what it said.
  }
}
