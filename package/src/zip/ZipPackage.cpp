/*
 * Gives read access to a zip package through entry objects made on demand from central directory
 * headers and kept in the package's name-keyed map with a reference count of their own. A file
 * entry reads its bytes from one of three places: the package file, data staged in the update in
 * progress, or a temporary file that holds its inflated data. Directory listing walks the central
 * directory first and then the entries created in the update. Opening a package reads the end
 * records and the central directory, makes the root directory object and then checks the mimetype
 * entry against the package options. Cleanup paths run every step, keep the first error and
 * rethrow it at the end.
 */
#include "zip/ZipPackage.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <set>

#include "PkgPath.h"
#include "pkg/PkgException.h"
#include "pkg/zip/ZipLayout.h"
#include "zip/ZipPkgStream.h"
#include "zip/ZipPkgWriteStream.h"

namespace pkg {
namespace zip {

namespace {

// The largest offset that a signed 64-bit stream position can hold; StartPackageData rejects or
// clamps data positions past it.
constexpr uint64_t kMaxPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// Bytes inflated per step when an entry is copied into its temporary file.
constexpr std::size_t kTempFillBlock = 256 * 1024;
// The mime type is the first word of the "mimetype" entry; no sane media type is longer.
constexpr std::size_t kMimeTypeReadLimit = 4096;
// Read by GetMimeType and checked for storage and position by CheckMimetype.
const char* const kMimetypeName = "mimetype";

// Zip names that end in '/' are directories; an empty name never counts as one.
bool EndsWithSlash(const std::string& inName) { return !inName.empty() && inName.back() == '/'; }

// Method 0 is stored; every other method number in the header is reported as deflate.
int CompressionOf(const ZpCentralDirEntryPtr& inCentral) {
  return inCentral->GetMethod() == 0 ? kPkgCompressionStored : kPkgCompressionDeflate;
}

// Saturates for the 32-bit getters: 5368709120 (5 GiB) gives 4294967295 instead of wrapping to
// 1073741824.
uint32_t Clamp32(uint64_t inValue) {
  return inValue > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(inValue);
}

// Runs inStep, keeping the first exception in ioFirst instead of letting it out.
template <class F>
void KeepFirstError(std::exception_ptr& ioFirst, F inStep) {
  try {
    inStep();
  } catch (...) {
    // Only the first failure is recorded, so a cleanup sequence keeps running every step and still
    // reports the earliest cause.
    if (!ioFirst) {
      ioFirst = std::current_exception();
    }
  }
}

}  // namespace

// ---- BasePkgEntry

BasePkgEntry::BasePkgEntry(std::string inName, int inType, int inCompression)
    : m_name(std::move(inName)), m_type(inType), m_compression(inCompression) {}

// Entries of this base class cannot be removed; ZipPkgEntry overrides this with the writer's
// removal.
void BasePkgEntry::Remove() { throw PackageException(kPkgErrNotImplemented); }

// Any value other than stored or deflate throws and leaves the current method unchanged.
void BasePkgEntry::SetCompression(int inMethod) {
  if (inMethod != kPkgCompressionStored && inMethod != kPkgCompressionDeflate) {
    throw PackageException(kPkgErrBadArgument);
  }
  m_compression = inMethod;
}

// The count starts at 1, which is the package map's reference. SharePkgEntry adds one per shared
// pointer, and the object deletes itself when the last reference goes.
void BasePkgEntry::Release() {
  if (--m_references == 0) {
    delete this;
  }
}

// Each of ZipPkgFile and ZipPkgDirectory overrides the conversion that matches its own type, so
// the other one still throws.
PkgFilePtr BasePkgEntry::AsFile() { throw PackageException(kPkgErrUnsupportedOperation); }
PkgDirectoryPtr BasePkgEntry::AsDirectory() { throw PackageException(kPkgErrUnsupportedOperation); }

std::string BasePkgFile::ResolvePath(const std::string& inRelativePath) const {
  const auto* package = static_cast<const BasePackage*>(GetPackage());
  // The relative path is resolved against this file's own name, using the package's separators.
  return ResolvePkgPath(inRelativePath, GetName(), package->GetSeparators());
}

// ---- ZipPkgEntry

ZipPkgEntry::ZipPkgEntry(ZipPackage* inPackage, std::string inName, int inType,
                         ZpCentralDirEntryPtr inCentral)
    : BasePkgEntry(
          std::move(inName), inType,
          inCentral ? CompressionOf(inCentral)
                    : (inPackage->GetDefaultCompression() == kPkgCompressionStored ? kPkgCompressionStored
                                                                                   : kPkgCompressionDeflate)),
      m_package(inPackage),
      m_central(std::move(inCentral)) {
  // An entry from an existing header takes its size and CRC from the central header. Its local
  // header is read now unless the LocalHeadersLater option is set, so a broken local header fails
  // while the entry is being made.
  if (m_central) {
    m_size = m_central->GetUncompressedSize();
    m_crc = m_central->GetCRC();
    if (inPackage->GetOption(IPkgOptions::kOptionLocalHeadersLater) == 0) {
      GetLocalHeader();
    }
  }
}

IPackage* ZipPkgEntry::GetPackage() const { return m_package; }

uint32_t ZipPkgEntry::GetUnixMode() const {
  // A mode set by SetUnixMode wins. An entry without a central header has only that mode, and
  // otherwise gets 0.
  if (m_unixMode != 0 || !m_central) {
    return m_unixMode;
  }
  const uint8_t host = m_central->GetMadeByHost();
  // The mode is the high half of the external attributes: 0x81A40000 gives 0x81A4, a regular file
  // with permissions 0644. Other hosts give 0.
  return host == kZipHostUnix || host == kZipHostOSX ? m_central->GetExternalAttributes() >> 16 : 0;
}

const ZipPkgEntry::LocalHeaderInfo& ZipPkgEntry::GetLocalHeader() {
  // The values are cached after the first call. The values the central entry has already checked
  // are used when present; otherwise the local header is read from the package file.
  if (!m_local.read) {
    if (!m_central) {
      throw PackageException(kPkgErrEntryNotFound);
    }
    const ZpCentralDirEntry::LocalInfo& checked = m_central->GetLocalInfo();
    if (checked.read) {
      m_local.totalSize = checked.totalSize;
      m_local.method = checked.method;
    } else {
      const ZpLocalFileEntryPtr header = m_central->ReadLocalHeader(*m_package->GetFile());
      m_local.totalSize = header->GetTotalSize();
      m_local.method = header->GetMethod();
    }
    m_local.read = true;
  }
  return m_local;
}

// ---- ZipPkgFile

ZipPkgFile::ZipPkgFile(ZipPackage* inPackage, std::string inName, ZpCentralDirEntryPtr inCentral)
    : ZipPkgEntry(inPackage, std::move(inName), kPkgEntryFile, std::move(inCentral)) {}

// Closes the open streams and deletes the temporary file. Errors are swallowed here because a
// destructor cannot throw them.
ZipPkgFile::~ZipPkgFile() {
  try {
    CloseStreams();
    ReleaseTempData();
  } catch (const std::exception&) {
    // A destructor cannot report; the temporary file may stay behind.
  }
}

PkgStreamPtr ZipPkgFile::OpenStream(int inMode, bool inRaw) {
  m_package->RequireOpen();
  const bool in = (inMode & kPkgModeIn) != 0;
  const bool out = (inMode & kPkgModeOut) != 0;
  // The mode must ask for input or output. Asking for both at once is not implemented.
  if (!in && !out) {
    throw PackageException(kPkgErrBadArgument);
  }
  if (in && out) {
    throw PackageException(kPkgErrNotImplemented);
  }
  if (out) {
    return OpenWriteStream(inMode, inRaw);
  }
  // Reading from a package that was not opened for input is allowed only when the bytes come from
  // a complete temporary file or from staged data.
  if ((m_package->GetOpenMode(true) & kPkgModeIn) == 0 && !HasTempData() && !m_staged.present) {
    throw PackageException(kPkgErrWriteOnly);
  }
  // A new entry that has had nothing written to it has no bytes to read.
  if (!m_central && !HasTempData() && !m_staged.present) {
    throw PackageException(kPkgErrEntryNotFound);
  }
  // The reserve happens before the stream is made, so push_back cannot fail once the stream
  // exists. Every stream handed out is then in m_streams, which CloseStreams walks.
  m_streams.reserve(m_streams.size() + 1);
  auto* stream = new ZipPkgStream(this, inMode, inRaw);
  PkgStreamPtr shared(stream);
  m_streams.push_back(stream);
  return shared;
}

// Sizes of 4 GiB or more read as 0xFFFFFFFF here; GetSize64 gives the full value.
uint32_t ZipPkgFile::GetSize() const { return Clamp32(m_size); }
uint32_t ZipPkgFile::GetCompressedSize() const { return Clamp32(GetCompressedSize64()); }
uint64_t ZipPkgFile::GetCompressedSize64() const {
  // Data staged in the update in progress win over the central header. A new entry with nothing
  // written reports 0.
  if (m_staged.present) {
    return m_staged.compressedSize;
  }
  return m_central ? m_central->GetCompressedSize() : 0;
}

std::string ZipPkgFile::GetProperty(int inKey) const {
  // Keys up to kKeyTypeCreator are record keys stored in the entry's headers; every higher key is
  // a document property.
  if (inKey <= PkgPropertyMgr::kKeyTypeCreator) {
    const PkgPropertyMgr& properties = m_package->GetProperties();
    // Checks the key (code 22); then a value the client set wins over
    // the one in the central directory header.
    const std::string value = properties.GetRecordProperty(m_name, inKey);
    // A value the client set wins. So does the manager's value when the entry has no central
    // header.
    if (!m_central || properties.HasRecordProperty(m_name, inKey)) {
      return value;
    }
    if (inKey == PkgPropertyMgr::kKeyDate) {
      return PkgPropertyMgr::HexOfBytes(m_central->GetDosDateBytes(), 2);
    }
    if (inKey == PkgPropertyMgr::kKeyTime) {
      return PkgPropertyMgr::HexOfBytes(m_central->GetDosTimeBytes(), 2);
    }
    // Any other record key is type/creator: 8 header bytes as hex, or an empty string when the
    // header has no such block.
    const uint8_t* typeCreator = m_central->GetTypeCreatorBytes();
    return typeCreator == nullptr ? std::string() : PkgPropertyMgr::HexOfBytes(typeCreator, 8);
  }
  return m_package->GetProperties().GetDocumentProperty(m_name, inKey);
}

void ZipPkgFile::SetProperty(int inKey, const std::string& inValue) {
  if (inKey <= PkgPropertyMgr::kKeyTypeCreator) {
    // Negative record keys can be set at any time. Non-negative ones are refused once a write
    // stream is open or data are staged.
    if (inKey >= 0 && (m_writeStream != nullptr || m_staged.present)) {
      throw PackageException(kPkgErrUnsupportedOperation);
    }
    m_package->GetProperties().SetRecordProperty(m_name, inKey, inValue, 1);
    return;
  }
  m_package->GetProperties().SetDocumentProperty(m_name, inKey, inValue);
}

uint64_t ZipPkgFile::StartPackageData(ZipPkgStreamData& inData, bool inRaw) {
  // Staged data are read from the package file or the staging file. In raw mode they are passed
  // through as stored bytes, sized by their compressed size.
  if (m_staged.present) {
    // Data written in the update in progress.
    const uint64_t size = inRaw ? m_staged.compressedSize : m_staged.size;
    inData.Start(m_package->GetStagedFile(m_staged), inRaw ? kPkgCompressionStored : m_staged.method,
                 m_staged.offset, m_staged.offset + m_staged.compressedSize, size);
    return size;
  }
  // The data start right after the local header: a header at offset 1000 with a total size of 46
  // puts the data at 1046, and 200 compressed bytes end them at 1246.
  const uint64_t headerSize = GetLocalHeader().totalSize;
  const uint64_t headerOffset = m_central->GetLocalHeaderOffset();
  // Offsets whose data start would pass kMaxPosition are rejected as a bad record.
  if (headerOffset > kMaxPosition - headerSize) {
    throw PackageIOException(kPkgErrReadCDH);
  }
  const uint64_t start = headerOffset + headerSize;
  const uint64_t compressed = m_central->GetCompressedSize();
  // Only the end is clamped to kMaxPosition; the start has already been checked.
  const uint64_t end = compressed > kMaxPosition - start ? kMaxPosition : start + compressed;
  const int method = inRaw ? kPkgCompressionStored : m_compression;
  const uint64_t size = inRaw ? compressed : m_size;
  inData.Start(m_package->GetFile(), method, start, end, size);
  return size;
}

PkgFSFilePtr ZipPkgFile::OpenTempData() const {
  // Only a complete temporary file can be opened; a missing file or one still filling throws.
  if (!HasTempData()) {
    throw PackageException(kPkgErrEntryNotFound);
  }
  return m_tempName->GetFileSystem()->OpenFile(m_tempName, kPkgModeIn);
}

void ZipPkgFile::FillTempData() {
  // Returns at once when a temporary file name is already recorded, including while it is still
  // being filled.
  if (m_tempName) {
    return;
  }
  IPkgFileSystem* fileSystem = m_package->GetFileSystem();
  PkgFSFilePtr file = fileSystem->CreateTempFile();
  // The name is recorded before filling so that failure cleanup can delete the file. m_tempFilling
  // keeps HasTempData false until the file is complete.
  m_tempName = file->GetFileName();
  m_tempFilling = true;
  try {
    ZipPkgStreamData data;
    // The data are read not raw, so the temporary file holds the inflated bytes.
    StartPackageData(data, false);
    std::unique_ptr<char[]> block(new char[kTempFillBlock]);
    for (;;) {
      const std::size_t got = data.Read(block.get(), kTempFillBlock);
      // A read of 0 bytes marks the end of the entry's data.
      if (got == 0) {
        break;
      }
      file->Write(block.get(), got);
    }
    data.End();
    file->Close();
    m_tempFilling = false;
  } catch (...) {
    // A half-filled temporary file must not serve later streams.
    std::exception_ptr ignored;
    // Errors from this cleanup are dropped so that the original exception is the one rethrown.
    KeepFirstError(ignored, [&file] { file->Close(); });
    KeepFirstError(ignored, [this] { ReleaseTempData(); });
    throw;
  }
}

void ZipPkgFile::ReleaseTempData() {
  if (!m_tempName) {
    return;
  }
  // The name is cleared before the removal, so a failing RemoveFile still leaves no name behind
  // and a second call does nothing.
  PkgFSFileNamePtr name = std::move(m_tempName);
  m_tempName.reset();
  m_tempFilling = false;
  name->GetFileSystem()->RemoveFile(name);
}

void ZipPkgFile::RemoveStream(ZipPkgStream* inStream) {
  // Removes every copy of inStream's pointer; an unknown stream is ignored.
  m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), inStream), m_streams.end());
}

