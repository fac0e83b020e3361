/*
 * Reads a package's zip records from an IPkgFSFile: the end of central directory record, the
 * optional ZIP64 locator and end record, the central directory headers, and local headers when
 * they are asked for. ZpCentralDir is used in the order ReadEnd, ReadZip64End, ReadEntries.
 * ReadEnd fills the 32-bit totals and m_fileSize. ReadZip64End replaces those totals only when one
 * of them holds its all-ones marker. ReadEntries seeks to the directory offset and reads headers
 * until the directory size is used up. Each ZpCentralDirEntry keeps its raw 46 bytes and reads
 * fields from them by offset, with sizes and offset overridden from a ZIP64 extra block.
 */
#include "zip/ZpCentralDir.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "PkgPropertyMgr.h"
#include "ZpByteReader.h"
#include "pkg/PkgException.h"

namespace pkg {
namespace zip {

namespace {

// The largest offset that survives the cast to the signed int64_t that Seek takes; offsets from
// the archive above it are refused before any seek.
constexpr uint64_t kMaxSeek = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// Bytes read per step of the backward end-record search; ReadEnd holds this buffer on the stack.
constexpr std::size_t kSearchWindow = 4096;
// Caps the reservation made before any header is read at 1,048,576 entries, whatever count the
// archive claims.
constexpr uint64_t kMaxReservedEntries = 1u << 20;
constexpr uint16_t kZpitBlockId = 0x2705;
// Extra-field id of the ZIP64 extended information block.
constexpr uint16_t kZip64BlockId = 0x0001;

[[noreturn]] void ThrowIO(int inCode) { throw PackageIOException(inCode); }

// A zero length returns an empty string without touching the file; otherwise exactly inLength
// bytes are read, or inShortCode is thrown.
std::string ReadText(IPkgFSFile& inFile, std::size_t inLength, int inShortCode) {
  std::string text(inLength, '\0');
  if (inLength != 0 && !ZpReadFully(inFile, &text[0], inLength)) {
    ThrowIO(inShortCode);
  }
  return text;
}

}  // namespace

// Read may return fewer bytes than asked, so the loop asks again for the rest at the advanced
// pointer; a 0 return is taken as the end of the file. With inCount 0 it reads nothing and returns
// true.
bool ZpReadFully(IPkgFSFile& inFile, void* outBuffer, std::size_t inCount) {
  auto* out = static_cast<uint8_t*>(outBuffer);
  std::size_t done = 0;
  while (done < inCount) {
    const std::size_t got = inFile.Read(out + done, inCount - done);
    if (got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

bool IsPackageFile(IPkgFSFile& inFile) {
  uint8_t sig[4];
  if (!ZpReadFully(inFile, sig, sizeof(sig))) {
    return false;
  }
  // The split-archive marker is checked before the signature comparison, so such a file fails with
  // its own code instead of just being reported as not a package.
  if (sig[0] == 'P' && sig[1] == 'K' && sig[2] == 0x07 && sig[3] == 0x08) {
    throw PackageException(kPkgErrSplitZip);
  }
  return ZpByteReader::U32At(sig, sizeof(sig), 0) == kZpLocalHeaderSig;
}

// ---- local header

void ZpLocalFileEntry::Read(IPkgFSFile& inFile) {
  // A short fixed part reports kPkgErrReadCDH, the same code a short central header gets.
  if (!ZpReadFully(inFile, m_header, sizeof(m_header))) {
    ThrowIO(kPkgErrReadCDH);
  }
  if (ZpByteReader::U32At(m_header, sizeof(m_header), 0) != kZpLocalHeaderSig) {
    ThrowIO(kPkgErrBadLFHSignature);
  }
  // The name follows the 30 fixed bytes and the extra field follows the name, so they are read in
  // this order; their lengths sit at header offsets 26 and 28.
  m_name = ReadText(inFile, GetNameLength(), kPkgErrReadFileName);
  const std::size_t extraLength = GetExtraLength();
  try {
    // Allocation failure is reported as kPkgErrOutOfMemory instead of escaping as std::bad_alloc.
    m_extra.assign(extraLength, 0);
  } catch (const std::bad_alloc&) {
    throw PackageException(kPkgErrOutOfMemory);
  }
  if (extraLength != 0 && !ZpReadFully(inFile, m_extra.data(), extraLength)) {
    ThrowIO(kPkgErrReadExtraField);
  }
}

uint16_t ZpLocalFileEntry::GetMethod() const { return ZpByteReader::U16At(m_header, sizeof(m_header), 8); }
uint16_t ZpLocalFileEntry::GetNameLength() const {
  return ZpByteReader::U16At(m_header, sizeof(m_header), 26);
}
uint16_t ZpLocalFileEntry::GetExtraLength() const {
  return ZpByteReader::U16At(m_header, sizeof(m_header), 28);
}

// ---- central directory header

void ZpCentralDirEntry::Read(IPkgFSFile& inFile) {
  if (!ZpReadFully(inFile, m_header, sizeof(m_header))) {
    ThrowIO(kPkgErrReadCDH);
  }
  const std::size_t size = sizeof(m_header);
  if (ZpByteReader::U32At(m_header, size, 0) != kZpCentralHeaderSig) {
    ThrowIO(kPkgErrBadCDHSignature);
  }
  // Name, extra field and comment follow the 46 fixed bytes in this order, with lengths at offsets
  // 28, 30 and 32. Reading them in file order leaves the position at the next header.
  m_name = ReadText(inFile, ZpByteReader::U16At(m_header, size, 28), kPkgErrReadFileName);
  const std::size_t extraLength = ZpByteReader::U16At(m_header, size, 30);
  m_extra.assign(extraLength, 0);
  if (extraLength != 0 && !ZpReadFully(inFile, m_extra.data(), extraLength)) {
    ThrowIO(kPkgErrReadExtraField);
  }
  m_comment = ReadText(inFile, ZpByteReader::U16At(m_header, size, 32), kPkgErrReadComment);

  // The 32-bit values at offsets 24, 20 and 42 go in first. ParseExtra overwrites only those whose
  // field is all-ones, so an entry without a ZIP64 block keeps them.
  m_uncompressedSize = ZpByteReader::U32At(m_header, size, 24);
  m_compressedSize = ZpByteReader::U32At(m_header, size, 20);
  m_localHeaderOffset = ZpByteReader::U32At(m_header, size, 42);
  ParseExtra();
}

void ZpCentralDirEntry::ParseExtra() {
  const std::size_t size = sizeof(m_header);
  // A ZIP64 block holds only the values whose 32-bit field is all-ones, in the order uncompressed,
  // compressed, offset. For example, when only the compressed field is all-ones, the block's first
  // 8 bytes are the compressed size.
  const bool wantUncompressed = ZpByteReader::U32At(m_header, size, 24) == 0xFFFFFFFFu;
  const bool wantCompressed = ZpByteReader::U32At(m_header, size, 20) == 0xFFFFFFFFu;
  const bool wantOffset = ZpByteReader::U32At(m_header, size, 42) == 0xFFFFFFFFu;

  ZpByteReader blocks(m_extra.data(), m_extra.size());
  while (blocks.Has(4)) {
    const uint16_t id = blocks.U16();
    const uint16_t dataSize = blocks.U16();
    // Only the part of the block that lies inside the extra field is looked at.
    ZpByteReader data(blocks.Here(), std::min<std::size_t>(dataSize, blocks.Remaining()));
    if (id == kZip64BlockId) {
      // A block too short for a wanted value leaves that value at its all-ones 32-bit reading.
      if (wantUncompressed && data.Has(8)) {
        m_uncompressedSize = data.U64();
      }
      if (wantCompressed && data.Has(8)) {
        m_compressedSize = data.U64();
      }
      if (wantOffset && data.Has(8)) {
        m_localHeaderOffset = data.U64();
      }
    } else if (id == kZpitBlockId && data.Has(12) && std::memcmp(data.Here(), "ZPIT", 4) == 0) {
      // Keeps an offset into m_extra, which GetTypeCreatorBytes adds to m_extra.data(). Has(12)
      // ensures the 4 tag bytes and all 8 type/creator bytes lie inside the field. A later ZPIT
      // block overwrites an earlier one.
      m_typeCreator = static_cast<std::size_t>(data.Here() + 4 - m_extra.data());
    }
    // A block whose declared size runs past the field ends the walk; trailing bytes fewer than 4
    // are also ignored, by the Has(4) test.
    if (!blocks.Has(dataSize)) {
      break;
    }
    blocks.Skip(dataSize);
  }
}

ZpLocalFileEntryPtr ZpCentralDirEntry::ReadLocalHeader(IPkgFSFile& inFile) const {
  if (inFile.IsSeekable()) {
    // When the file cannot seek, the header is read wherever the file stands, so the caller must
    // already have positioned it at this entry.
    if (m_localHeaderOffset > kMaxSeek) {
      ThrowIO(kPkgErrReadCDH);
    }
    inFile.Seek(static_cast<int64_t>(m_localHeaderOffset), kPkgSeekBegin);
  }
  ZpLocalFileEntryPtr local(new ZpLocalFileEntry());
  local->Read(inFile);
  return local;
}

uint16_t ZpCentralDirEntry::GetMethod() const { return ZpByteReader::U16At(m_header, sizeof(m_header), 10); }
uint16_t ZpCentralDirEntry::GetFlags() const { return ZpByteReader::U16At(m_header, sizeof(m_header), 8); }
uint32_t ZpCentralDirEntry::GetExternalAttributes() const {
  return ZpByteReader::U32At(m_header, sizeof(m_header), 38);
}
uint32_t ZpCentralDirEntry::GetCRC() const { return ZpByteReader::U32At(m_header, sizeof(m_header), 16); }

// ---- central directory

namespace {
void PutU32(uint8_t* outBytes, uint32_t inValue) {
  for (int i = 0; i < 4; ++i) {
    outBytes[i] = static_cast<uint8_t>(inValue >> (8 * i));
  }
}
}  // namespace

ZpCentralDir::ZpCentralDir() {
  // PutU32 writes each signature low byte first into its zeroed record buffer, the byte order
  // U32At reads back.
  PutU32(m_end, kZpEndSig);
  PutU32(m_zip64Locator, kZpZip64LocatorSig);
  PutU32(m_zip64End, kZpZip64EndSig);
  m_entries.reserve(10);
}

void ZpCentralDir::ReadEnd(IPkgFSFile& inFile, PkgPropertyMgr* inProperties) {
  if (!inFile.IsSeekable()) {
    ThrowIO(kPkgErrReadECD);
  }
  // Seeking to the end and calling Tell yields the file size; anything shorter than 22 bytes
  // cannot hold an end record.
  inFile.Seek(0, kPkgSeekEnd);
  const int64_t fileSize = inFile.Tell();
  if (fileSize < static_cast<int64_t>(kZpEndSize)) {
    ThrowIO(kPkgErrReadECD);
  }
  m_fileSize = static_cast<uint64_t>(fileSize);

  // The common case comes first: with no archive comment, the end record is the last 22 bytes of
  // the file.
  uint64_t position = m_fileSize - kZpEndSize;
  inFile.Seek(static_cast<int64_t>(position), kPkgSeekBegin);
  if (!ZpReadFully(inFile, m_end, kZpEndSize)) {
    ThrowIO(kPkgErrReadECD);
  }
  if (ZpByteReader::U32At(m_end, kZpEndSize, 0) != kZpEndSig) {
    uint8_t window[kSearchWindow];
    bool found = false;
    while (!found) {
      // Example: with a file size of 5000, position starts at 4978, width is 4096, position
      // becomes 885, and the window covers bytes 885 to 4980. Candidate starts run from 885 to
      // 4977, just below the start already checked.
      const std::size_t width = static_cast<std::size_t>(std::min<uint64_t>(position, kSearchWindow));
      if (width < 4) {
        throw PackageException(kPkgErrFindECD);
      }
      // Consecutive windows overlap by 3 bytes so that a signature across their border is found.
      position -= width - 3;
      inFile.Seek(static_cast<int64_t>(position), kPkgSeekBegin);
      if (!ZpReadFully(inFile, window, width)) {
        ThrowIO(kPkgErrReadECD);
      }
      // Scans from the window's last full candidate (width - 4) down to 0, so the signature
      // nearest the end of the file is taken first.
      for (std::size_t i = width - 4 + 1; i-- > 0;) {
        if (ZpByteReader::U32At(window, width, i) != kZpEndSig) {
          continue;
        }
        const std::size_t inWindow = std::min<std::size_t>(width - i, kZpEndSize);
        std::memcpy(m_end, window + i, inWindow);
        // The file stands right after the window: the rest of the record follows there.
        if (inWindow < kZpEndSize && !ZpReadFully(inFile, m_end + inWindow, kZpEndSize - inWindow)) {
          ThrowIO(kPkgErrReadECD);
        }
        const uint16_t commentLength = ZpByteReader::U16At(m_end, kZpEndSize, 20);
        if (commentLength != 0) {
          // The comment follows the 22-byte record, so a seek is needed: the read position lies
          // after the window or after the record's tail.
          inFile.Seek(static_cast<int64_t>(position + i + kZpEndSize), kPkgSeekBegin);
          m_comment = ReadText(inFile, commentLength, kPkgErrReadComment);
          if (inProperties != nullptr) {
            inProperties->SetRecordProperty("/", PkgPropertyMgr::kKeyComment, m_comment, 0);
          }
        }
        found = true;
        break;
      }
    }
  }
  // Offsets 10, 12 and 16 hold the total entry count, directory size and directory offset.
  // Widening them to 64 bits lets ReadZip64End replace them.
  m_entryCount = ZpByteReader::U16At(m_end, kZpEndSize, 10);
  m_size = ZpByteReader::U32At(m_end, kZpEndSize, 12);
  m_offset = ZpByteReader::U32At(m_end, kZpEndSize, 16);
}

void ZpCentralDir::ReadZip64End(IPkgFSFile& inFile) {
  // A single marker is enough to need the ZIP64 records; otherwise the 32-bit totals stand and
  // m_zip64 stays false.
  if (m_entryCount != 0xFFFF && m_size != 0xFFFFFFFFu && m_offset != 0xFFFFFFFFu) {
    return;
  }
  if (!inFile.IsSeekable()) {
    ThrowIO(kPkgErrReadZip64ECDL);
  }
  // The locator directly precedes the end record and its comment.
  const uint64_t back = ZpByteReader::U16At(m_end, kZpEndSize, 20) + kZpEndSize + kZpZip64LocatorSize;
  if (m_fileSize < back) {
    ThrowIO(kPkgErrReadZip64ECDL);
  }
  inFile.Seek(static_cast<int64_t>(m_fileSize - back), kPkgSeekBegin);
  if (!ZpReadFully(inFile, m_zip64Locator, kZpZip64LocatorSize)) {
    ThrowIO(kPkgErrReadZip64ECDL);
  }
  if (ZpByteReader::U32At(m_zip64Locator, kZpZip64LocatorSize, 0) != kZpZip64LocatorSig) {
    ThrowIO(kPkgErrBadZip64ECDLSignature);
  }
  // Offset 8 of the locator holds the ZIP64 end record's position; it is bounds-checked like every
  // other seek target.
  const uint64_t endOffset = ZpByteReader::U64At(m_zip64Locator, kZpZip64LocatorSize, 8);
  if (endOffset > kMaxSeek) {
    ThrowIO(kPkgErrReadZip64ECD);
  }
  inFile.Seek(static_cast<int64_t>(endOffset), kPkgSeekBegin);
  if (!ZpReadFully(inFile, m_zip64End, kZpZip64EndSize)) {
    ThrowIO(kPkgErrReadZip64ECD);
  }
  if (ZpByteReader::U32At(m_zip64End, kZpZip64EndSize, 0) != kZpZip64EndSig) {
    ThrowIO(kPkgErrBadZip64ECDSignature);
  }
  m_zip64 = true;
  // Offsets 32, 40 and 48 hold the total entries, directory size and directory offset. All three
  // are replaced, including those whose 32-bit fields were not markers.
  m_entryCount = ZpByteReader::U64At(m_zip64End, kZpZip64EndSize, 32);
  m_size = ZpByteReader::U64At(m_zip64End, kZpZip64EndSize, 40);
  m_offset = ZpByteReader::U64At(m_zip64End, kZpZip64EndSize, 48);
}

void ZpCentralDir::ReadEntries(IPkgFSFile& inFile) {
  if (m_entryCount > 0xFFFFFFFFu || m_entryCount > kZpMaxEntries) {
    ThrowIO(kPkgErrTooManyEntries);
  }
  // The count comes from the archive: reserve no more than the directory's bytes could hold
  // (each header takes at least 46), and no more than a bounded amount up front; a longer list
  // grows as headers are actually read.
  uint64_t room = std::min<uint64_t>(m_entryCount + 10, kZpMaxEntries);
  // Example: a claimed count of 1,000,000 with a 460-byte directory reserves min(1,000,010, 460 /
  // 46 + 10) = 20 slots.
  room = std::min<uint64_t>(room, m_size / kZpCentralHeaderSize + 10);
  room = std::min<uint64_t>(room, kMaxReservedEntries);
  m_entries.clear();
  m_entries.reserve(static_cast<std::size_t>(room));

  // The directory is walked to its real end, the end its offset and size give, and the headers
  // found are checked against the count, so that no entry is silently left out.
  if (m_offset > kMaxSeek || m_size > kMaxSeek - m_offset ||
      (m_fileSize != 0 && m_offset + m_size > m_fileSize)) {
    ThrowIO(kPkgErrReadCDH);
  }
  if (inFile.IsSeekable()) {
    inFile.Seek(static_cast<int64_t>(m_offset), kPkgSeekBegin);
  }
  uint64_t walked = 0;
  while (walked < m_size) {
    // Fewer than 46 bytes left cannot hold another fixed header.
    if (m_size - walked < kZpCentralHeaderSize) {
      ThrowIO(kPkgErrReadCDH);
    }
    if (m_entries.size() >= kZpMaxEntries) {
      ThrowIO(kPkgErrTooManyEntries);
    }
    ZpCentralDirEntryPtr entry(new ZpCentralDirEntry());
    entry->Read(inFile);
    // GetRecordSize counts exactly the bytes Read consumed, so walked tracks the read position
    // relative to m_offset.
    walked += entry->GetRecordSize();
    if (walked > m_size) {
      ThrowIO(kPkgErrReadCDH);  // the last header runs past the directory's end
    }
    m_entries.push_back(entry);
  }
  const uint64_t found = m_entries.size();
  if (found != m_entryCount) {
    // Writers without ZIP64 records store the count modulo 65,536; other readers take the real
    // number then, and so does this one. Any other difference fails the package: a count above
    // the headers found is what a header missing from the directory looks like (code 3), a
    // count below them an entry that would be left out (code 9).
    const bool wrapped = !m_zip64 && found > 0xFFFF && (found & 0xFFFF) == m_entryCount;
    if (!wrapped) {
      ThrowIO(found < m_entryCount ? kPkgErrBadCDHSignature : kPkgErrTooManyEntries);
    }
    m_entryCount = found;
  }
}

// A linear scan with exact comparison; with duplicate names, the first stored entry wins.
ZpCentralDirEntryPtr ZpCentralDir::FindEntry(const std::string& inName) const {
  for (const auto& entry : m_entries) {
    if (entry->GetName() == inName) {
      return entry;
    }
  }
  return ZpCentralDirEntryPtr();
}

}  // namespace zip
}  // namespace pkg
