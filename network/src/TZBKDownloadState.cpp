/*
 * Tracks which blocks of a ranged download are complete, with a CRC-32 of each, and turns that
 * into a binary record and back. The file is cut into parts of m_partSize bytes, and each part
 * into blocks of m_blockSize bytes. Block index i lies in part i / BlocksPerPart(), and
 * BlockBounds and FindBlock map between indices and byte ranges. Serialize writes a header, a
 * completion bitmap, the per-block CRCs and a trailing CRC of everything before it. Parse checks
 * that trailer first, then each field, before it replaces the output state.
 */
#include "network/TZBKDownloadState.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Every record starts with these eight bytes; Parse rejects any input that does not.
const char kMagic[8] = {'T', 'Z', 'D', 'L', 'S', 'T', 'A', 'T'};

// Ceiling division: DivUp(10, 4) is 2 + 1 = 3. inBy must not be zero, and every caller here checks
// for zero first.
uint64_t DivUp(uint64_t inValue, uint64_t inBy) { return inValue / inBy + (inValue % inBy != 0 ? 1 : 0); }

#if defined(__x86_64__)
// Only the functions marked with this may use PCLMULQDQ and SSE4.1; Crc32 calls them only after
// checking the running CPU.
#define TZBK_CLMUL __attribute__((target("pclmul,sse4.1")))

// Unaligned load, so the data needs no 16-byte alignment.
TZBK_CLMUL inline __m128i Load16(const unsigned char* inAt) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(inAt));
}

// inLane carried over 128 bits further (by the constants in inK) and added to inNext.
TZBK_CLMUL inline __m128i Fold(__m128i inLane, __m128i inK, __m128i inNext) {
  // Selector 0x00 multiplies the low 64-bit halves and 0x11 the high halves; their xor, added to
  // inNext, is the new lane.
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(inLane, inK, 0x00), _mm_clmulepi64_si128(inLane, inK, 0x11)),
      inNext);
}

// CRC-32 (zlib's) by carry-less multiplication: four 128-bit lanes folded over 64 bytes per step,
// then into one lane and reduced to 32 bits (Barrett). Several times faster than the table-driven
// code, and every written block and every kept block is checksummed. inCrc and the result are
// zlib's values; inSize is at least 64 and a multiple of 16.
TZBK_CLMUL uint32_t Crc32Folded(uint32_t inCrc, const unsigned char* inData, size_t inSize) {
  // k1k2 is used only in the four-lane loop, where each lane moves on by 64 bytes. k3k4 is used
  // where a single lane moves on by 16 bytes and in the first reduction step. k5 and poly are used
  // only in the final reduction.
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // zlib's CRC value is the inverted register, so ~inCrc recovers the register, which is xored
  // into the first four bytes; the return inverts the result back.
  __m128i x1 = _mm_xor_si128(Load16(inData), _mm_cvtsi32_si128(static_cast<int>(~inCrc)));
  __m128i x2 = Load16(inData + 16), x3 = Load16(inData + 32), x4 = Load16(inData + 48);
  // The first 64 bytes are already in the lanes. The caller guarantees inSize >= 64, so the
  // subtraction cannot wrap.
  inData += 64;
  inSize -= 64;
  // With inSize 208, 144 bytes remain here: this loop takes two 64-byte steps, and the 16-byte
  // loop below takes the last 16.
  for (; inSize >= 64; inData += 64, inSize -= 64) {
    x1 = Fold(x1, k1k2, Load16(inData));
    x2 = Fold(x2, k1k2, Load16(inData + 16));
    x3 = Fold(x3, k1k2, Load16(inData + 32));
    x4 = Fold(x4, k1k2, Load16(inData + 48));
  }
  // x2, x3 and x4 hold later bytes than x1, so they are added in that order, each after x1 is
  // moved on by 128 bits.
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; inSize >= 16; inData += 16, inSize -= 16) x1 = Fold(x1, k3k4, Load16(inData));
  // 128 bits to 64, then to 32 + 32 zero bits, then Barrett reduction.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));
  // Barrett reduction through the two halves of poly; the CRC ends in the second 32-bit element,
  // which the return extracts.
  __m128i x2r = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
  x2r = _mm_clmulepi64_si128(x2r, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return ~static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

}  // namespace

