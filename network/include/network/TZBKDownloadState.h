// TZBKDownloadState: the state record of a resumable download, kept beside its working file.
//
// The record says which download the working file belongs to (the URL, the total size, the
// server's version of the file: its ETag, else its Last-Modified date) and which of its blocks
// are complete, each with the CRC-32 of its bytes, computed from the bytes as they were written.
// A later run for the same target keeps a block only when the record says it is complete and its
// bytes read back from the working file still have that CRC, so the record never has to wait for
// the disk.
//
// Blocks follow the download's parts: part p covers bytes p * partSize .. (p + 1) * partSize - 1,
// and is cut, from its start, into blocks of blockSize bytes (its last block shorter). These are the
// blocks a region writer writes (TZBKRegionWriter), so a block is complete once its one write has
// returned. Block p * BlocksPerPart() + k is block k of part p; an index past a part's end names no
// bytes.
//
// The record's bytes (all numbers little-endian):
//   "TZDLSTAT"  magic, 8 bytes
//   u32         format (kFormat); a record of a newer format is not read
//   u64         total size          u64  part size        u32  block size
//   u32 + bytes URL                 u32 + bytes ETag      u32 + bytes Last-Modified
//   u64         block count (must be the count the sizes above make)
//   bytes       one bit per block (bit i % 8 of byte i / 8), set when the block is complete
//   u32 * count the CRC-32 of each block (0 for an incomplete one)
//   u32         CRC-32 of every byte before it
// Parse refuses anything else: a wrong magic, format, length or checksum, text longer than
// kMaxTextBytes, or a layout of more than kMaxBlocks blocks.
//
// Not thread-safe: the owner (TZBKDownloadFile) guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TZBKDownloadState {
 public:
  static const uint32_t kFormat = 1;
  static const size_t kMaxTextBytes = 16384;
  static const uint64_t kMaxBlocks = uint64_t{1} << 22;

  TZBKDownloadState() = default;
  // A record with no block complete. Valid() says whether the sizes make a usable layout.
  TZBKDownloadState(const std::string& inUrl, uint64_t inTotal, uint64_t inPartSize, uint32_t inBlockSize,
                    const std::string& inETag, const std::string& inLastModified);

  // Whether the sizes make a layout of at most kMaxBlocks blocks (part and block size not 0).
  bool Valid() const;
  // Whether inOther is a record of the same download: same URL, total, part and block size, and
  // the same version (both ETags equal; without ETags, both Last-Modified dates equal; a record
  // with neither matches nothing).
  bool SameDownload(const TZBKDownloadState& inOther) const;

  uint64_t PartCount() const;
  uint64_t BlocksPerPart() const;
  uint64_t BlockCount() const { return m_complete.size(); }
  // The bytes of block inIndex: false when the index names no bytes.
  bool BlockBounds(uint64_t inIndex, uint64_t& outStart, uint64_t& outLength) const;
  // The block that starts at inOffset and is inLength bytes long, if there is one.
  bool FindBlock(uint64_t inOffset, uint64_t inLength, uint64_t& outIndex) const;

  bool IsComplete(uint64_t inIndex) const { return inIndex < m_complete.size() && m_complete[inIndex]; }
  uint32_t Crc(uint64_t inIndex) const { return inIndex < m_crc.size() ? m_crc[inIndex] : 0; }
  void SetComplete(uint64_t inIndex, uint32_t inCrc);
  void Clear(uint64_t inIndex);
  // How many bytes from the start of part inPart are complete blocks, one after another.
  uint64_t PartPrefixBytes(uint64_t inPart) const;
  // The bytes of part inPart (0 past the end).
  uint64_t PartBytes(uint64_t inPart) const;

  // zlib's CRC-32 of inSize bytes, as blocks are checked.
  static uint32_t Crc32(const char* inData, size_t inSize);

  std::string Serialize() const;
  // Reads a record written by Serialize. False (and outState unchanged) for anything else.
  static bool Parse(const std::string& inBytes, TZBKDownloadState& outState);

  const std::string& GetUrl() const { return m_url; }
  uint64_t GetTotal() const { return m_total; }
  uint64_t GetPartSize() const { return m_partSize; }
  uint32_t GetBlockSize() const { return m_blockSize; }
  const std::string& GetETag() const { return m_etag; }
  const std::string& GetLastModified() const { return m_lastModified; }

 private:
  std::string m_url;
  uint64_t m_total = 0;
  uint64_t m_partSize = 0;
  uint32_t m_blockSize = 0;
  std::string m_etag;
  std::string m_lastModified;
  std::vector<uint8_t> m_complete;
  std::vector<uint32_t> m_crc;
};
