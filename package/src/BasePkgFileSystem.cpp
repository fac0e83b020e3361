/*
 * Implements the built-in file system over C runtime streams: OpenFile, CreateTempFile and
 * CreateFileBeside each wrap a stream in a BasePkgFSFile, which owns it and its 64 KiB buffer. The
 * file object tracks the stream's position itself, so Tell and absolute seeks to the current place
 * need no system call. It also records whether the last transfer was a read or a write, so it can
 * add the seek the runtime needs when the direction changes. Temporary names and names beside a
 * package draw on one shared 16-bit counter.
 */
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "PkgFSFileName.h"
#include "XPkgFile.h"
#include "pkg/PkgException.h"
#include "pkg/PkgFileSystem.h"

namespace pkg {

namespace {

// Larger than the runtime's default so that block reads of package data and writes of
// temporary files need few system calls.
constexpr std::size_t kFileBufferSize = 64 * 1024;

class BasePkgFSFile : public IPkgFSFile {
 public:
  BasePkgFSFile(IPkgFileSystem* inFileSystem, PkgFSFileNamePtr inName, int inMode, std::FILE* inFile)
      : m_fileSystem(inFileSystem),
        m_name(std::move(inName)),
        m_mode(inMode),
        m_file(inFile),
        m_buffer(new char[kFileBufferSize]) {
    // The runtime ignores the size unless it is also given the memory.
    std::setvbuf(m_file, m_buffer.get(), _IOFBF, kFileBufferSize);
  }

  ~BasePkgFSFile() override {
    // The result of fclose is dropped because a destructor cannot report it.
    if (m_file != nullptr) {
      std::fclose(m_file);
    }
  }

  int GetMode() const override { return m_mode; }

  void Close() override {
    if (m_file == nullptr) {
      return;
    }
    // m_file is cleared before fclose, so a failing close is not retried: a later Close returns at
    // once, and every other call throws in Handle.
    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0) {
      ThrowPkgRuntimeError(errno);
    }
  }

  std::size_t Read(void* outBuffer, std::size_t inCount) override {
    std::FILE* file = Handle();
    SwitchTo(kReading);
    const std::size_t got = std::fread(outBuffer, 1, inCount, file);
    // fread returns a short count both at the end of the file and on an error, and only ferror
    // tells the two apart. The flag is cleared so the stream stays usable, and the position
    // becomes unknown.
    if (got < inCount && std::ferror(file)) {
      const int error = errno;
      std::clearerr(file);
      m_position = kUnknown;
      ThrowPkgRuntimeError(error);
    }
    Advance(got);
    return got;
  }

  void Write(const void* inBuffer, std::size_t inCount) override {
    std::FILE* file = Handle();
    SwitchTo(kWriting);
    const std::size_t put = std::fwrite(inBuffer, 1, inCount, file);
    if (std::ferror(file)) {
      const int error = errno;
      std::clearerr(file);
      m_position = kUnknown;
      ThrowPkgRuntimeError(error);
    }
    // The position moves by the bytes actually written before a short write is reported. A short
    // count with no error flag set is the write-file error.
    Advance(put);
    if (put != inCount) {
      throw PackageIOException(kPkgErrWriteFile);
    }
  }

  // Every reader of a shared package file positions it before each read; a seek to where the
  // file already is would only throw away the runtime's buffer, so it is skipped.
  void Seek(int64_t inOffset, int inOrigin) override {
    if (inOrigin == kPkgSeekBegin && m_position != kUnknown && inOffset == m_position) {
      return;
    }
    RealSeek(inOffset, inOrigin);
    // Only an absolute seek leaves a known position. Example: Seek(100, begin) followed by a
    // 40-byte Read leaves m_position at 140, so a later Seek(140, begin) is skipped.
    m_position = inOrigin == kPkgSeekBegin ? inOffset : kUnknown;
  }

  int64_t Tell() override {
    if (m_position != kUnknown) {
      return m_position;
    }
    const int64_t position = XPkgTell(Handle());
    if (position < 0) {
      ThrowPkgRuntimeError(errno);
    }
    m_position = position;
    return position;
  }

  void Flush() override {
    if (std::fflush(Handle()) != 0) {
      ThrowPkgRuntimeError(errno);
    }
  }

  void Truncate(int64_t inSize) override {
    if (!XPkgTruncate(Handle(), inSize)) {
      ThrowPkgRuntimeError(errno);
    }
  }