void ZipPkgFile::CloseStreams() {
  // The loop walks a copy, so it is not disturbed if closing a stream removes it from m_streams
  // through RemoveStream. Every stream is tried, and the first error is rethrown after all of
  // them.
  const std::vector<ZipPkgStream*> streams = m_streams;
  std::exception_ptr first;
  for (ZipPkgStream* stream : streams) {
    KeepFirstError(first, [stream] { stream->Close(); });
  }
  if (first) {
    std::rethrow_exception(first);
  }
}

// ---- ZipPkgDirectory

ZipPkgDirectory::ZipPkgDirectory(ZipPackage* inPackage, std::string inName, ZpCentralDirEntryPtr inCentral)
    : ZipPkgEntry(inPackage, std::move(inName), kPkgEntryDirectory, std::move(inCentral)) {}

// ---- the iterator

class ZipPackage::ZipPkgEntryIteratorImpl : public IPkgEntryIteratorImpl {
 public:
  ZipPkgEntryIteratorImpl(ZipPackage* inPackage, const PkgDirectoryPtr& inDirectory)
      : m_package(inPackage), m_centralDir(inPackage->m_centralDir), m_restricted(inDirectory != nullptr) {
    if (m_restricted) {
      m_base = inDirectory->GetName();
      if (m_base == "/") {
        m_base.clear();
      }
    }
    // Advancing here lets the iterator start on its first accepted entry, or already at the end.
    Advance();
  }

