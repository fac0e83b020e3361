// The POSIX half of TZBKDownloadFile and TZBKRegionWriter: exclusive creation (O_EXCL, O_NOFOLLOW),
// room reserved with fallocate, positioned writes with pwrite, writeback started with
// sync_file_range, fdatasync and rename for the commit; flock for the resumable working file.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "network/TZBKDownloadFile.h"

namespace {

std::string FolderOf(const std::string& inPath) {
  const size_t slash = inPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return inPath.substr(0, slash);
}

bool AllZero(const char* inData, size_t inSize) {
  // Compare word-sized steps first; the source is mostly not zero, so this stops early.
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= inSize; i += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, inData + i, sizeof word);
    if (word != 0) return false;
  }
  for (; i < inSize; ++i)
    if (inData[i] != 0) return false;
  return true;
}

TZBKDownloadFile::Error WriteError(int inErrno) {
  return inErrno == ENOSPC || inErrno == EDQUOT ? TZBKDownloadFile::kErrorNoSpace
                                                : TZBKDownloadFile::kErrorWrite;
}

bool MakeFolders(const std::string& inFolder) {
  if (inFolder.empty() || inFolder == "/" || inFolder == ".") return true;
  struct stat info;
  if (::stat(inFolder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (!MakeFolders(FolderOf(inFolder))) return false;
  return ::mkdir(inFolder.c_str(), 0777) == 0 || errno == EEXIST;
}

// Whether the volume holding inFolder has room for inSize more bytes (true when it cannot tell).
bool VolumeHasRoom(const std::string& inFolder, uint64_t inSize) {
  struct statvfs volume;
  return ::statvfs(inFolder.c_str(), &volume) != 0 ||
         static_cast<uint64_t>(volume.f_bavail) >= inSize / (volume.f_frsize ? volume.f_frsize : 1);
}

// Gives the open file its length. A durable file has its room reserved, so that a full disk shows
// now rather than halfway and writeback needs no new blocks; a file system without fallocate keeps
// a sparse file. Returns kErrorNone, kErrorNoSpace, or inOtherError.
TZBKDownloadFile::Error SizeFile(int inFd, uint64_t inSize, bool inDurable,
                                 TZBKDownloadFile::Error inOtherError) {
  if (inDurable && inSize != 0 && ::fallocate(inFd, 0, 0, static_cast<off_t>(inSize)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT))
    return TZBKDownloadFile::kErrorNoSpace;
  if (::ftruncate(inFd, static_cast<off_t>(inSize)) != 0)
    return errno == ENOSPC || errno == EFBIG ? TZBKDownloadFile::kErrorNoSpace : inOtherError;
  return TZBKDownloadFile::kErrorNone;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A record is a few bytes per block; anything much larger is not one.
const off_t kMaxRecordBytes = off_t{64} << 20;

}  // namespace

std::unique_ptr<TZBKDownloadFile> TZBKDownloadFile::NewFor(const TZFile& inTarget, bool inDurable,
                                                           Error& outError) {
  outError = kErrorNone;
  std::unique_ptr<TZBKDownloadFile> file(new TZBKDownloadFile);
  file->m_targetPath = inTarget.ToString().ToUTF8();
  file->m_durable = inDurable;
  if (file->m_targetPath.empty()) {
    outError = kErrorCreate;
    return nullptr;
  }
  return file;
}

std::unique_ptr<TZBKDownloadFile> TZBKDownloadFile::OpenResumable(const TZFile& inTarget, Error& outError,
                                                                  bool inDurable) {
  std::unique_ptr<TZBKDownloadFile> file = NewFor(inTarget, inDurable, outError);
  if (!file) return nullptr;
  const std::string path = ResumablePathOf(file->m_targetPath);
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      outError = errno == ENOSPC || errno == EDQUOT ? kErrorNoSpace : kErrorCreate;
      return nullptr;
    }
    // The lock belongs to this open file and goes with the process, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      outError = errno == EWOULDBLOCK ? kErrorBusy : kErrorCreate;
      ::close(fd);
      return nullptr;
    }
    struct stat info, named;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
      ::close(fd);
      outError = kErrorCreate;
      return nullptr;
    }
    // The run that held the lock until now may have renamed the file over its target or removed
    // it: then the lock is on a file the name no longer names, and the name is tried again.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino) {
      ::close(fd);
      continue;
    }
    file->m_fd = fd;
    file->m_path = path;
    file->m_device = static_cast<uint64_t>(info.st_dev);
    file->m_inode = static_cast<uint64_t>(info.st_ino);
    file->m_resumable = true;
    file->m_keep = true;
    file->m_skipZeros = false;  // earlier bytes may be there
    file->m_recordPath = RecordPathOf(file->m_targetPath);
    ::unlink((file->m_recordPath + ".new").c_str());
    return file;
  }
  outError = kErrorCreate;
  return nullptr;
}