// Starts from zlib's initial value. When the CPU has both instructions and at least 64 bytes are
// given, the largest multiple of 16 bytes goes through the folded code and the rest through zlib.
// Example: 1000 bytes fold 992 and leave 8 for zlib's crc32.
uint32_t TZBKDownloadState::Crc32(const char* inData, size_t inSize) {
  uLong crc = crc32(0L, Z_NULL, 0);
#if defined(__x86_64__)
  // Probed once, on the first call; initialisation of a function-local static is thread-safe in
  // C++11.
  static const bool folded = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (folded && inSize >= 64) {
    // Clears the low four bits, so 1000 becomes 992.
    const size_t bulk = inSize & ~size_t{15};
    crc = Crc32Folded(static_cast<uint32_t>(crc), reinterpret_cast<const unsigned char*>(inData), bulk);
    inData += bulk;
    inSize -= bulk;
  }
#endif
  while (inSize > 0) {
    // zlib's crc32 takes a uInt length, so the remainder is fed in pieces of at most 1 GiB.
    const uInt step = static_cast<uInt>(std::min<size_t>(inSize, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(inData), step);
    inData += step;
    inSize -= step;
  }
  return static_cast<uint32_t>(crc);
}

namespace {

// Little-endian, low byte first, whatever the host's byte order; Reader::Get reads the same way.
void PutU32(std::string& ioOut, uint32_t inValue) {
  for (int i = 0; i < 4; ++i) ioOut.push_back(static_cast<char>((inValue >> (8 * i)) & 0xff));
}

void PutU64(std::string& ioOut, uint64_t inValue) {
  for (int i = 0; i < 8; ++i) ioOut.push_back(static_cast<char>((inValue >> (8 * i)) & 0xff));
}

// A 4-byte length followed by the raw bytes, with no terminator.
void PutText(std::string& ioOut, const std::string& inText) {
  PutU32(ioOut, static_cast<uint32_t>(inText.size()));
  ioOut += inText;
}

// Reads the record front to back; any read past the end sets m_bad.
struct Reader {
  const std::string& m_bytes;
  size_t m_at = 0;
  bool m_bad = false;

  // Testing the remaining length by subtraction cannot underflow, because m_at never passes the
  // end. Once m_bad is set, every later read returns 0, so a caller can read all its fields and
  // test m_bad once.
  uint64_t Get(int inBytes) {
    if (m_bad || m_bytes.size() - m_at < static_cast<size_t>(inBytes)) {
      m_bad = true;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < inBytes; ++i)
      value |= static_cast<uint64_t>(static_cast<unsigned char>(m_bytes[m_at + i])) << (8 * i);
    m_at += static_cast<size_t>(inBytes);
    return value;
  }
  // A length over kMaxTextBytes or past the end sets m_bad before any copy is made.
  std::string Text() {
    const uint64_t size = Get(4);
    if (m_bad || size > TZBKDownloadState::kMaxTextBytes || m_bytes.size() - m_at < size) {
      m_bad = true;
      return std::string();
    }
    std::string text = m_bytes.substr(m_at, static_cast<size_t>(size));
    m_at += static_cast<size_t>(size);
    return text;
  }
};

}  // namespace

// The bitmap and CRC vectors are sized only when the geometry passes Valid(). Otherwise they stay
// empty, and BlockBounds, SetComplete and Clear then refuse every index.
TZBKDownloadState::TZBKDownloadState(const std::string& inUrl, uint64_t inTotal, uint64_t inPartSize,
                                     uint32_t inBlockSize, const std::string& inETag,
                                     const std::string& inLastModified)
    : m_url(inUrl),
      m_total(inTotal),
      m_partSize(inPartSize),
      m_blockSize(inBlockSize),
      m_etag(inETag),
      m_lastModified(inLastModified) {
  if (Valid()) {
    const uint64_t count = PartCount() * BlocksPerPart();
    m_complete.assign(static_cast<size_t>(count), 0);
    m_crc.assign(static_cast<size_t>(count), 0);
  }
}

// Zero sizes are refused, which also keeps DivUp from dividing by zero. Each factor is checked
// against kMaxBlocks before the product is taken, so a huge factor is refused even where the
// product would wrap.
bool TZBKDownloadState::Valid() const {
  if (m_partSize == 0 || m_blockSize == 0) return false;
  const uint64_t parts = PartCount();
  const uint64_t perPart = BlocksPerPart();
  return parts <= kMaxBlocks && perPart <= kMaxBlocks && parts * perPart <= kMaxBlocks;
}

// Geometry and URL must match. After that, an ETag on either side decides on its own. Only when
// neither side has one are the Last-Modified values compared, and they must be non-empty, so two
// states with no validator never match.
bool TZBKDownloadState::SameDownload(const TZBKDownloadState& inOther) const {
  if (m_url != inOther.m_url || m_total != inOther.m_total || m_partSize != inOther.m_partSize ||
      m_blockSize != inOther.m_blockSize)
    return false;
  if (!m_etag.empty() || !inOther.m_etag.empty()) return m_etag == inOther.m_etag;
  return !m_lastModified.empty() && m_lastModified == inOther.m_lastModified;
}

// Example: a 10 MB total with 4 MB parts gives 3 parts, the last of them 2 MB; a total of 0 gives
// 0 parts.
uint64_t TZBKDownloadState::PartCount() const { return m_partSize == 0 ? 0 : DivUp(m_total, m_partSize); }

uint64_t TZBKDownloadState::BlocksPerPart() const {
  // A part larger than the file holds only the file's blocks.
  return m_blockSize == 0 ? 0 : DivUp(std::min(m_partSize, m_total), m_blockSize);
}

// The last part holds only what remains: with total 10 and part size 4, part 2 is min(4, 10 - 8) =
// 2 bytes.
uint64_t TZBKDownloadState::PartBytes(uint64_t inPart) const {
  if (inPart >= PartCount()) return 0;
  const uint64_t start = inPart * m_partSize;
  return std::min(m_partSize, m_total - start);
}

// Every part gets BlocksPerPart index slots, so a short last part has unused slots at its end, and
// they are refused here. Example: with total 10, part size 4 and block size 3, perPart is 2. Index
// 4 is offset 8 with length 2. Index 5 falls at byte 3 of a 2-byte part, so it returns false.
bool TZBKDownloadState::BlockBounds(uint64_t inIndex, uint64_t& outStart, uint64_t& outLength) const {
  const uint64_t perPart = BlocksPerPart();
  if (perPart == 0 || inIndex >= m_complete.size()) return false;
  const uint64_t part = inIndex / perPart;
  const uint64_t within = (inIndex % perPart) * m_blockSize;
  const uint64_t partBytes = PartBytes(part);
  if (within >= partBytes) return false;
  outStart = part * m_partSize + within;
  outLength = std::min<uint64_t>(m_blockSize, partBytes - within);
  return true;
}

// The inverse of BlockBounds. The offset must start a block and the length must equal that block's
// full length, so a partial or misaligned write is not recorded.
bool TZBKDownloadState::FindBlock(uint64_t inOffset, uint64_t inLength, uint64_t& outIndex) const {
  if (m_partSize == 0 || m_blockSize == 0 || inLength == 0) return false;
  const uint64_t part = inOffset / m_partSize;
  const uint64_t within = inOffset - part * m_partSize;
  if (within % m_blockSize != 0) return false;
  const uint64_t index = part * BlocksPerPart() + within / m_blockSize;
  uint64_t start = 0, length = 0;
  if (!BlockBounds(index, start, length) || start != inOffset || length != inLength) return false;
  outIndex = index;
  return true;
}

// Flag and CRC are set together; Parse rejects an incomplete block with a nonzero CRC, which is
// why Clear zeroes both.
void TZBKDownloadState::SetComplete(uint64_t inIndex, uint32_t inCrc) {
  if (inIndex >= m_complete.size()) return;
  m_complete[inIndex] = 1;
  m_crc[inIndex] = inCrc;
}

void TZBKDownloadState::Clear(uint64_t inIndex) {
  if (inIndex >= m_complete.size()) return;
  m_complete[inIndex] = 0;
  m_crc[inIndex] = 0;
}

// Counts only the unbroken run of complete blocks from the part's start. With blocks 0 and 1
// complete, 2 not and 3 complete, it returns the bytes of blocks 0 and 1. BlockBounds is tested
// first so that m_complete is only indexed in range.
uint64_t TZBKDownloadState::PartPrefixBytes(uint64_t inPart) const {
  const uint64_t perPart = BlocksPerPart();
  uint64_t bytes = 0;
  for (uint64_t k = 0; k < perPart; ++k) {
    uint64_t start = 0, length = 0;
    const uint64_t index = inPart * perPart + k;
    if (!BlockBounds(index, start, length) || !m_complete[index]) break;
    bytes += length;
  }
  return bytes;
}

// Layout: magic, format u32, total u64, part size u64, block size u32, URL, ETag and Last-Modified
// as texts, count u64. Then a bitmap of (count + 7) / 8 bytes, with block i at bit i % 8 of byte i
// / 8, then count CRCs as u32.
std::string TZBKDownloadState::Serialize() const {
  std::string out(kMagic, sizeof kMagic);
  PutU32(out, kFormat);
  PutU64(out, m_total);
  PutU64(out, m_partSize);
  PutU32(out, m_blockSize);
  PutText(out, m_url);
  PutText(out, m_etag);
  PutText(out, m_lastModified);
  PutU64(out, m_complete.size());
  std::string bits((m_complete.size() + 7) / 8, '\0');
  for (size_t i = 0; i < m_complete.size(); ++i)
    if (m_complete[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
  out += bits;
  for (uint32_t crc : m_crc) PutU32(out, crc);
  // The trailer covers everything before it, the magic included; Parse recomputes it over all but
  // the last 4 bytes.
  PutU32(out, Crc32(out.data(), out.size()));
  return out;
}

bool TZBKDownloadState::Parse(const std::string& inBytes, TZBKDownloadState& outState) {
  // The magic plus at least 8 more bytes, for the format and the trailer, must be there before any
  // field is read.
  if (inBytes.size() < sizeof kMagic + 8 || std::memcmp(inBytes.data(), kMagic, sizeof kMagic) != 0)
    return false;
  const size_t body = inBytes.size() - 4;
  Reader tail{inBytes, body};
  // The trailer is checked before any field is used; a record cut short or altered anywhere fails
  // here.
  if (static_cast<uint32_t>(tail.Get(4)) != Crc32(inBytes.data(), body)) return false;
  Reader in{inBytes, sizeof kMagic};
  if (in.Get(4) != kFormat) return false;
  // Fields go into a local state and reach outState only at the end, so a rejected record leaves
  // outState as it was.
  TZBKDownloadState state;
  state.m_total = in.Get(8);
  state.m_partSize = in.Get(8);
  state.m_blockSize = static_cast<uint32_t>(in.Get(4));
  state.m_url = in.Text();
  state.m_etag = in.Text();
  state.m_lastModified = in.Text();
  const uint64_t count = in.Get(8);
  // The count must equal what the geometry implies, so the vectors cover exactly the index space
  // of BlockBounds; Valid() has already capped it.
  if (in.m_bad || !state.Valid() || count != state.PartCount() * state.BlocksPerPart()) return false;
  const uint64_t bitBytes = (count + 7) / 8;
  // Exactly the bitmap and the CRCs must lie between here and the trailer, with no bytes missing
  // or left over.
  if (body - in.m_at != bitBytes + count * 4) return false;
  state.m_complete.assign(static_cast<size_t>(count), 0);
  state.m_crc.assign(static_cast<size_t>(count), 0);
  for (uint64_t i = 0; i < count; ++i)
    state.m_complete[i] = (static_cast<unsigned char>(inBytes[in.m_at + i / 8]) >> (i % 8)) & 1;
  in.m_at += static_cast<size_t>(bitBytes);
  for (uint64_t i = 0; i < count; ++i) state.m_crc[i] = static_cast<uint32_t>(in.Get(4));
  // An incomplete block carries no checksum; one that does was not written by Serialize.
  for (uint64_t i = 0; i < count; ++i)
    if (!state.m_complete[i] && state.m_crc[i] != 0) return false;
  // A bit past a part's end names no bytes.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t start = 0, length = 0;
    if (state.m_complete[i] && !state.BlockBounds(i, start, length)) return false;
  }
  outState = std::move(state);
  return true;
}