  bool AtEnd() const override { return m_current == nullptr; }

  PkgEntryPtr Current() const override {
    // A substitute is a directory that stands for the entries beneath it.
    if (m_substitute) {
      return m_substitute;
    }
    if (m_current == nullptr) {
      throw PackageException(kPkgErrIllegalState);
    }
    return SharePkgEntry<IPkgEntry>(m_current);
  }

  void Next() override {
    // Next at the end does nothing. Otherwise it drops any substitute before the next entry is
    // found.
    if (m_current == nullptr) {
      return;
    }
    m_substitute.reset();
    ++m_position;
    Advance();
  }

 private:
  // Moves to the first entry at or after the position that the filter accepts: first through the
  // central directory, then through the entries created in the update in progress.
  void Advance() {
    m_current = nullptr;
    if (!m_secondPhase) {
      const auto& list = m_centralDir->GetEntries();
      for (; m_position < list.size(); ++m_position) {
        if (Accept(m_package->EntryFor(list[m_position]))) {
          return;
        }
      }
      // Once the central directory is used up, the position restarts at 0 for the created entries.
      m_secondPhase = true;
      m_position = 0;
    }
    // By index: the list may grow while the iteration goes on.
    const auto& created = m_package->m_createdEntries;
    for (; m_position < created.size(); ++m_position) {
      ZipPkgEntry* entry = created[m_position];
      // Created entries that already have a central header were listed in the first phase.
      if (!entry->GetCentralEntry() && Accept(entry)) {
        return;
      }
    }
  }

