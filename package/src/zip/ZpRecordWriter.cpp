/*
 * Encodes zip records as little-endian byte vectors built from a ZpEntryRecord: local headers,
 * data descriptors, central headers and the end records. Each encoder appends through ByteSink.
 * ZIP64 forms are chosen whenever a size or offset reaches 0xFFFFFFFF, or an entry count reaches
 * 0xFFFF, matching the markers ZpCentralDir looks for. Helpers produce the current DOS time, parse
 * hex text into DOS fields or type/creator bytes, build the ZPIT extra block and strip blocks of a
 * given id from an extra field.
 */
#include "zip/ZpRecordWriter.h"

#include <algorithm>
#include <ctime>

#include "XPkgFile.h"
#include "zip/ZpCentralDir.h"

namespace pkg {
namespace zip {

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;
// The "version needed" values: 20 for plain entries, 45 for entries that use ZIP64.
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;

// Appends to a borrowed vector, which must outlive the sink.
class ByteSink {
 public:
  explicit ByteSink(std::vector<uint8_t>& ioBytes) : m_bytes(ioBytes) {}
  void U16(uint16_t inValue) { Little(inValue, 2); }
  void U32(uint32_t inValue) { Little(inValue, 4); }
  void U64(uint64_t inValue) { Little(inValue, 8); }
  void Bytes(const void* inData, std::size_t inCount) {
    const auto* data = static_cast<const uint8_t*>(inData);
    m_bytes.insert(m_bytes.end(), data, data + inCount);
  }

