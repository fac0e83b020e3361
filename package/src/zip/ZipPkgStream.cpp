/*
 * Serves an entry's bytes to a standard input stream. ZipPkgStreamData reads a byte range of a
 * source file either as it is or through zlib raw inflate, capped at a byte limit. ZipPkgStreamBuf
 * keeps a small get area with put-back room over that decoder and tracks the logical position. On
 * a seek in compressed data, it has the entry inflate into its temporary data and then reads that
 * as stored data. ZipPkgStream binds the buffer, turns on badbit exceptions, and on Close detaches
 * from the entry before ending the decoder.
 */
#include "zip/ZipPkgStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "pkg/PkgException.h"
#include "zip/ZipPackage.h"

namespace pkg {
namespace zip {

namespace {
// Source Seek takes int64_t, so start, end and seek targets are clamped to the largest int64_t
// value.
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}  // namespace

// ---- ZipPkgStreamData

ZipPkgStreamData::ZipPkgStreamData() { std::memset(&m_zstream, 0, sizeof(m_zstream)); }

// inflateEnd is called only while an inflate state is initialised.
ZipPkgStreamData::~ZipPkgStreamData() {
  if (m_inflating) {
    inflateEnd(&m_zstream);
  }
}

void ZipPkgStreamData::Start(PkgFSFilePtr inSource, int inMethod, uint64_t inStart, uint64_t inEnd,
                             uint64_t inLimit) {
  // A restart releases any earlier inflate state first, so zlib memory is not held twice.
  if (m_inflating) {
    inflateEnd(&m_zstream);
    m_inflating = false;
  }
  m_source = std::move(inSource);
  m_method = inMethod;
  m_start = std::min(inStart, kMaxPosition);
  // The end is never below the start: start 100 and end 40 give the empty range [100, 100).
  m_end = std::min(std::max(inEnd, m_start), kMaxPosition);
  m_current = m_start;
  m_limit = inLimit;
  m_produced = 0;
  m_status = Z_OK;
  // An empty deflated range never sets up inflate, so Read returns 0 for it at once.
  if (m_method != 0 && m_end > m_start) {
    std::memset(&m_zstream, 0, sizeof(m_zstream));
    // Negative window bits select raw deflate, with no zlib header or trailer.
    if (inflateInit2(&m_zstream, -MAX_WBITS) != Z_OK) {
      throw PackageException(kPkgErrDecompress);
    }
    m_inflating = true;
  }
}

std::size_t ZipPkgStreamData::Read(char* outBuffer, std::size_t inCount) {
  if (inCount == 0) {
    return 0;
  }
  if (m_method == 0) {
    return ReadStored(outBuffer, inCount);
  }
  if (!m_inflating) {
    return 0;  // a deflated entry without data
  }
  return ReadInflated(outBuffer, inCount);
}

// The source is positioned on every read because other users may move it between reads.
std::size_t ZipPkgStreamData::ReadStored(char* outBuffer, std::size_t inCount) {
  if (m_current >= m_end) {
    return 0;
  }
  // For example, current 90, end 100 and inCount 4096 read 10 bytes.
  const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(inCount, m_end - m_current));
  m_source->Seek(static_cast<int64_t>(m_current), kPkgSeekBegin);
  const std::size_t got = m_source->Read(outBuffer, count);
  // Only the bytes actually read advance the position, so a short read resumes where it stopped.
  m_current += got;
  return got;
}

// m_status persists between calls: after Z_STREAM_END every read returns 0, and after an error
// every read throws.
std::size_t ZipPkgStreamData::ReadInflated(char* outBuffer, std::size_t inCount) {
  std::size_t done = 0;
  while (done < inCount) {
    if (m_status == Z_STREAM_END) {
      break;
    }
    if (m_status != Z_OK) {
      throw PackageException(kPkgErrDecompress);
    }
    // Input is refilled only when zlib has used all of it.
    if (m_zstream.avail_in == 0 && m_current < m_end) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kInputSize, m_end - m_current));
      m_source->Seek(static_cast<int64_t>(m_current), kPkgSeekBegin);
      const std::size_t got = m_source->Read(m_input, want);
      // With no input left, inflate can make no progress and returns Z_BUF_ERROR, which the next
      // pass throws.
      m_current = got == 0 ? m_end : m_current + got;  // a file that ends early ends the input
      m_zstream.next_in = m_input;
      m_zstream.avail_in = static_cast<uInt>(got);
    }
    // One byte of room past the limit shows whether the data go on beyond the declared size.
    const uint64_t allowed = m_limit - m_produced == std::numeric_limits<uint64_t>::max()
                                 ? m_limit - m_produced
                                 : m_limit - m_produced + 1;
    // Output is capped by the caller's remaining room, the limit plus one, and uInt. For example,
    // with limit 1000 and 1000 produced, room is 1, and a byte written there throws. The plus one
    // is skipped when it would wrap to 0.
    const std::size_t room = static_cast<std::size_t>(
        std::min<uint64_t>({inCount - done, allowed, std::numeric_limits<uInt>::max()}));
    m_zstream.next_out = reinterpret_cast<Bytef*>(outBuffer + done);
    m_zstream.avail_out = static_cast<uInt>(room);
    m_status = inflate(&m_zstream, Z_NO_FLUSH);
    const std::size_t made = room - m_zstream.avail_out;
    done += made;
    m_produced += made;
    // The status is set to an error so later reads throw too.
    if (m_produced > m_limit) {
      m_status = Z_DATA_ERROR;
      throw PackageException(kPkgErrDecompress);
    }
  }
  return done;
}