  // Makes inEntry (or the directory that stands for it) current when the filter accepts it.
  bool Accept(ZipPkgEntry* inEntry) {
    // Entries removed in the update in progress are skipped.
    if (inEntry->IsRemoved()) {
      return false;
    }
    if (!m_restricted) {
      m_current = inEntry;
      return true;
    }
    const std::string& name = inEntry->Name();
    // The name must be longer than the base and start with it, so with base "a/" the directory
    // "a/" itself is not listed.
    if (name.size() <= m_base.size() || name.compare(0, m_base.size(), m_base) != 0) {
      return false;
    }
    const std::size_t slash = name.find('/', m_base.size());
    // When no '/' follows the base, the entry sits directly in the directory.
    if (slash == std::string::npos) {
      m_current = inEntry;
      return true;
    }
    const std::string subdirectory = name.substr(0, slash + 1);
    // Deeper names collapse to their first-level directory: "a/b/c.txt" and "a/b/" both give
    // "a/b/", which is listed once.
    if (!m_seen.insert(subdirectory).second) {
      return false;
    }
    // The directory object is made even when no header exists for it. m_current keeps AtEnd false,
    // while Current returns the substitute.
    ZipPkgEntry* directory = m_package->Lookup(subdirectory, kPkgEntryDirectory, false);
    m_substitute = SharePkgEntry<IPkgEntry>(directory);
    m_current = inEntry;
    return true;
  }

