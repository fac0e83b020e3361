/*
 * Checks that a zip package's entries lie in its file as its central directory says: not
 * encrypted, each local header before the directory with the same name, and data neither running
 * into the directory nor overlapping. CheckZipLayout reads every local header in one pass.
 * CheckZipCentralLayout checks only what the central records show, using the least size a local
 * header can take, and returns each entry's span up to the next entry. CheckZipEntryLocalHeader
 * then reads one local header and checks it against that span. The remaining functions read or set
 * zip-only details of an entry.
 */
#include "pkg/zip/ZipLayout.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "pkg/PkgException.h"
#include "zip/ZipPackage.h"

namespace pkg {
namespace zip {

namespace {

// Flag bit 0: encrypted; bit 6: strong encryption.
constexpr uint16_t kEncryptedFlags = 0x0001 | 0x0040;

// An entry's byte range [start, end) in the file, with name pointing at the central entry's name
// for the problem text.
struct Span {
  uint64_t start;
  uint64_t end;
  const std::string* name;
};

ZipPackage& OpenZipPackage(IPackage& inPackage) {
  auto* package = dynamic_cast<ZipPackage*>(&inPackage);
  if (package == nullptr) {
    throw PackageException(kPkgErrBadArgument);
  }
  package->RequireOpen();
  return *package;
}

// The checks of an entry that need only its central record: not encrypted, and its local header
// inside the entry data (which end at inLimit, where the central directory starts).
bool CheckCentralEntry(const ZpCentralDirEntry& inCentral, uint64_t inLimit, ZipLayoutProblem& outProblem) {
  const std::string& name = inCentral.GetName();
  if ((inCentral.GetFlags() & kEncryptedFlags) != 0) {
    outProblem = {name, "encrypted entries are not supported"};
    return false;
  }
  if (inCentral.GetLocalHeaderOffset() >= inLimit) {
    outProblem = {name, "local header lies outside the entry data"};
    return false;
  }
  return true;
}

}  // namespace

bool CheckZipLayout(IPackage& inPackage, ZipLayoutProblem& outProblem) {
  ZipPackage& package = OpenZipPackage(inPackage);
  const ZpCentralDir& directory = *package.GetCentralDir();
  IPkgFSFile& file = *package.GetFile();
  // Entry data end where the central directory starts.
  const uint64_t limit = directory.GetOffset();

  std::vector<Span> spans;
  spans.reserve(directory.GetEntries().size());
  for (const ZpCentralDirEntryPtr& central : directory.GetEntries()) {
    if (!CheckCentralEntry(*central, limit, outProblem)) return false;
    const std::string& name = central->GetName();
    const uint64_t start = central->GetLocalHeaderOffset();
    // Reading the local header gives its real total size, which fixes where the entry data start.
    const ZpLocalFileEntryPtr local = central->ReadLocalHeader(file);
    if (local->GetName() != name) {
      outProblem = {name, "local header name differs from the central directory's"};
      return false;
    }
    central->SetLocalInfo(*local);
    const uint64_t dataStart = start + local->GetTotalSize();
    const uint64_t size = central->GetCompressedSize();
    // Written so that no sum can overflow: e.g. limit 1000, data start 900 and size 150 fail
    // because 150 > 100.
    if (dataStart > limit || size > limit - dataStart) {
      outProblem = {name, "entry data run into the central directory"};
      return false;
    }
    spans.push_back(Span{start, dataStart + size, &name});
  }
  // Once sorted by start, a span can only overlap the one before it; e.g. [0,50) then [40,80)
  // fails because 40 < 50, and the later entry is named.
  std::sort(spans.begin(), spans.end(),
            [](const Span& inA, const Span& inB) { return inA.start < inB.start; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) {
      outProblem = {*spans[i].name, "entry data overlap those of \"" + *spans[i - 1].name + "\""};
      return false;
    }
  }
  return true;
}

bool CheckZipCentralLayout(IPackage& inPackage, std::vector<ZipEntrySpan>& outSpans,
                           uint64_t& outDirectoryOffset, ZipLayoutProblem& outProblem) {
  const ZpCentralDir& directory = *OpenZipPackage(inPackage).GetCentralDir();
  const uint64_t limit = directory.GetOffset();
  outDirectoryOffset = limit;
  outSpans.clear();
  std::vector<Span> spans;
  spans.reserve(directory.GetEntries().size());
  for (const ZpCentralDirEntryPtr& central : directory.GetEntries()) {
    if (!CheckCentralEntry(*central, limit, outProblem)) return false;
    const std::string& name = central->GetName();
    const uint64_t start = central->GetLocalHeaderOffset();
    // The least the entry takes: its fixed local header, its name (the same as here) and data.
    const uint64_t least = kZpLocalHeaderSize + name.size();
    const uint64_t size = central->GetCompressedSize();
    // start < limit holds from CheckCentralEntry, and the first test keeps limit - start - least
    // non-negative, so neither subtraction wraps.
    if (least > limit - start || size > limit - start - least) {
      outProblem = {name, "entry data run into the central directory"};
      return false;
    }
    spans.push_back(Span{start, start + least + size, &name});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& inA, const Span& inB) { return inA.start < inB.start; });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // The last span runs to the directory; since every end is at most limit, an overlap is only
    // found when a next entry exists.
    const uint64_t next = i + 1 < spans.size() ? spans[i + 1].start : limit;
    if (next < spans[i].end) {
      outProblem = {*spans[i + 1].name, "entry data overlap those of \"" + *spans[i].name + "\""};
      return false;
    }
    // The returned span reaches the next entry's start, the room the real local header and data
    // may fill.
    outSpans.push_back(ZipEntrySpan{spans[i].start, next});
  }
  return true;
}

