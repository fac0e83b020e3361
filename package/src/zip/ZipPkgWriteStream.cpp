/*
 * Writes an entry's data into a target file from a given offset. ZpWriteState owns a reusable
 * deflate stream and buffers. ZipPkgWriteStreamBuf collects bytes in a put area and passes them in
 * chunks to CRC-32 and to deflate or straight output. Output gathers in a pending buffer that is
 * written at offset plus bytes written. ZipPkgWriteStream's Close calls Finish, builds the staged
 * record for the entry, and returns the state to the package. Complete comes after Finish, and
 * ReleaseState comes last.
 */
#include "zip/ZipPkgWriteStream.h"

#include <algorithm>
#include <cstring>

#include "pkg/PkgException.h"
#include "zip/ZipPackage.h"

namespace pkg {
namespace zip {

namespace {
constexpr int kDeflateLevel = 6;
constexpr int kDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 9;
// Large writes are taken in pieces of this size, so that the CRC-32 and the compressor read
// each piece while it is still in the processor's cache.
constexpr std::size_t kMaxChunk = 65536;
}  // namespace

// ---- ZpWriteState

ZpWriteState::ZpWriteState() { std::memset(&m_zstream, 0, sizeof(m_zstream)); }

ZpWriteState::~ZpWriteState() {
  if (m_initialised) {
    deflateEnd(&m_zstream);
  }
}

// A kept compressor is reused through deflateReset. If the reset fails, it is rebuilt from
// scratch.
z_stream& ZpWriteState::StartDeflate() {
  if (m_initialised) {
    if (deflateReset(&m_zstream) == Z_OK) {
      return m_zstream;
    }
    deflateEnd(&m_zstream);
    m_initialised = false;
  }
  std::memset(&m_zstream, 0, sizeof(m_zstream));
  if (deflateInit2(&m_zstream, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw PackageException(kPkgErrCompress);
  }
  m_initialised = true;
  return m_zstream;
}

// ---- ZipPkgWriteStreamBuf

ZipPkgWriteStreamBuf::ZipPkgWriteStreamBuf(PkgFSFilePtr inTarget, uint64_t inOffset,
                                           const std::vector<uint8_t>& inPrefix, int inMethod, bool inRaw,
                                           std::unique_ptr<ZpWriteState> inState)
    : m_target(std::move(inTarget)),
      m_offset(inOffset),
      m_method(inMethod),
      m_raw(inRaw),
      m_state(std::move(inState)) {
  // Stored and raw data skip the compressor and go to WriteOut unchanged.
  if (m_method != kPkgCompressionStored && !m_raw) {
    m_zstream = &m_state->StartDeflate();
    m_deflating = true;
  }
  // crc32 with a null buffer gives the starting CRC value.
  m_crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  setp(m_state->m_area, m_state->m_area + kInputArea);
  if (!inPrefix.empty()) {
    // The prefix bypasses Consume, so it counts in neither the CRC nor the size. m_prefixSize
    // keeps it out of GetCompressedSize.
    WriteOut(inPrefix.data(), inPrefix.size());
    m_prefixSize = inPrefix.size();
  }
}

// The full area is consumed first, and the character is then stored in the empty area.
ZipPkgWriteStreamBuf::int_type ZipPkgWriteStreamBuf::overflow(int_type inChar) {
  DrainArea();
  if (!traits_type::eq_int_type(inChar, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(inChar);
    pbump(1);
  }
  return traits_type::not_eof(inChar);
}

std::streamsize ZipPkgWriteStreamBuf::xsputn(const char* inData, std::streamsize inCount) {
  if (inCount <= 0) {
    return 0;
  }
  const auto count = static_cast<std::size_t>(inCount);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  // For example, with 384 bytes of room, a 1000-byte write drains the area and then consumes the
  // 1000 bytes in place. Draining first keeps the order.
  if (count <= room) {
    std::memcpy(pptr(), inData, count);
    pbump(static_cast<int>(count));
    return inCount;
  }
  DrainArea();
  Consume(inData, count);
  return inCount;
}

// Nothing is flushed here. Data reach the file through WriteOut, FlushPending and Complete.
int ZipPkgWriteStreamBuf::sync() { return 0; }

void ZipPkgWriteStreamBuf::DrainArea() {
  const auto count = static_cast<std::size_t>(pptr() - pbase());
  // The area is reset before consuming, so it is already empty if Consume throws.
  setp(m_state->m_area, m_state->m_area + kInputArea);
  if (count != 0) {
    Consume(m_state->m_area, count);
  }
}

void ZipPkgWriteStreamBuf::Consume(const char* inData, std::size_t inCount) {
  // Bytes written after Finish throw.
  if (m_finished) {
    throw PackageException(kPkgErrIllegalState);
  }
  std::size_t done = 0;
  while (done < inCount) {
    const std::size_t chunk = std::min(inCount - done, kMaxChunk);
    // Raw bytes are not checksummed; the entry's own CRC is used at Close.
    if (!m_raw) {
      m_crc = static_cast<uint32_t>(
          crc32(m_crc, reinterpret_cast<const Bytef*>(inData + done), static_cast<uInt>(chunk)));
    }
    // m_size counts input bytes, before compression.
    m_size += chunk;
    if (m_deflating) {
      Deflate(inData + done, chunk, Z_NO_FLUSH);
    } else {
      WriteOut(inData + done, chunk);
    }
    done += chunk;
  }
}

// Each output block goes to WriteOut in turn. With Z_FINISH the loop runs until Z_STREAM_END;
// otherwise it stops at the first block that is not full.
void ZipPkgWriteStreamBuf::Deflate(const char* inData, std::size_t inCount, int inFlush) {
  z_stream& zstream = *m_zstream;
  zstream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(inData));
  zstream.avail_in = static_cast<uInt>(inCount);
  for (;;) {
    zstream.next_out = m_state->m_output;
    zstream.avail_out = static_cast<uInt>(kOutputBlock);
    const int status = deflate(&zstream, inFlush);
    if (status == Z_STREAM_ERROR) {
      throw PackageException(kPkgErrDeflateWrite);
    }
    const std::size_t made = kOutputBlock - zstream.avail_out;
    if (made != 0) {
      WriteOut(m_state->m_output, made);
    }
    if (inFlush == Z_FINISH) {
      if (status == Z_STREAM_END) {
        return;
      }
    } else if (zstream.avail_out != 0) {
      // Room was left over, so the compressor has taken everything it will take.
      if (zstream.avail_in != 0) {
        throw PackageException(kPkgErrDeflateWrite);
      }
      return;
    }
  }
}

void ZipPkgWriteStreamBuf::WriteOut(const void* inData, std::size_t inCount) {
  // For example, with 250 KiB pending, an 8 KiB write flushes the 250 KiB and then copies the 8
  // KiB into pending. Flushing first keeps the order when large blocks go straight to the file.
  if (m_pendingCount + inCount > kPendingSize) {
    FlushPending();
  }
  if (inCount >= kPendingSize) {
    const uint64_t at = m_offset + m_written;
    m_target->Seek(static_cast<int64_t>(at), kPkgSeekBegin);
    m_target->Write(inData, inCount);
    m_written += inCount;
    return;
  }
  std::memcpy(m_state->m_pending + m_pendingCount, inData, inCount);
  m_pendingCount += inCount;
}

void ZipPkgWriteStreamBuf::FlushPending() {
  if (m_pendingCount == 0) {
    return;
  }
  // Every write positions the file first: read streams may move it in between.
  const uint64_t at = m_offset + m_written;
  m_target->Seek(static_cast<int64_t>(at), kPkgSeekBegin);
  m_target->Write(m_state->m_pending, m_pendingCount);
  m_written += m_pendingCount;
  m_pendingCount = 0;
}

void ZipPkgWriteStreamBuf::Finish() {
  // A second Finish does nothing. Pending bytes stay in memory.
  if (m_finished) {
    return;
  }
  DrainArea();
  if (m_deflating) {
    Deflate(nullptr, 0, Z_FINISH);
    m_deflating = false;
  }
  m_finished = true;
}

void ZipPkgWriteStreamBuf::Complete(const std::vector<uint8_t>* inPrefix) {
  // A replacement prefix of another length would shift the data, so it is refused.
  if (inPrefix != nullptr && inPrefix->size() != m_prefixSize) {
    throw PackageException(kPkgErrIllegalState);
  }
  // While nothing has reached the file, the prefix is still at the start of pending. It is
  // overwritten there and written once, in order.
  if (inPrefix != nullptr && m_written == 0) {
    std::memcpy(m_state->m_pending, inPrefix->data(), m_prefixSize);
    FlushPending();
    return;
  }
  FlushPending();
  if (inPrefix != nullptr) {
    // Otherwise the header already in the file is overwritten in place.
    m_target->Seek(static_cast<int64_t>(m_offset), kPkgSeekBegin);
    m_target->Write(inPrefix->data(), inPrefix->size());
  }
}

// ---- ZipPkgWriteStream

ZipPkgWriteStream::ZipPkgWriteStream(ZipPkgFile* inEntry, PkgFSFilePtr inTarget, uint64_t inOffset,
                                     const std::vector<uint8_t>& inPrefix, bool inDirect, int inMethod,
                                     bool inRaw, std::unique_ptr<ZpWriteState> inState)
    : m_entry(inEntry),
      m_offset(inOffset + inPrefix.size()),
      m_direct(inDirect),
      m_method(inMethod),
      m_raw(inRaw),
      m_buffer(new ZipPkgWriteStreamBuf(std::move(inTarget), inOffset, inPrefix, inMethod, inRaw,
                                        std::move(inState))) {
  // The stream writes through the buffer it owns.
  rdbuf(m_buffer.get());
  exceptions(std::ios_base::badbit);
}

ZipPkgWriteStream::~ZipPkgWriteStream() {
  try {
    // Close may throw PackageException; here it is caught.
    Close();
  } catch (const PackageException&) {
    // Nothing can be reported from a destructor; the entry keeps no new data.
  }
}

void ZipPkgWriteStream::Close() {
  if (!m_buffer) {
    return;
  }
  // The buffer is moved out first, so a repeated Close returns early.
  std::unique_ptr<ZipPkgWriteStreamBuf> buffer = std::move(m_buffer);
  ZipPkgFile* entry = m_entry;
  m_entry = nullptr;
  // Exceptions are cleared before rdbuf(nullptr), which sets badbit.
  exceptions(std::ios_base::goodbit);
  rdbuf(nullptr);
  ZipPackage* package = entry->GetZipPackage();
  try {
    // Finish may throw, and so may the work that follows in the try.
    buffer->Finish();
    ZipPkgFile::StagedData staged;
    staged.present = true;
    staged.direct = m_direct;
    staged.method = m_method;
    staged.offset = m_offset;
    staged.compressedSize = buffer->GetCompressedSize();
    // Raw bytes are already compressed, so the entry's own size and CRC describe them.
    if (m_raw) {
      staged.size = entry->GetSize64();
      staged.crc = entry->GetCRC();
    } else {
      staged.size = buffer->GetSize();
      staged.crc = buffer->GetCRC();
    }
    // The buffer goes with the record; after Finish it may still hold unwritten pending bytes.
    entry->WriteStreamClosed(this, &staged, buffer.get());
  } catch (...) {
    package->KeepWriteState(buffer->ReleaseState());
    // Reports the failure unless the entry has already been told.
    entry->WriteStreamClosed(this, nullptr, nullptr);
    // The compressor goes back to the package, and the entry is told, before the error is
    // rethrown.
    throw;
  }
  package->KeepWriteState(buffer->ReleaseState());
}

// Returns nullptr after Close.
IPkgFile* ZipPkgWriteStream::GetFile() const { return m_entry; }

}  // namespace zip
}  // namespace pkg