  ZipPackage* m_package;
  ZpCentralDirPtr m_centralDir;
  bool m_restricted;
  std::string m_base;
  // An index into the central directory list in the first phase and into the created entries in
  // the second.
  std::size_t m_position = 0;
  bool m_secondPhase = false;
  std::set<std::string> m_seen;
  ZipPkgEntry* m_current = nullptr;
  PkgEntryPtr m_substitute;
};

// ---- ZipPackage

ZipPackage::ZipPackage(PkgFSFileNamePtr inFileName, IPkgFileSystem* inFileSystem, PkgOptionsPtr inOptions,
                       XMLParserPtr inParser, const PkgSeparators& inSeparators)
    : BasePackage(std::move(inFileName), inFileSystem, std::move(inOptions), std::move(inParser),
                  inSeparators) {}

// Entries still shared by clients stay alive after this; only the map's own reference is released.
ZipPackage::~ZipPackage() {
  try {
    DoClose();
  } catch (const std::exception&) {
    // A destructor cannot report; everything it could free is freed.
  }
  for (auto& named : m_entries) {
    named.second->Release();
  }
}

void ZipPackage::Open(int inMode) {
  // A file that is already set means the package is open.
  if (m_file) {
    throw PackageException(kPkgErrAlreadyOpen);
  }
  if (!m_fileName) {
    throw PackageException(kPkgErrBadArgument);
  }
  m_openMode = inMode;
  // FileModeFor may open the file with more access than inMode asks for; m_openMode keeps inMode
  // itself.
  m_file = m_fileSystem->OpenFile(m_fileName, FileModeFor(inMode));
  Load();
}