  int GetCapabilities() const override {
    return kPkgCapRead | kPkgCapWrite | kPkgCapSeek | kPkgCapTell | kPkgCapTruncate;
  }
  IPkgFileSystem* GetFileSystem() const override { return m_fileSystem; }
  PkgFSFileNamePtr GetFileName() const override { return m_name; }

 private:
  enum Direction { kIdle, kReading, kWriting };
  static constexpr int64_t kUnknown = -1;

  std::FILE* Handle() const {
    if (m_file == nullptr) {
      throw PackageIOException(kPkgErrUnsupportedOperation);
    }
    return m_file;
  }

  void RealSeek(int64_t inOffset, int inOrigin) {
    // Any real seek meets the runtime's rule, so the next transfer in either direction needs no
    // extra seek.
    m_direction = kIdle;
    if (!XPkgSeek(Handle(), inOffset, inOrigin)) {
      m_position = kUnknown;
      ThrowPkgRuntimeError(errno);
    }
  }

  // The C runtime needs a seek between a read and a following write, and the other way round.
  void SwitchTo(Direction inDirection) {
    if (m_direction != inDirection && m_direction != kIdle) {
      // A seek by 0 from the current place leaves m_position valid. Example: after a Read, a Write
      // seeks first; a Write after a Write does not.
      RealSeek(0, kPkgSeekCurrent);
    }
    m_direction = inDirection;
  }

  void Advance(std::size_t inCount) {
    if (m_position != kUnknown) {
      m_position += static_cast<int64_t>(inCount);
    }
  }

  IPkgFileSystem* m_fileSystem;
  PkgFSFileNamePtr m_name;
  int m_mode;
  std::FILE* m_file;
  // The runtime's buffer; the stream is closed before it is freed.
  std::unique_ptr<char[]> m_buffer;
  // Where the runtime's position is, or kUnknown, and what the last transfer was.
  int64_t m_position = 0;
  Direction m_direction = kIdle;
};

const char* ModeText(int inMode) {
  // ate and binary are masked off first, so mode 50 (out, trunc, binary) matches 18 and opens
  // "wb". Any mode with app or another bit left over gives null.
  switch (inMode & ~(kPkgModeAte | kPkgModeBinary)) {
    case kPkgModeIn:
      return "rb";
    case kPkgModeOut:
    case kPkgModeOut | kPkgModeTrunc:
      return "wb";
    case kPkgModeIn | kPkgModeOut:
      return "r+b";
    case kPkgModeIn | kPkgModeOut | kPkgModeTrunc:
      return "w+b";
    default:
      return nullptr;
  }
}

}  // namespace

BasePkgFileSystem* BasePkgFileSystem::GetInstance() {
  static std::mutex creation;
  static BasePkgFileSystem* instance = nullptr;
  std::lock_guard<std::mutex> lock(creation);
  if (instance == nullptr) {
    // Built once under the lock from the runtime's temporary folder, process id and clock; as a
    // function-local static it lasts until exit.
    static BasePkgFileSystem made(XPkgTempFolder(), XPkgProcessId(), static_cast<uint32_t>(std::clock()));
    instance = &made;
  }
  return instance;
}

// The counter starts at the low 16 bits of the negated process id, and the seed is that value XOR
// the byte-swapped low 16 bits of the clock. Example: id 1000 gives counter 0xFC18, and clock
// 0x1234 swaps to 0x3412, which makes the seed 0xC80A.
BasePkgFileSystem::BasePkgFileSystem(std::string inTempFolder, uint32_t inProcessId, uint32_t inClock)
    : m_processId(inProcessId),
      m_counter(static_cast<uint16_t>(0u - inProcessId)),
      m_seed(m_counter),
      m_tempFolder(std::move(inTempFolder)) {
  if (!m_tempFolder.empty() && m_tempFolder.back() != '/') {
    m_tempFolder += '/';
  }
  const uint16_t low = static_cast<uint16_t>(inClock);
  const uint16_t swapped = static_cast<uint16_t>((low << 8) | (low >> 8));
  m_seed = static_cast<uint16_t>(m_seed ^ swapped);
  if (m_seed == 0) {
    m_seed = 0xFFFF;
  }
}

