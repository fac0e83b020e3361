// Parses a Content-Range value. Whatever parses must be a valid range (first <= last < total)
// and must parse again, to the same numbers, from its canonical form "bytes a-b/c".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/TZBKCloudUtilsLite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string value(reinterpret_cast<const char*>(inData), inSize);
  TZBKContentRange range;
  if (!TZBKCloudUtilsLite::ParseContentRange(value, range)) return 0;
  if (!range.m_hasRange && !range.m_hasTotal) std::abort();
  if (range.m_hasRange && range.m_first > range.m_last) std::abort();
  if (range.m_hasRange && range.m_hasTotal && range.m_last >= range.m_total) std::abort();
  std::string canonical = "bytes ";
  canonical += range.m_hasRange ? std::to_string(range.m_first) + "-" + std::to_string(range.m_last) : "*";
  canonical += "/";
  canonical += range.m_hasTotal ? std::to_string(range.m_total) : "*";
  TZBKContentRange again;
  if (!TZBKCloudUtilsLite::ParseContentRange(canonical, again)) std::abort();
  if (again.m_hasRange != range.m_hasRange || again.m_hasTotal != range.m_hasTotal ||
      again.m_first != range.m_first || again.m_last != range.m_last || again.m_total != range.m_total)
    std::abort();
  return 0;
}