void ZipPackage::OpenOnFile(const PkgFSFilePtr& inFile) {
  if (m_file) {
    throw PackageException(kPkgErrAlreadyOpen);
  }
  if (!inFile) {
    throw PackageException(kPkgErrBadArgument);
  }
  m_openMode = inFile->GetMode();
  m_file = inFile;
  Load();
}

void ZipPackage::Load() {
  // A truncating or write-only open starts with an empty central directory and reads nothing from
  // the file.
  if ((m_openMode & kPkgModeTrunc) != 0 || (m_openMode & kPkgModeIn) == 0) {
    m_centralDir.reset(new ZpCentralDir());
    m_open = true;
    // Opening the root directory creates its object in the map. m_open must already be true
    // because GetDirectory calls RequireOpen.
    GetDirectory("/", false);
    return;
  }
  // An archive still arriving may not have its first bytes yet: its reader checks them later
  // (IsZipPackageStart).
  if (GetOption(IPkgOptions::kOptionLocalHeadersLater) == 0 && !IsPackageFile(*m_file)) {
    throw PackageException(kPkgErrNotPackage);
  }
  ZpCentralDirPtr centralDir(new ZpCentralDir());
  // The end record is read first, then the ZIP64 end record, then the headers. m_centralDir is
  // replaced only after all three succeed.
  centralDir->ReadEnd(*m_file, m_properties.get());
  centralDir->ReadZip64End(*m_file);
  centralDir->ReadEntries(*m_file);
  m_centralDir = centralDir;
  m_open = true;
  GetDirectory("/", false);
  CheckMimetype();
}

void ZipPackage::CheckMimetype() {
  const int option = GetOption(IPkgOptions::kOptionMimetype);
  // With option 0 and LocalHeadersLater the check is skipped, since the local headers are not read
  // yet.
  if (option == 0 && GetOption(IPkgOptions::kOptionLocalHeadersLater) != 0) {
    return;
  }
  const bool strict = (option & IPkgOptions::kMimetypeStrict) != 0;
  const bool repair = (option & IPkgOptions::kMimetypeRepair) != 0;
  // When no file is named mimetype, strict mode throws. Otherwise the conformance error is
  // recorded, and a rewrite is requested only when the repair bit is set.
  if (GetEntryType(kMimetypeName) != kPkgEntryFile) {
    if (strict) {
      throw PackageException(kPkgErrMissingMimetype);
    }
    m_rewriteNeeded = repair;
    m_conformanceError = kPkgErrMissingMimetype;
    return;
  }
  auto* mimetype = static_cast<ZipPkgFile*>(Lookup(kMimetypeName, kPkgEntryFile, true));
  const ZpCentralDirEntryPtr& central = mimetype->GetCentralEntry();
  // The entry is valid only when it is stored in both headers and its local header is at offset 0,
  // which makes it the first entry.
  if (central && central->GetMethod() == 0 && central->GetLocalHeaderOffset() == 0 &&
      mimetype->GetLocalHeader().method == 0) {
    m_mimetypeValid = true;
    return;
  }
  if (strict) {
    throw PackageException(kPkgErrInvalidMimetype);
  }
  if (repair) {
    // The current type is read before SetMimeType replaces the entry's data.
    const std::string mimeType = GetMimeType();
    if (m_centralDir->FindEntry(kMimetypeName) != central) {
      throw PackageException(kPkgErrIllegalState);
    }
    // Rewriting the entry as the stored first entry needs the package writer.
    SetMimeType(mimeType);
    m_rewriteNeeded = true;
    return;
  }
  m_conformanceError = kPkgErrInvalidMimetype;
}