void ZipPkgStreamData::SeekStored(uint64_t inTarget) {
  // The target is relative to the start and saturates: start 500 and target 20 give 520. Reads at
  // or past the end return 0.
  m_current = inTarget > kMaxPosition - m_start ? kMaxPosition : m_start + inTarget;
}

void ZipPkgStreamData::End() {
  if (!m_inflating) {
    m_source.reset();
    return;
  }
  // The flag is cleared before inflateEnd, so neither a second End nor the destructor ends the
  // stream again if this throws.
  m_inflating = false;
  m_source.reset();
  if (inflateEnd(&m_zstream) != Z_OK) {
    throw PackageException(kPkgErrClosePackage);
  }
}

// ---- ZipPkgStreamBuf

ZipPkgStreamBuf::ZipPkgStreamBuf(ZipPkgFile* inEntry, int inMode, bool inRaw)
    : m_entry(inEntry), m_mode(inMode), m_raw(inRaw) {
  // Temporary data win unless raw bytes were asked for. Otherwise the entry sets up m_data and
  // returns the size.
  if (!m_raw && m_entry->HasTempData()) {
    SwitchToTempFile();
  } else {
    m_size = static_cast<int64_t>(std::min(m_entry->StartPackageData(m_data, m_raw), kMaxPosition));
  }
  // The get area starts empty, kPutBack bytes into m_area, so the first read underflows.
  setg(m_area + kPutBack, m_area + kPutBack, m_area + kPutBack);
}

void ZipPkgStreamBuf::SwitchToTempFile() {
  PkgFSFilePtr temp = m_entry->OpenTempData();
  // The size is found by seeking to the end, which needs a seekable file.
  if (!temp->IsSeekable()) {
    throw PackageException(kPkgErrUnsupportedOperation);
  }
  temp->Seek(0, kPkgSeekEnd);
  const int64_t size = temp->Tell();
  m_data.End();
  // The temporary data are read as stored bytes [0, size) with limit size.
  m_data.Start(temp, 0, 0, static_cast<uint64_t>(size), static_cast<uint64_t>(size));
  m_size = size;
  m_separate = true;
}

void ZipPkgStreamBuf::Close() {
  if (!m_open) {
    return;
  }
  m_open = false;
  // Emptying the get area stops buffered bytes being served after Close.
  setg(m_area + kPutBack, m_area + kPutBack, m_area + kPutBack);
  m_data.End();
}