std::string TZBKDownloadFile::ReadRecord() const {
  const int fd = ::open(m_recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat info;
  std::string bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxRecordBytes) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes;
}

uint64_t TZBKDownloadFile::CurrentSize() const {
  struct stat info;
  if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool TZBKDownloadFile::ReadBack(uint64_t inOffset, char* outBuffer, size_t inSize) const {
  size_t got = 0;
  while (got < inSize) {
    const ssize_t n = ::pread(m_fd, outBuffer + got, inSize - got, static_cast<off_t>(inOffset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

uint64_t TZBKDownloadFile::VerifyKept(uint64_t inOffset, uint64_t inBytes, const std::atomic<bool>* inStop) {
  if (!m_state || inBytes == 0) return 0;
  std::unique_ptr<char[]> buffer = TakeBuffer();
  if (!buffer) return 0;
  uint64_t good = 0;
  while (good < inBytes && (inStop == nullptr || !*inStop)) {
    const uint64_t offset = inOffset + good;
    uint64_t index = 0, start = 0, length = 0;
    uint32_t crc = 0;
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      const uint64_t partSize = m_state->GetPartSize(), blockSize = m_state->GetBlockSize();
      const uint64_t part = offset / partSize, within = offset % partSize;
      if (within % blockSize != 0) break;
      index = part * m_state->BlocksPerPart() + within / blockSize;
      if (!m_state->BlockBounds(index, start, length) || !m_state->IsComplete(index)) break;
      crc = m_state->Crc(index);
    }
    if (start != offset || good + length > inBytes) break;
    if (!ReadBack(offset, buffer.get(), static_cast<size_t>(length)) ||
        TZBKDownloadState::Crc32(buffer.get(), static_cast<size_t>(length)) != crc) {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      m_state->Clear(index);
      break;
    }
    if (m_blockObserver) m_blockObserver(offset, length);
    good += length;
  }
  GiveBack(std::move(buffer));
  return good;
}

bool TZBKDownloadFile::Reset(uint64_t inSize) {
  ::unlink(m_recordPath.c_str());
  if (::ftruncate(m_fd, 0) != 0) {
    m_error = kErrorWrite;
    return false;
  }
  m_skipZeros = true;
  const Error error = VolumeHasRoom(FolderOf(m_path), inSize) ? SizeFile(m_fd, inSize, m_durable, kErrorWrite)
                                                              : kErrorNoSpace;
  if (error == kErrorNone) return true;
  m_error = error;
  return false;
}

void TZBKDownloadFile::AttachState(std::unique_ptr<TZBKDownloadState> inState) {
  m_state = std::move(inState);
  if (m_state) SaveRecord(true);
}

void TZBKDownloadFile::BlockWritten(uint64_t inOffset, const char* inData, size_t inSize) {
  if (m_blockObserver) m_blockObserver(inOffset, inSize);
  if (!m_state) return;
  const uint32_t crc = TZBKDownloadState::Crc32(inData, inSize);
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    uint64_t index = 0;
    if (!m_state->FindBlock(inOffset, inSize, index)) return;
    m_state->SetComplete(index, crc);
  }
  m_stateDirty = true;
  SaveRecordWhileDirty();
}

void TZBKDownloadFile::SaveRecordWhileDirty() {
  // One thread writes; blocks that complete meanwhile go into its next round.
  while (m_stateDirty && !m_stateSaving.exchange(true)) {
    while (m_stateDirty.exchange(false)) SaveRecord(false);
    m_stateSaving = false;
  }
}

void TZBKDownloadFile::SaveRecord(bool inSync) {
  std::lock_guard<std::mutex> saving(m_saveMutex);
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    bytes = m_state->Serialize();
  }
  // A new file renamed over the old: a reader sees the old record or the new one, whole.
  const std::string temporary = m_recordPath + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const int64_t now = NowMs();
  const bool sync = m_durable && (inSync || now - m_lastSyncMs >= 1000);
  bool ok = done == bytes.size();
  if (ok && sync) {
    ok = ::fdatasync(fd) == 0;
    m_lastSyncMs = now;
  }
  ok = ::close(fd) == 0 && ok;
  // A record that could not be written whole leaves the last good one in place.
  if (!ok || ::rename(temporary.c_str(), m_recordPath.c_str()) != 0) ::unlink(temporary.c_str());
}

void TZBKDownloadFile::RemoveNames() {
  // Remove the name only while it still names our file: a file put there since is not ours.
  struct stat info;
  if (!m_path.empty() && ::lstat(m_path.c_str(), &info) == 0 &&
      static_cast<uint64_t>(info.st_dev) == m_device && static_cast<uint64_t>(info.st_ino) == m_inode)
    ::unlink(m_path.c_str());
  if (m_resumable) {
    ::unlink(m_recordPath.c_str());
    ::unlink((m_recordPath + ".new").c_str());
  }
}

std::unique_ptr<TZBKDownloadFile> TZBKDownloadFile::CreateBeside(const TZFile& inTarget, uint64_t inSize,
                                                                 Error& outError, bool inDurable) {
  std::unique_ptr<TZBKDownloadFile> file = NewFor(inTarget, inDurable, outError);
  if (!file) return nullptr;
  if (!VolumeHasRoom(FolderOf(file->m_targetPath), inSize)) {
    outError = kErrorNoSpace;
    return nullptr;
  }
  // A fresh random name, created exclusively and never through a link; the mode follows the
  // umask as any new file's would.
  std::random_device random;
  int fd = -1;
  std::string name;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tzdl-%08x%04x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random() & 0xffff));
    name = file->m_targetPath + suffix;
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    outError = errno == ENOSPC ? kErrorNoSpace : kErrorCreate;
    return nullptr;
  }
  file->m_fd = fd;
  file->m_path = name;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    outError = kErrorCreate;
    return nullptr;  // the destructor closes the descriptor; the name is removed below
  }
  file->m_device = static_cast<uint64_t>(info.st_dev);
  file->m_inode = static_cast<uint64_t>(info.st_ino);
  outError = SizeFile(fd, inSize, inDurable, kErrorCreate);
  return outError == kErrorNone ? std::move(file) : nullptr;
}