void ZipPackage::DoClose() {
  // A package that is neither open nor holding a file has nothing to close.
  if (!m_open && !m_file) {
    return;
  }
  std::exception_ptr first;
  // Every step runs even when an earlier one fails. m_open ends false either way, and the first
  // error is rethrown at the end.
  KeepFirstError(first, [this] { DropUpdate(); });
  for (auto& named : m_entries) {
    if (named.second->GetType() == kPkgEntryFile) {
      auto* file = static_cast<ZipPkgFile*>(named.second);
      KeepFirstError(first, [file] { file->CloseStreams(); });
      KeepFirstError(first, [file] { file->ReleaseTempData(); });
    }
  }
  m_centralDir.reset();
  if (m_file) {
    // The member is cleared before Close, so a failing Close still leaves the package without a
    // file.
    PkgFSFilePtr file = std::move(m_file);
    m_file.reset();
    KeepFirstError(first, [&file] { file->Close(); });
  }
  m_open = false;
  if (first) {
    std::rethrow_exception(first);
  }
}

std::string ZipPackage::BaseName(const PkgDirectoryPtr& inBase) const {
  // Without a base, paths are joined to the root separator.
  return inBase ? inBase->GetName() : std::string(1, m_separators.path);
}

int ZipPackage::GetEntryType(const std::string& inRelativePath, const PkgDirectoryPtr& inBase) {
  return GetEntryType(JoinPkgPath(inRelativePath, BaseName(inBase), m_separators));
}

int ZipPackage::GetEntryType(const std::string& inPath) {
  RequireOpen();
  const std::string name = NormalizePkgPath(inPath, m_separators);
  const auto found = m_entries.find(name);
  // The map comes first, so removals and entries created in the update are reflected before the
  // central directory is consulted.
  if (found != m_entries.end()) {
    return found->second->IsRemoved() ? kPkgEntryNone : found->second->GetType();
  }
  // A name found only in the central directory is typed by its trailing slash.
  if (m_centralDir->FindEntry(name)) {
    return EndsWithSlash(name) ? kPkgEntryDirectory : kPkgEntryFile;
  }
  return kPkgEntryNone;
}

PkgFilePtr ZipPackage::GetEntry(const std::string& inRelativePath, const PkgDirectoryPtr& inBase,
                                bool inMustExist) {
  return GetEntry(JoinPkgPath(inRelativePath, BaseName(inBase), m_separators), inMustExist);
}

PkgFilePtr ZipPackage::GetEntry(const std::string& inPath, bool inMustExist) {
  RequireOpen();
  // Lookup throws when an existing entry with this name is a directory.
  auto* file =
      static_cast<ZipPkgFile*>(Lookup(NormalizePkgPath(inPath, m_separators), kPkgEntryFile, inMustExist));
  return SharePkgEntry<IPkgFile>(file);
}

PkgDirectoryPtr ZipPackage::GetDirectory(const std::string& inRelativePath, const PkgDirectoryPtr& inBase,
                                         bool inMustExist) {
  return GetDirectory(JoinPkgPath(inRelativePath, BaseName(inBase), m_separators), inMustExist);
}