ZipPkgStreamBuf::int_type ZipPkgStreamBuf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  if (!m_open) {
    return traits_type::eof();
  }
  // Up to kPutBack of the last bytes move to the front before the refill. For example, with 6
  // bytes consumed, the last 4 move to m_area[0..4] and new data go to m_area+4.
  const std::size_t keep = std::min<std::size_t>(kPutBack, static_cast<std::size_t>(gptr() - eback()));
  std::memmove(m_area + kPutBack - keep, gptr() - keep, keep);
  const std::size_t got = m_data.Read(m_area + kPutBack, kReadArea);
  setg(m_area + kPutBack - keep, m_area + kPutBack, m_area + kPutBack + got);
  // m_position tracks the logical offset of egptr.
  m_position += static_cast<int64_t>(got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize ZipPkgStreamBuf::xsgetn(char* outBuffer, std::streamsize inCount) {
  if (inCount <= 0) {
    return 0;
  }
  const std::size_t wanted = static_cast<std::size_t>(inCount);
  // Buffered bytes are served first. The remainder is read straight into the caller's memory,
  // bypassing the area.
  const std::size_t buffered = std::min<std::size_t>(wanted, static_cast<std::size_t>(egptr() - gptr()));
  std::memcpy(outBuffer, gptr(), buffered);
  gbump(static_cast<int>(buffered));
  std::size_t done = buffered;
  if (done < wanted && m_open) {
    while (done < wanted) {
      const std::size_t got = m_data.Read(outBuffer + done, wanted - done);
      if (got == 0) {
        break;
      }
      done += got;
      m_position += static_cast<int64_t>(got);
    }
    // Keep the last bytes delivered as put-back room.
    const std::size_t keep = std::min(kPutBack, done);
    std::memcpy(m_area + kPutBack - keep, outBuffer + done - keep, keep);
    // The get area is left empty after the put-back bytes, so the next get underflows.
    setg(m_area + kPutBack - keep, m_area + kPutBack, m_area + kPutBack);
  }
  return static_cast<std::streamsize>(done);
}

ZipPkgStreamBuf::pos_type ZipPkgStreamBuf::seekoff(off_type inOffset, std::ios_base::seekdir inDirection,
                                                   std::ios_base::openmode inWhich) {
  if (!m_open) {
    return pos_type(off_type(-1));
  }
  // Unread buffered bytes lie ahead of the caller: with m_position 100 and 6 bytes unread, current
  // is 94.
  const int64_t current = CurrentPosition();
  int64_t base = 0;
  if (inDirection == std::ios_base::beg) {
    base = 0;
  } else if (inDirection == std::ios_base::cur) {
    base = current;
  } else if (inDirection == std::ios_base::end) {
    base = m_size;
  } else {
    throw PackageException(kPkgErrBadArgument);
  }
  const int64_t offset = static_cast<int64_t>(inOffset);
  // Targets that are negative or overflow int64_t fail with -1 instead of throwing.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) {
    return pos_type(off_type(-1));
  }
  const int64_t target = base + offset;
  // A seek to the current position, as tellg makes, does not force a compressed entry to be
  // inflated.
  if (target == current) {
    return pos_type(off_type(target));
  }
  if (!m_data.IsStored()) {
    if ((m_mode & kPkgModeIn) == 0) {
      throw PackageException(kPkgErrUnsupportedOperation);
    }
    // A compressed entry is inflated whole into its temporary file before it first moves.
    m_entry->FillTempData();
    SwitchToTempFile();
  }
  m_position = target;
  m_data.SeekStored(static_cast<uint64_t>(target));
  // The get area is dropped so the next read comes from the new position.
  setg(m_area + kPutBack, m_area + kPutBack, m_area + kPutBack);
  return pos_type(off_type(target));
}

ZipPkgStreamBuf::pos_type ZipPkgStreamBuf::seekpos(pos_type inPosition, std::ios_base::openmode inWhich) {
  return seekoff(off_type(inPosition), std::ios_base::beg, inWhich);
}

// ---- ZipPkgStream

ZipPkgStream::ZipPkgStream(ZipPkgFile* inEntry, int inMode, bool inRaw)
    : m_entry(inEntry), m_buffer(new ZipPkgStreamBuf(inEntry, inMode, inRaw)) {
  // The stream reads through the buffer it owns.
  rdbuf(m_buffer.get());
  // Library errors pass through the stream operations to the caller.
  exceptions(std::ios_base::badbit);
}

ZipPkgStream::~ZipPkgStream() {
  try {
    // Close may throw PackageException; here it is caught.
    Close();
  } catch (const PackageException&) {
    // Nothing can be reported from a destructor; the decoder's memory is freed anyway.
  }
}

void ZipPkgStream::Close() {
  if (!m_buffer) {
    return;
  }
  // The buffer is moved out first, so a second Close or the destructor returns early even when
  // ending the decoder throws.
  std::unique_ptr<ZipPkgStreamBuf> buffer = std::move(m_buffer);
  ZipPkgFile* entry = m_entry;
  m_entry = nullptr;
  // rdbuf(nullptr) sets badbit, which would throw while badbit exceptions are on.
  exceptions(std::ios_base::goodbit);
  rdbuf(nullptr);
  entry->RemoveStream(this);
  buffer->Close();
}

// Returns nullptr after Close.
IPkgFile* ZipPkgStream::GetFile() const { return m_entry; }

}  // namespace zip
}  // namespace pkg