 private:
  // Low byte first: with inWidth 2, the value 0x1234 is appended as 0x34 then 0x12.
  void Little(uint64_t inValue, int inWidth) {
    for (int i = 0; i < inWidth; ++i) {
      m_bytes.push_back(static_cast<uint8_t>(inValue >> (8 * i)));
    }
  }
  std::vector<uint8_t>& m_bytes;
};

// Uses >= rather than >, because an all-ones field is read as "see the ZIP64 block"; a real value
// of exactly 0xFFFFFFFF must therefore go there too.
bool Over32(uint64_t inValue) { return inValue >= kMax32; }

uint32_t Field32(uint64_t inValue) { return Over32(inValue) ? kMax32 : static_cast<uint32_t>(inValue); }

uint16_t VersionOf(const ZpEntryRecord& inRecord) { return inRecord.NeedsZip64() ? kVersion45 : kVersion20; }

}  // namespace

bool ZpEntryRecord::NeedsZip64() const {
  // The offset counts as well, so an entry lying past 4 GiB gets version 45 and a local ZIP64
  // block even when its sizes are small.
  return Over32(compressedSize) || Over32(uncompressedSize) || Over32(localHeaderOffset);
}

// With inDescriptor, CRC and sizes are written as zeros and flagged, leaving
// ZpEncodeDataDescriptor to carry them after the data.
std::vector<uint8_t> ZpEncodeLocalHeader(const ZpEntryRecord& inRecord, bool inDescriptor, bool inReserve) {
  const bool zip64 = inRecord.NeedsZip64();
  std::vector<uint8_t> extra;
  ByteSink extraSink(extra);
  if (zip64) {
    // The local ZIP64 block always holds both sizes (APPNOTE 4.5.3).
    extraSink.U16(kZpZip64BlockId);
    extraSink.U16(16);
    extraSink.U64(inDescriptor ? 0 : inRecord.uncompressedSize);
    extraSink.U64(inDescriptor ? 0 : inRecord.compressedSize);
  } else if (inReserve) {
    // Without ZIP64, inReserve adds a placeholder the same length as the ZIP64 block: 4 id and
    // size bytes plus 16 zero bytes.
    extraSink.U16(kZpReserveBlockId);
    extraSink.U16(16);
    extraSink.U64(0);
    extraSink.U64(0);
  }
  extraSink.Bytes(inRecord.otherExtra.data(), inRecord.otherExtra.size());

  std::vector<uint8_t> bytes;
  bytes.reserve(kZpLocalHeaderSize + inRecord.name.size() + extra.size());
  ByteSink sink(bytes);
  sink.U32(kZpLocalHeaderSig);
  sink.U16(VersionOf(inRecord));
  // The descriptor bit is forced on or off from inDescriptor, whatever inRecord.flags holds.
  sink.U16(static_cast<uint16_t>(inDescriptor ? (inRecord.flags | kZpGeneralDescriptor)
                                              : (inRecord.flags & ~kZpGeneralDescriptor)));
  sink.U16(inRecord.method);
  sink.U16(inRecord.dosTime);
  sink.U16(inRecord.dosDate);
  sink.U32(inDescriptor ? 0 : inRecord.crc);
  // Under ZIP64 both size fields are all-ones even when a descriptor follows, since the real sizes
  // live in the extra block.
  if (zip64) {
    sink.U32(kMax32);
    sink.U32(kMax32);
  } else {
    sink.U32(inDescriptor ? 0 : static_cast<uint32_t>(inRecord.compressedSize));
    sink.U32(inDescriptor ? 0 : static_cast<uint32_t>(inRecord.uncompressedSize));
  }
  sink.U16(static_cast<uint16_t>(inRecord.name.size()));
  sink.U16(static_cast<uint16_t>(extra.size()));
  sink.Bytes(inRecord.name.data(), inRecord.name.size());
  sink.Bytes(extra.data(), extra.size());
  return bytes;
}

// Produces 16 bytes, or 24 when NeedsZip64 holds; the 8-byte sizes then match the local header's
// ZIP64 block.
std::vector<uint8_t> ZpEncodeDataDescriptor(const ZpEntryRecord& inRecord) {
  std::vector<uint8_t> bytes;
  ByteSink sink(bytes);
  sink.U32(kZpDataDescriptorSig);
  sink.U32(inRecord.crc);
  if (inRecord.NeedsZip64()) {
    sink.U64(inRecord.compressedSize);
    sink.U64(inRecord.uncompressedSize);
  } else {
    sink.U32(static_cast<uint32_t>(inRecord.compressedSize));
    sink.U32(static_cast<uint32_t>(inRecord.uncompressedSize));
  }
  return bytes;
}

std::vector<uint8_t> ZpEncodeCentralHeader(const ZpEntryRecord& inRecord, bool inDescriptor) {
  std::vector<uint8_t> extra;
  ByteSink extraSink(extra);
  // Only the values whose 32-bit fields overflow, in the APPNOTE's order.
  std::vector<uint64_t> wide;
  // Example: a compressed size of 5 GiB with small other values gives an 8-byte block holding only
  // that size, and only its 32-bit field becomes all-ones.
  if (Over32(inRecord.uncompressedSize)) {
    wide.push_back(inRecord.uncompressedSize);
  }
  if (Over32(inRecord.compressedSize)) {
    wide.push_back(inRecord.compressedSize);
  }
  if (Over32(inRecord.localHeaderOffset)) {
    wide.push_back(inRecord.localHeaderOffset);
  }
  if (!wide.empty()) {
    extraSink.U16(kZpZip64BlockId);
    extraSink.U16(static_cast<uint16_t>(wide.size() * 8));
    for (uint64_t value : wide) {
      extraSink.U64(value);
    }
  }
  extraSink.Bytes(inRecord.otherExtra.data(), inRecord.otherExtra.size());
  // The comment is cut to 65,535 bytes because its length field is 16 bits wide.
  const std::size_t commentLength = inRecord.comment.size() > kMax16 ? kMax16 : inRecord.comment.size();

  std::vector<uint8_t> bytes;
  bytes.reserve(kZpCentralHeaderSize + inRecord.name.size() + extra.size() + commentLength);
  ByteSink sink(bytes);
  const uint16_t version = VersionOf(inRecord);
  sink.U32(kZpCentralHeaderSig);
  // High byte madeByHost, low byte version; GetMadeByHost reads the high byte back at header
  // offset 5.
  sink.U16(static_cast<uint16_t>((inRecord.madeByHost << 8) | version));
  sink.U16(version);
  sink.U16(static_cast<uint16_t>(inDescriptor ? (inRecord.flags | kZpGeneralDescriptor)
                                              : (inRecord.flags & ~kZpGeneralDescriptor)));
  sink.U16(inRecord.method);
  sink.U16(inRecord.dosTime);
  sink.U16(inRecord.dosDate);
  sink.U32(inRecord.crc);
  sink.U32(Field32(inRecord.compressedSize));
  sink.U32(Field32(inRecord.uncompressedSize));
  sink.U16(static_cast<uint16_t>(inRecord.name.size()));
  sink.U16(static_cast<uint16_t>(extra.size()));
  sink.U16(static_cast<uint16_t>(commentLength));
  // Disk number start is 0; the end records below also declare a single disk.
  sink.U16(0);
  sink.U16(inRecord.internalAttributes);
  sink.U32(inRecord.externalAttributes);
  sink.U32(Field32(inRecord.localHeaderOffset));
  sink.Bytes(inRecord.name.data(), inRecord.name.size());
  sink.Bytes(extra.data(), extra.size());
  sink.Bytes(inRecord.comment.data(), commentLength);
  return bytes;
}

std::vector<uint8_t> ZpEncodeEnd(uint64_t inCount, uint64_t inSize, uint64_t inOffset,
                                 const std::string& inComment) {
  std::vector<uint8_t> bytes;
  ByteSink sink(bytes);
  // The count threshold is >= 0xFFFF because 0xFFFF is the value ReadZip64End takes as a marker.
  const bool zip64 = inCount >= kMax16 || Over32(inSize) || Over32(inOffset);
  if (zip64) {
    // The ZIP64 end record is emitted directly after the central directory, so its offset is the
    // directory's offset plus its size.
    const uint64_t recordOffset = inOffset + inSize;
    sink.U32(kZpZip64EndSig);
    sink.U64(kZpZip64EndSize - 12);  // the record's size without its first 12 bytes
    sink.U16(kVersion45);
    sink.U16(kVersion45);
    sink.U32(0);
    sink.U32(0);
    sink.U64(inCount);
    sink.U64(inCount);
    sink.U64(inSize);
    sink.U64(inOffset);
    // The locator comes right after the ZIP64 end record and right before the classic record;
    // ReadZip64End expects it exactly comment + 22 + 20 bytes before the end of the file.
    sink.U32(kZpZip64LocatorSig);
    sink.U32(0);
    sink.U64(recordOffset);
    sink.U32(1);
  }
  const std::size_t commentLength = inComment.size() > kMax16 ? kMax16 : inComment.size();
  // Example: 70,000 entries store 0xFFFF in both 16-bit count fields; the real count is in the
  // ZIP64 record.
  const uint16_t count16 = inCount >= kMax16 ? kMax16 : static_cast<uint16_t>(inCount);
  sink.U32(kZpEndSig);
  sink.U16(0);
  sink.U16(0);
  sink.U16(count16);
  sink.U16(count16);
  sink.U32(Field32(inSize));
  sink.U32(Field32(inOffset));
  sink.U16(static_cast<uint16_t>(commentLength));
  sink.Bytes(inComment.data(), commentLength);
  return bytes;
}

void ZpDosTimeNow(uint16_t& outTime, uint16_t& outDate) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_year counts from 1900, so a value below 80 cannot be expressed in the DOS format, which
  // starts in 1980.
  if (!XPkgLocalTime(now, local) || local.tm_year < 80) {
    outTime = 0;
    outDate = static_cast<uint16_t>((1 << 5) | 1);  // 1980-01-01
    return;
  }
  // Seconds are halved for the 5-bit field. Example: 14:30:45 packs as (14 << 11) | (30 << 5) | 22
  // = 29654.
  outTime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  outDate = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

bool ZpBytesFromText(const std::string& inText, uint8_t* outBytes, std::size_t inCount) {
  // Needs exactly two hex digits per byte, in either case; a wrong length or any other character
  // returns false.
  if (inText.size() != 2 * inCount) {
    return false;
  }
  std::vector<uint8_t> bytes(inCount, 0);
  for (std::size_t i = 0; i < inText.size(); ++i) {
    const char c = inText[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    // Each pair fills its byte high nibble first: "0A1b" yields 0x0A, 0x1B.
    bytes[i / 2] = static_cast<uint8_t>((bytes[i / 2] << 4) | digit);
  }
  // outBytes is written only after every digit has parsed, so a failure leaves it untouched.
  std::copy(bytes.begin(), bytes.end(), outBytes);
  return true;
}

bool ZpDosFieldFromText(const std::string& inText, uint16_t& outValue) {
  uint8_t bytes[2] = {0, 0};
  if (!ZpBytesFromText(inText, bytes, 2)) {
    return false;
  }
  // The first byte is the low one, the order in which the two stored bytes appear: "3412" gives
  // 0x1234.
  outValue = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// Builds a 16-byte block: id, size 12, the "ZPIT" tag and 8 bytes, which is the shape ParseExtra
// accepts.
std::vector<uint8_t> ZpEncodeTypeCreator(const uint8_t (&inTypeCreator)[8]) {
  std::vector<uint8_t> bytes;
  ByteSink sink(bytes);
  sink.U16(kZpTypeCreatorBlockId);
  sink.U16(12);
  sink.Bytes("ZPIT", 4);
  sink.Bytes(inTypeCreator, sizeof(inTypeCreator));
  return bytes;
}

// Keeps every block whose id differs from inId, in their original order. The walk stops at the
// first block that runs past the field, and trailing bytes fewer than 4 are dropped.
std::vector<uint8_t> ZpExtraWithout(const std::vector<uint8_t>& inExtra, uint16_t inId) {
  std::vector<uint8_t> kept;
  std::size_t pos = 0;
  while (pos + 4 <= inExtra.size()) {
    const uint16_t id = static_cast<uint16_t>(inExtra[pos] | (inExtra[pos + 1] << 8));
    const std::size_t size = static_cast<std::size_t>(inExtra[pos + 2] | (inExtra[pos + 3] << 8));
    if (pos + 4 + size > inExtra.size()) {
      break;  // a block that runs past the field is dropped, as the reader ignores it
    }
    if (id != inId) {
      kept.insert(kept.end(), inExtra.begin() + static_cast<std::ptrdiff_t>(pos),
                  inExtra.begin() + static_cast<std::ptrdiff_t>(pos + 4 + size));
    }
    pos += 4 + size;
  }
  return kept;
}

}  // namespace zip
}  // namespace pkg