std::string BasePkgFileSystem::NextTempFileName() {
  if (m_tempFolder.empty()) {
    return std::string();
  }
  // The counter is rotated before it advances. Rotation and XOR with a fixed seed are both
  // one-to-one, so 65,536 successive counters give distinct names. Example: 0xFC18 rotates to
  // 0x8FC1, XOR 0xC80A gives 0x47CB, and process id 0x3E8 makes "mox003E847CB".
  const uint16_t rotated = static_cast<uint16_t>((m_counter >> 4) | (m_counter << 12));
  ++m_counter;
  char name[32];
  std::snprintf(name, sizeof(name), "mox%05X%04X", m_processId, static_cast<unsigned>(m_seed ^ rotated));
  return m_tempFolder + name;
}

PkgFSFilePtr BasePkgFileSystem::OpenFile(const PkgFSFileNamePtr& inFileName, int inMode) {
  const char* mode = ModeText(inMode);
  if (mode == nullptr || !inFileName) {
    throw PackageIOException(kPkgErrUnsupportedOperation);
  }
  int error = 0;
  std::FILE* file = XPkgOpen(inFileName->GetPath(), mode, error);
  if (file == nullptr) {
    ThrowPkgRuntimeError(error);
  }
  return PkgFSFilePtr(new BasePkgFSFile(this, inFileName, inMode & ~(kPkgModeAte | kPkgModeBinary), file));
}

PkgFSFilePtr BasePkgFileSystem::CreateTempFile() {
  // Existing names (EEXIST) are skipped for up to 65,536 tries, and any other failure throws at
  // once. An empty temporary folder ends the loop with the create-temp-file error.
  for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
    const std::string path = NextTempFileName();
    if (path.empty()) {
      break;
    }
    int error = 0;
    std::FILE* file = XPkgCreateExclusive(path, error);
    if (file != nullptr) {
      return PkgFSFilePtr(
          new BasePkgFSFile(this, MakeFileName(path), kPkgModeIn | kPkgModeOut | kPkgModeTrunc, file));
    }
    if (error != EEXIST) {
      ThrowPkgRuntimeError(error);
    }
  }
  throw PackageIOException(kPkgErrCreateTempFile);
}

void BasePkgFileSystem::RemoveFile(const PkgFSFileNamePtr& inFileName) {
  if (!inFileName) {
    throw PackageException(kPkgErrBadArgument);
  }
  const int error = XPkgRemove(inFileName->GetPath());
  if (error != 0) {
    ThrowPkgRuntimeError(error);
  }
}

PkgFSFilePtr IPkgFileSystem::CreateFileBeside(const PkgFSFileNamePtr&) { return CreateTempFile(); }

void IPkgFileSystem::ReplaceFile(const PkgFSFileNamePtr&, const PkgFSFileNamePtr&) {
  throw PackageIOException(kPkgErrUnsupportedOperation);
}

PkgFSFilePtr BasePkgFileSystem::CreateFileBeside(const PkgFSFileNamePtr& inFileName) {
  if (!inFileName) {
    throw PackageException(kPkgErrBadArgument);
  }
  for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
    char suffix[32];
    // The suffix uses the shared counter without rotation or seed, so each call also advances the
    // counter behind temporary names.
    std::snprintf(suffix, sizeof(suffix), ".new%05X%04X", m_processId, static_cast<unsigned>(m_counter++));
    const std::string path = inFileName->GetPath() + suffix;
    int error = 0;
    std::FILE* file = XPkgCreateExclusive(path, error);
    if (file != nullptr) {
      XPkgCopyPermissions(inFileName->GetPath(), file);
      return PkgFSFilePtr(
          new BasePkgFSFile(this, MakeFileName(path), kPkgModeIn | kPkgModeOut | kPkgModeTrunc, file));
    }
    if (error != EEXIST) {
      ThrowPkgRuntimeError(error);
    }
  }
  throw PackageIOException(kPkgErrCreateTempFile);
}

void BasePkgFileSystem::ReplaceFile(const PkgFSFileNamePtr& inReplacement, const PkgFSFileNamePtr& inTarget) {
  if (!inReplacement || !inTarget) {
    throw PackageException(kPkgErrBadArgument);
  }
  const int error = XPkgRename(inReplacement->GetPath(), inTarget->GetPath());
  if (error != 0) {
    ThrowPkgRuntimeError(error);
  }
}

PkgFSFileNamePtr BasePkgFileSystem::MakeFileName(const std::string& inPath) {
  return PkgFSFileNamePtr(new PkgFSFileName(this, inPath));
}

}  // namespace pkg