bool GetZipEntryLocalOffset(const IPkgEntry& inEntry, uint64_t& outOffset) {
  const auto* entry = dynamic_cast<const ZipPkgEntry*>(&inEntry);
  if (entry == nullptr || !entry->GetCentralEntry()) {
    return false;
  }
  outOffset = entry->GetCentralEntry()->GetLocalHeaderOffset();
  return true;
}

bool CheckZipEntryLocalHeader(IPackage& inPackage, const IPkgEntry& inEntry, uint64_t inSpanEnd,
                              ZipLayoutProblem& outProblem) {
  auto* package = dynamic_cast<ZipPackage*>(&inPackage);
  const auto* entry = dynamic_cast<const ZipPkgEntry*>(&inEntry);
  // inSpanEnd is expected to be at least the entry's local header offset, as the span ends from
  // CheckZipCentralLayout are.
  if (package == nullptr || entry == nullptr || !entry->GetCentralEntry()) {
    throw PackageException(kPkgErrBadArgument);
  }
  package->RequireOpen();
  ZpCentralDirEntry& central = *entry->GetCentralEntry();
  const std::string& name = central.GetName();
  const ZpLocalFileEntryPtr local = central.ReadLocalHeader(*package->GetFile());
  if (local->GetName() != name) {
    outProblem = {name, "local header name differs from the central directory's"};
    return false;
  }
  const uint64_t start = central.GetLocalHeaderOffset();
  const uint64_t size = central.GetCompressedSize();
  // The real local header size replaces the least size assumed before, so a larger header can now
  // run into the next entry.
  if (local->GetTotalSize() > inSpanEnd - start || size > inSpanEnd - start - local->GetTotalSize()) {
    outProblem = {name, "entry data run into the next entry's"};
    return false;
  }
  // Local info is stored only after both checks pass.
  central.SetLocalInfo(*local);
  return true;
}

bool IsZipPackageStart(const std::string& inFirstBytes) {
  if (inFirstBytes.size() < 4) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(inFirstBytes.data());
  // The split-archive marker throws rather than returning false; the only signature accepted is
  // the local file header's.
  if (bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 0x07 && bytes[3] == 0x08) {
    throw PackageException(kPkgErrSplitZip);
  }
  return bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 0x03 && bytes[3] == 0x04;
}

uint16_t GetZipEntryFlags(const IPkgEntry& inEntry) {
  const auto* entry = dynamic_cast<const ZipPkgEntry*>(&inEntry);
  // Entries of other packages, or entries without a central record, report no flags.
  return entry != nullptr && entry->GetCentralEntry() ? entry->GetCentralEntry()->GetFlags() : 0;
}

uint32_t GetZipEntryUnixMode(const IPkgEntry& inEntry) {
  const auto* entry = dynamic_cast<const ZipPkgEntry*>(&inEntry);
  return entry != nullptr ? entry->GetUnixMode() : 0;
}

void SetZipEntryUnixMode(IPkgEntry& inEntry, uint32_t inMode) {
  auto* entry = dynamic_cast<ZipPkgEntry*>(&inEntry);
  // The mode must fit in 16 bits.
  if (entry == nullptr || inMode > 0xFFFF) {
    throw PackageException(kPkgErrBadArgument);
  }
  entry->SetUnixMode(inMode);
}

}  // namespace zip
}  // namespace pkg