TZBKDownloadFile::~TZBKDownloadFile() {
  if (m_fd < 0) return;
  if (m_resumable && m_keep) {
    // Left for the next run: the record as it stands now, flushed.
    if (m_state) SaveRecord(true);
  } else {
    RemoveNames();
  }
  ::close(m_fd);  // and with it the lock
}

bool TZBKDownloadFile::WriteAt(uint64_t inOffset, const char* inData, size_t inSize) {
  if (m_fd < 0) return false;
  if (m_skipZeros && AllZero(inData, inSize)) return true;
  while (inSize > 0) {
    const ssize_t written = ::pwrite(m_fd, inData, inSize, static_cast<off_t>(inOffset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      m_error = written < 0 ? WriteError(errno) : kErrorWrite;
      return false;
    }
    inData += written;
    inOffset += static_cast<uint64_t>(written);
    inSize -= static_cast<size_t>(written);
  }
  return true;
}

bool TZBKDownloadFile::CountWritten(uint64_t inBytes) {
  if (!m_durable) return true;
  const uint64_t unflushed = m_unflushed += inBytes;
  if (unflushed < kFlushEveryBytes || m_flushing.exchange(true)) return true;
  m_unflushed -= unflushed;
  const bool flushed = ::fdatasync(m_fd) == 0;
  if (!flushed) {
    m_error = WriteError(errno);
    m_flushFailed = true;
  }
  m_flushing = false;
  return flushed;
}

std::unique_ptr<char[]> TZBKDownloadFile::TakeBuffer() {
  {
    std::lock_guard<std::mutex> lock(m_buffersMutex);
    if (!m_buffers.empty()) {
      std::unique_ptr<char[]> buffer = std::move(m_buffers.back());
      m_buffers.pop_back();
      return buffer;
    }
  }
  return std::unique_ptr<char[]>(new (std::nothrow) char[TZBKRegionWriter::kBlockBytes]);
}

void TZBKDownloadFile::GiveBack(std::unique_ptr<char[]> inBuffer) {
  std::lock_guard<std::mutex> lock(m_buffersMutex);
  try {
    m_buffers.push_back(std::move(inBuffer));
  } catch (...) {
    // The buffer goes; the next region makes a new one.
  }
}

TZBKRegionWriter::TZBKRegionWriter(TZBKDownloadFile& ioFile, uint64_t inOffset)
    : m_file(ioFile), m_start(inOffset), m_offset(inOffset) {}

TZBKRegionWriter::~TZBKRegionWriter() {
  if (m_buffer) m_file.GiveBack(std::move(m_buffer));
}

bool TZBKRegionWriter::Write(const char* inData, size_t inSize) {
  if (inSize == 0) return true;
  if (!m_buffer && !(m_buffer = m_file.TakeBuffer())) {
    m_file.m_error = TZBKDownloadFile::kErrorWrite;
    return false;
  }
  while (inSize > 0) {
    const size_t take = std::min(inSize, kBlockBytes - m_used);
    std::memcpy(m_buffer.get() + m_used, inData, take);
    m_used += take;
    inData += take;
    inSize -= take;
    if (m_used == kBlockBytes && !WriteGathered()) return false;
  }
  return true;
}

bool TZBKRegionWriter::WriteGathered() {
  if (m_used == 0) return true;
  if (!m_file.WriteAt(m_offset, m_buffer.get(), m_used)) return false;
  m_file.BlockWritten(m_offset, m_buffer.get(), m_used);
  m_offset += m_used;
  const size_t written = m_used;
  m_used = 0;
  return m_file.CountWritten(written);
}

bool TZBKRegionWriter::Finish() {
  if (!WriteGathered()) return false;
  if (m_file.m_durable && m_offset > m_start)
    ::sync_file_range(m_file.m_fd, static_cast<off_t>(m_start), static_cast<off_t>(m_offset - m_start),
                      SYNC_FILE_RANGE_WRITE);
  return true;
}

bool TZBKDownloadFile::Commit() {
  if (m_fd < 0 || m_flushFailed) return false;
  if (m_durable && ::fdatasync(m_fd) != 0) {
    m_error = WriteError(errno);
    return false;  // the destructor removes the working file
  }
  if (::rename(m_path.c_str(), m_targetPath.c_str()) != 0) {
    m_error = kErrorCommit;
    return false;
  }
  // The record goes while the lock is still held: nothing of the run is left but the target.
  if (m_resumable) {
    ::unlink(m_recordPath.c_str());
    ::unlink((m_recordPath + ".new").c_str());
  }
  ::close(m_fd);
  m_fd = -1;
  if (!m_durable) return true;
  // The rename itself reaches the disk with the folder.
  const int folder = ::open(FolderOf(m_targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

bool TZBKDownloadFile::RecreateEmpty(const std::string& inPath) {
  ::unlink(inPath.c_str());
  if (!MakeFolders(FolderOf(inPath))) return false;
  const int fd = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat info;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  return ::close(fd) == 0 && regular;
}

bool TZBKDownloadFile::AppendToPath(const std::string& inPath, const char* inData, size_t inSize,
                                    bool& outOpenFailed, bool& outNoSpace) {
  const int fd = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    outOpenFailed = true;
    return false;
  }
  bool ok = true;
  while (inSize > 0) {
    const ssize_t written = ::write(fd, inData, inSize);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written < 0 && (errno == ENOSPC || errno == EDQUOT)) outNoSpace = true;
      ok = false;
      break;
    }
    inData += written;
    inSize -= static_cast<size_t>(written);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

long long TZBKDownloadFile::ReadAt(const std::string& inPath, uint64_t inOffset, char* outBuffer,
                                   size_t inSize) {
  const int fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got < inSize) {
    const ssize_t n = ::pread(fd, outBuffer + got, inSize - got, static_cast<off_t>(inOffset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return static_cast<long long>(got);
}

long long TZBKDownloadFile::SizeOf(const std::string& inPath) {
  struct stat info;
  if (::stat(inPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<long long>(info.st_size);
}
