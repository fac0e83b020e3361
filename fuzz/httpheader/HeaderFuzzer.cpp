// Feeds a header block line by line to ParseHeaderLine and whole to SplitLines,
// LastResponseLines and FindContentLength. Never throws; what it reports must hold together: a
// Content-Range it keeps is a valid one, a status is three digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/TZBKCloudUtilsLite.h"
#include "platform/TZLogger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  TZLogger::Instance().m_enabled = false;
  const char* text = reinterpret_cast<const char*>(inData);
  TZBKResponseHeaders headers;
  size_t start = 0;
  for (size_t i = 0; i <= inSize; ++i) {
    if (i == inSize || text[i] == '\n') {
      const size_t end = i < inSize ? i + 1 : i;
      TZBKCloudUtilsLite::ParseHeaderLine(text + start, end - start, headers);
      if (headers.m_status < 0 || headers.m_status > 999) std::abort();
      if (headers.m_hasRange) {
        const TZBKContentRange& r = headers.m_range;
        if (!r.m_hasRange && !r.m_hasTotal) std::abort();
        if (r.m_hasRange && r.m_first > r.m_last) std::abort();
        if (r.m_hasRange && r.m_hasTotal && r.m_last >= r.m_total) std::abort();
      }
      if (headers.m_retryAfterSeconds < -1) std::abort();
      start = end;
    }
  }
  const TZString block(std::string(text, inSize).c_str());
  const std::list<TZString> lines = TZBKCloudUtilsLite::SplitLines(block);
  const std::list<TZString> last = TZBKCloudUtilsLite::LastResponseLines(lines);
  if (last.size() > lines.size()) std::abort();
  const TZString length = TZBKCloudUtilsLite::FindContentLength(last);
  if (length.size() > block.size()) std::abort();
  return 0;
}