PkgDirectoryPtr ZipPackage::GetDirectory(const std::string& inPath, bool inMustExist) {
  RequireOpen();
  std::string path = inPath;
  // The separator is appended so that a path given with or without it reaches the same directory
  // name.
  if (!EndsWithSlash(path)) {
    path += m_separators.path;
  }
  auto* directory = static_cast<ZipPkgDirectory*>(
      Lookup(NormalizePkgPath(path, m_separators), kPkgEntryDirectory, inMustExist));
  return SharePkgEntry<IPkgDirectory>(directory);
}

PkgDirectoryPtr ZipPackage::GetRootDirectory() {
  return GetDirectory(std::string(1, m_separators.path), false);
}

ZipPkgEntry* ZipPackage::Lookup(const std::string& inName, int inType, bool inMustExist) {
  const auto found = m_entries.find(inName);
  if (found != m_entries.end()) {
    // An entry already in the map must have the type asked for.
    if (found->second->GetType() != inType) {
      throw PackageException(kPkgErrUnsupportedOperation);
    }
    return found->second;
  }
  // The name and the type must agree: a trailing slash is required for a directory and forbidden
  // for a file.
  if (EndsWithSlash(inName) != (inType == kPkgEntryDirectory)) {
    throw PackageException(kPkgErrBadArgument);
  }
  // A package without a central directory finds no header. Without inMustExist an empty new entry
  // is made and kept.
  ZpCentralDirEntryPtr central = m_centralDir ? m_centralDir->FindEntry(inName) : ZpCentralDirEntryPtr();
  if (!central && inMustExist) {
    throw PackageException(kPkgErrEntryNotFound);
  }
  ZipPkgEntry* entry = nullptr;
  if (inType == kPkgEntryDirectory) {
    entry = new ZipPkgDirectory(this, inName, central);
  } else {
    entry = new ZipPkgFile(this, inName, central);
  }
  m_entries.emplace(inName, entry);
  return entry;
}

ZipPkgEntry* ZipPackage::EntryFor(const ZpCentralDirEntryPtr& inCentral) {
  // Returns the object already in the map when one exists. Otherwise the new object's type follows
  // the header name's trailing slash.
  const std::string& name = inCentral->GetName();
  const auto found = m_entries.find(name);
  if (found != m_entries.end()) {
    return found->second;
  }
  ZipPkgEntry* entry = nullptr;
  if (EndsWithSlash(name)) {
    entry = new ZipPkgDirectory(this, name, inCentral);
  } else {
    entry = new ZipPkgFile(this, name, inCentral);
  }
  m_entries.emplace(name, entry);
  return entry;
}

std::string ZipPackage::GetMimeType() {
  RequireOpen();
  // A package without a mimetype file reports an empty type.
  if (GetEntryType(kMimetypeName) != kPkgEntryFile) {
    return std::string();
  }
  PkgStreamPtr stream = GetEntry(kMimetypeName, true)->OpenStream(kPkgModeIn, false);
  // At most kMimeTypeReadLimit bytes are read, and text is cut to the count actually read.
  std::string text(kMimeTypeReadLimit, '\0');
  stream->read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(stream->gcount()));
  stream->Close();
  const auto isSpace = [](char inChar) { return std::isspace(static_cast<unsigned char>(inChar)) != 0; };
  // Returns the first whitespace-delimited word: "  text/plain\r\n" gives "text/plain".
  // All-whitespace content gives an empty string.
  const auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  return std::string(begin, std::find_if(begin, text.end(), isSpace));
}

PkgEntryRange ZipPackage::GetEntries(const PkgDirectoryPtr& inDirectory, const std::string& inPattern) {
  RequireOpen();
  // Filtering by a pattern is not implemented; only an empty pattern is accepted.
  if (!inPattern.empty()) {
    throw PackageException(kPkgErrNotImplemented);
  }
  boost::shared_ptr<IPkgEntryIteratorImpl> impl(new ZipPkgEntryIteratorImpl(this, inDirectory));
  // The end of the range is a default-constructed iterator.
  return PkgEntryRange{PkgEntryIterator(impl), PkgEntryIterator()};
}

}  // namespace zip
}  // namespace pkg
