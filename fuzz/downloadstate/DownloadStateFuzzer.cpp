// Reads a state record. Most inputs are refused; crashes, huge allocations and sanitizer reports
// are findings. A record that is read must be written back byte for byte, name only blocks that
// hold bytes, and keep a complete part prefix within its part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/TZBKDownloadState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string bytes(reinterpret_cast<const char*>(inData), inSize);
  TZBKDownloadState state;
  if (!TZBKDownloadState::Parse(bytes, state)) return 0;
  if (state.Serialize() != bytes) std::abort();
  for (uint64_t i = 0; i < state.BlockCount(); ++i) {
    uint64_t start = 0, length = 0;
    if (state.IsComplete(i) && !state.BlockBounds(i, start, length)) std::abort();
    if (state.BlockBounds(i, start, length) && (length == 0 || start + length > state.GetTotal()))
      std::abort();
  }
  for (uint64_t part = 0; part < state.PartCount() && part < 64; ++part)
    if (state.PartPrefixBytes(part) > state.PartBytes(part)) std::abort();
  return 0;
}
