/*
 * Serves package files from memory: a map from each path to a shared byte vector, with OpenFile
 * handing out MemPkgFSFile handles that read, write, seek and truncate that vector in place. Every
 * handle opened on a path shares the path's vector, so writes through one handle are seen by the
 * others and by GetFile. Opening for output, CreateTempFile and CreateFileBeside put a fresh empty
 * vector under a name, and ReplaceFile moves a vector to another name. A handle keeps the vector
 * it was opened on even after the map has moved on.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "PkgFSFileName.h"
#include "pkg/PkgException.h"
#include "pkg/PkgMemFileSystem.h"

namespace pkg {

namespace {

// A file over a shared byte vector; the position may lie beyond the end (reads there return 0,
// writes there fill the gap with zeros).
class MemPkgFSFile : public IPkgFSFile {
 public:
  MemPkgFSFile(IPkgFileSystem* inFileSystem, PkgFSFileNamePtr inName, int inMode,
               boost::shared_ptr<MemPkgFileSystem::Bytes> inBytes)
      : m_fileSystem(inFileSystem), m_name(std::move(inName)), m_mode(inMode), m_bytes(std::move(inBytes)) {}

  int GetMode() const override { return m_mode; }
  // Dropping the pointer makes every later call that goes through Bytes() throw
  // kPkgErrUnsupportedOperation; the vector itself lives on while the map or other handles hold
  // it.
  void Close() override { m_bytes.reset(); }

  std::size_t Read(void* outBuffer, std::size_t inCount) override {
    // Bytes() runs before the mode check, so a closed handle reports an unsupported operation
    // rather than EBADF.
    const auto& bytes = Bytes();
    if ((m_mode & kPkgModeIn) == 0) {
      ThrowPkgRuntimeError(EBADF);
    }
    if (m_position >= bytes.size()) {
      return 0;
    }
    // The subtraction cannot wrap because the position is below the size here; e.g. size 10,
    // position 7 and a request for 8 copy 3 bytes.
    const std::size_t count =
        static_cast<std::size_t>(std::min<uint64_t>(inCount, bytes.size() - m_position));
    std::memcpy(outBuffer, bytes.data() + m_position, count);
    m_position += count;
    return count;
  }

  void Write(const void* inBuffer, std::size_t inCount) override {
    auto& bytes = Bytes();
    if ((m_mode & kPkgModeOut) == 0) {
      ThrowPkgRuntimeError(EBADF);
    }
    if (inCount == 0) {
      return;
    }
    // Tested as position > max - count so the sum itself cannot overflow; a position beyond
    // max_size, reachable through Seek, always fails here.
    if (m_position > bytes.max_size() - inCount) {
      ThrowPkgRuntimeError(EFBIG);
    }
    const uint64_t end = m_position + inCount;
    // E.g. a 4-byte vector with the position at 10 and 3 bytes to write grows to 13, with bytes 4
    // to 9 forming the gap.
    if (end > bytes.size()) {
      bytes.resize(static_cast<std::size_t>(end));
    }
    std::memcpy(bytes.data() + m_position, inBuffer, inCount);
    m_position = end;
  }

  void Seek(int64_t inOffset, int inOrigin) override {
    const auto& bytes = Bytes();
    int64_t base = 0;
    if (inOrigin == kPkgSeekCurrent) {
      base = static_cast<int64_t>(m_position);
    } else if (inOrigin == kPkgSeekEnd) {
      base = static_cast<int64_t>(bytes.size());
    } else if (inOrigin != kPkgSeekBegin) {
      ThrowPkgRuntimeError(EINVAL);
    }
    // Refuses a target before 0 and a sum beyond the int64_t range; targets past the end are
    // allowed and only matter to a later read or write.
    if ((inOffset < 0 && base + inOffset < 0) ||
        (inOffset > 0 && base > std::numeric_limits<int64_t>::max() - inOffset)) {
      ThrowPkgRuntimeError(EINVAL);
    }
    m_position = static_cast<uint64_t>(base + inOffset);
  }

  int64_t Tell() override {
    Bytes();
    return static_cast<int64_t>(m_position);
  }

  void Flush() override { Bytes(); }

  void Truncate(int64_t inSize) override {
    if (inSize < 0) {
      ThrowPkgRuntimeError(EINVAL);
    }
    // The position is left as it is and may end up past the new end, where reads return 0.
    Bytes().resize(static_cast<std::size_t>(inSize));
  }

  int GetCapabilities() const override {
    return kPkgCapRead | kPkgCapWrite | kPkgCapSeek | kPkgCapTell | kPkgCapTruncate;
  }
  IPkgFileSystem* GetFileSystem() const override { return m_fileSystem; }
  PkgFSFileNamePtr GetFileName() const override { return m_name; }

 private:
  MemPkgFileSystem::Bytes& Bytes() const {
    if (!m_bytes) {
      throw PackageIOException(kPkgErrUnsupportedOperation);
    }
    return *m_bytes;
  }

  IPkgFileSystem* m_fileSystem;
  PkgFSFileNamePtr m_name;
  int m_mode;
  boost::shared_ptr<MemPkgFileSystem::Bytes> m_bytes;
  uint64_t m_position = 0;
};

}  // namespace

PkgFSFilePtr MemPkgFileSystem::OpenFile(const PkgFSFileNamePtr& inFileName, int inMode) {
  if (!inFileName) {
    throw PackageIOException(kPkgErrUnsupportedOperation);
  }
  // Ate and Binary are dropped, so every handle starts at position 0; the remaining bits must
  // match one of the cases exactly.
  const int mode = inMode & ~(kPkgModeAte | kPkgModeBinary);
  const std::string path = inFileName->GetPath();
  const auto found = m_files.find(path);
  switch (mode) {
    // Reading, with or without writing, needs an existing file and shares its vector.
    case kPkgModeIn:
    case kPkgModeIn | kPkgModeOut:
      if (found == m_files.end()) {
        ThrowPkgRuntimeError(ENOENT);
      }
      return PkgFSFilePtr(new MemPkgFSFile(this, inFileName, mode, found->second));
    // These modes always start from a new empty vector that replaces any earlier one under the
    // path.
    case kPkgModeOut:
    case kPkgModeOut | kPkgModeTrunc:
    case kPkgModeIn | kPkgModeOut | kPkgModeTrunc: {
      auto bytes = boost::shared_ptr<Bytes>(new Bytes());
      m_files[path] = bytes;
      return PkgFSFilePtr(new MemPkgFSFile(this, inFileName, mode, bytes));
    }
    // Any other combination, such as input with truncation, is refused.
    default:
      throw PackageIOException(kPkgErrUnsupportedOperation);
  }
}

PkgFSFilePtr MemPkgFileSystem::CreateTempFile() {
  std::string path;
  do {
    // The counter is shared with CreateFileBeside and only grows; taken names are skipped, e.g.
    // with mem-temp-3 taken and the counter at 3, mem-temp-4 is used.
    path = "mem-temp-" + std::to_string(m_tempCounter++);
  } while (m_files.count(path) != 0);
  return OpenFile(MakeFileName(path), kPkgModeIn | kPkgModeOut | kPkgModeTrunc);
}

void MemPkgFileSystem::RemoveFile(const PkgFSFileNamePtr& inFileName) {
  // A null name and an unknown path both report ENOENT.
  if (!inFileName || m_files.erase(inFileName->GetPath()) == 0) {
    ThrowPkgRuntimeError(ENOENT);
  }
}

PkgFSFilePtr MemPkgFileSystem::CreateFileBeside(const PkgFSFileNamePtr& inFileName) {
  if (!inFileName) {
    throw PackageException(kPkgErrBadArgument);
  }
  std::string path;
  do {
    path = inFileName->GetPath() + ".new-" + std::to_string(m_tempCounter++);
  } while (m_files.count(path) != 0);
  return OpenFile(MakeFileName(path), kPkgModeIn | kPkgModeOut | kPkgModeTrunc);
}

void MemPkgFileSystem::ReplaceFile(const PkgFSFileNamePtr& inReplacement, const PkgFSFileNamePtr& inTarget) {
  if (!inReplacement || !inTarget) {
    throw PackageException(kPkgErrBadArgument);
  }
  const auto found = m_files.find(inReplacement->GetPath());
  if (found == m_files.end()) {
    ThrowPkgRuntimeError(ENOENT);
  }
  // The pointer is copied before the erase destroys the map's copy; whatever vector the target
  // name held before is dropped from the map.
  const boost::shared_ptr<Bytes> bytes = found->second;
  m_files.erase(found);
  m_files[inTarget->GetPath()] = bytes;
}

PkgFSFileNamePtr MemPkgFileSystem::MakeFileName(const std::string& inPath) {
  return PkgFSFileNamePtr(new PkgFSFileName(this, inPath));
}

void MemPkgFileSystem::AddFile(const std::string& inPath, Bytes inBytes) {
  m_files[inPath] = boost::shared_ptr<Bytes>(new Bytes(std::move(inBytes)));
}

bool MemPkgFileSystem::HasFile(const std::string& inPath) const { return m_files.count(inPath) != 0; }

MemPkgFileSystem::Bytes MemPkgFileSystem::GetFile(const std::string& inPath) const {
  const auto found = m_files.find(inPath);
  // A missing path gives an empty vector, the same as an empty file; HasFile tells the two apart.
  return found == m_files.end() ? Bytes() : *found->second;
}

}  // namespace pkg
