#include "ziputils/TZInternalZipUtils.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cctype>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "XTZUnzipCore.h"
#include "XTZUnzipModes.h"
#include "pkg/PkgException.h"
#include "pkg/PkgOptions.h"
#include "pkg/zip/ZipLayout.h"
#include "pkg/zip/ZipPackageFactory.h"
#include "platform/FileXferBytes.h"
#include "platform/TZAssert.h"
#include "platform/TZFile.h"
#include "platform/TZMutex.h"
#include "platform/TZPath.h"
#include "platform/TZStreamUtil.h"
#include "platform/TZString.h"
#include "platform/TZWorkerThread.h"
#include "tarsel/orn/CoreFileUtils.h"

namespace tzunzip {

// Files are copied in blocks of this size, so memory stays bounded whatever an entry's size.
constexpr std::size_t kCopyBlock = 1024 * 1024;

// Threads of one call: each holds a copy block, an inflater and its own package (its central
// directory in memory), so their number is capped.
constexpr unsigned kMaxWorkers = 4;
// Below these totals the calling thread unpacks alone: a thread and a second package cost more
// than they could save.
constexpr uint64_t kThreadedMinBytes = 4 * 1024 * 1024;
constexpr std::size_t kThreadedMinFiles = 8;
// Each extra thread's package holds every entry of the archive in memory, about 800 bytes an
// entry; together they hold at most this many, so that they stay below about 16 MiB.
constexpr std::size_t kExtraEntryBudget = 20000;

// The destination of the last Unzip call, for ExtractEntry; each call itself uses its own copy.
TZMutex gLastTargetMutex;
std::optional<TZUnzipTarget> gLastTarget;

// Code page 437, bytes 0x80 to 0xFF: the characters of names stored without the UTF-8 flag.
const char16_t kCP437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUTF8(std::string& ioText, uint32_t inCodePoint) {
  if (inCodePoint < 0x80) {
    ioText += static_cast<char>(inCodePoint);
  } else if (inCodePoint < 0x800) {
    ioText += static_cast<char>(0xC0 | (inCodePoint >> 6));
    ioText += static_cast<char>(0x80 | (inCodePoint & 0x3F));
  } else {
    ioText += static_cast<char>(0xE0 | (inCodePoint >> 12));
    ioText += static_cast<char>(0x80 | ((inCodePoint >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (inCodePoint & 0x3F));
  }
}

// Well-formed UTF-8 (shortest forms only, no surrogates, nothing above U+10FFFF).
bool IsStrictUTF8(const std::string& inText) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(inText.data());
  const std::size_t size = inText.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;   // over-long below U+0800
      high = lead == 0xED ? 0x9F : 0xBF;  // surrogates U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;   // over-long below U+10000
      high = lead == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
    } else {
      return false;  // a stray continuation byte, C0/C1 (over-long) or F5..FF
    }
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// The components that inRawName adds below the destination, or a TZUnzipError saying why the
// name is refused.
std::vector<std::string> NameComponents(const std::string& inRawName, uint16_t inFlags) {
  std::string decoded;
  if (!TZInternalZipUtils::DecodeEntryName(inRawName, (inFlags & pkg::zip::kZipFlagUtf8) != 0, decoded)) {
    throw TZUnzipError(inRawName, "name is not valid UTF-8 though flagged so, or holds NUL");
  }
  std::vector<std::string> components;
  if (!TZInternalZipUtils::SplitEntryName(decoded, components)) {
    throw TZUnzipError(inRawName, "name would leave the destination");
  }
  return components;
}

// The target path of the components. The path is built by the file layer and then compared, as
// text, with the destination followed by exactly these components: what is created is what was
// checked.
TZPath TargetPath(const TZUnzipTarget& inTarget, const std::vector<std::string>& inComponents) {
  TZPath target(inTarget.folder);
  std::string expected = inTarget.text;
  for (const auto& component : inComponents) {
    target.Append(tarsel::orn::APathComponent(TZString(component.c_str()).ToAString()));
    if (expected.empty() || expected.back() != '/') {
      expected += '/';
    }
    expected += component;
  }
  if (target.ToString().ToUTF8() != expected) {
    throw TZUnzipError("", "path does not lie under the destination");
  }
  return target;
}

uint32_t UpdateCRC(uint32_t inCRC, const char* inBytes, std::size_t inCount) {
  uLong crc = inCRC;
  while (inCount > 0) {
    const uInt step = inCount > (1u << 30) ? (1u << 30) : static_cast<uInt>(inCount);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(inBytes), step);
    inBytes += step;
    inCount -= step;
  }
  return static_cast<uint32_t>(crc);
}

void WriteBlock(ITZStream& inWriter, const char* inBytes, std::size_t inCount) {
  if (inCount != 0 && inWriter.XferBytes(const_cast<char*>(inBytes), inCount) != inCount) {
    throw TZUnzipError("", "short write");
  }
}

// The permission bits given to an entry that carries the Unix mode inMode: never set-uid,
// set-gid, sticky, group or other write; owner bits kept, and the owner may always read (and
// enter a folder). 04777 -> 0755, 0200 -> 0600, folder 0600 -> 0700.
uint32_t PermissionsToApply(uint32_t inMode, bool inFolder) {
  constexpr uint32_t kKept = 0755;
  constexpr uint32_t kOwnerRead = 0400;
  constexpr uint32_t kOwnerEnter = 0100;
  return (inMode & kKept) | kOwnerRead | (inFolder ? kOwnerEnter : 0);
}

void SetPermissions(const TZPath& inPath, uint32_t inMode, bool inFolder) {
  std::string why;
  if (!XTZSetPermissions(inPath.ToString().ToUTF8(), PermissionsToApply(inMode, inFolder), why)) {
    throw TZUnzipError("", why);
  }
}

// A link entry's target is read whole before anything is written; targets are short paths.
constexpr uint64_t kMaxLinkTarget = 4095;

bool IsLinkMode(uint32_t inMode) { return (inMode & pkg::zip::kZipModeTypeMask) == pkg::zip::kZipModeLink; }

// The target a link entry holds, checked against the central directory's size and CRC-32.
std::string ReadLinkTarget(pkg::IPkgFile& inFile) {
  const uint64_t size = inFile.GetSize64();
  if (size == 0 || size > kMaxLinkTarget) {
    throw TZUnzipError("", "link target is empty or too long");
  }
  std::string target(static_cast<std::size_t>(size), '\0');
  pkg::PkgStreamPtr stream = inFile.OpenStream(pkg::kPkgModeIn, false);
  stream->read(&target[0], static_cast<std::streamsize>(size));
  const bool whole = static_cast<uint64_t>(stream->gcount()) == size;
  stream->Close();
  if (!whole) {
    throw TZUnzipError("", "data end before the entry's size");
  }
  if (UpdateCRC(0, target.data(), target.size()) != inFile.GetCRC()) {
    throw TZUnzipError("", "CRC-32 differs from the central directory's");
  }
  return target;
}

// Whether a link at inLinkPath (components below the destination) holding inTarget points
// inside the destination: the target is relative, and read from the link's own folder it never
// climbs above the destination. A ".." is taken only from a folder that the unzip itself makes
// (inFolders, or the destination): the system resolves ".." after a link from where that link
// leads, so "a/up/../.." escapes when "a/up" is a link to "..". Links the target passes through
// are themselves checked by this rule, so every link made stays inside. A path that the package
// does not make (inPackagePaths: its folders, files and links) but that is a link already in the
// destination (inIsForeignLink) could lead anywhere: a target through one is refused.
template <class IsForeignLink>
bool LinkStaysInside(const std::vector<std::string>& inLinkPath, const std::string& inTarget,
                     const std::set<std::vector<std::string>>& inFolders,
                     const std::set<std::vector<std::string>>& inPackagePaths,
                     IsForeignLink inIsForeignLink) {
  if (inTarget.empty() || inTarget[0] == '/' || inTarget.find('\0') != std::string::npos) {
    return false;
  }
  std::vector<std::string> position(inLinkPath.begin(), inLinkPath.end() - (inLinkPath.empty() ? 0 : 1));
  std::size_t start = 0;
  while (start <= inTarget.size()) {
    const std::size_t end = inTarget.find('/', start);
    const std::string part =
        inTarget.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      if (position.empty() || inFolders.count(position) == 0) {
        return false;
      }
      position.pop_back();
    } else if (!part.empty() && part != ".") {
      position.push_back(part);
      if (inPackagePaths.count(position) == 0 && inIsForeignLink(position)) {
        return false;
      }
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return true;
}

// Whether the path of inComponents below the destination is a link already there.
bool IsLinkInDestination(const TZUnzipTarget& inTarget, const std::vector<std::string>& inComponents) {
  return TZFile(TargetPath(inTarget, inComponents)).GetAttribute(tarsel::orn::AFile::kIsAlias);
}

// The folder inComponents and every folder above it below the destination.
void AddFolders(const std::vector<std::string>& inComponents, std::set<std::vector<std::string>>& ioFolders) {
  std::vector<std::string> folder;
  for (const auto& component : inComponents) {
    folder.push_back(component);
    ioFolders.insert(folder);
  }
}

// Makes the folder and those above it below the destination. A link already standing for one
// of them would lead the entries elsewhere, outside the destination perhaps: such a path is
// refused, never followed. Every folder is made here before any file is written, so the files'
// paths are checked too.
void ExtractDirectory(const TZUnzipTarget& inTarget, const std::vector<std::string>& inComponents) {
  TZFile folder(TargetPath(inTarget, inComponents));
  TZPath step(inTarget.folder);
  for (const auto& component : inComponents) {
    step.Append(tarsel::orn::APathComponent(TZString(component.c_str()).ToAString()));
    const TZFile existing(step);
    if (existing.GetAttribute(tarsel::orn::AFile::kIsAlias)) {
      throw TZUnzipError("", "path leads through a link already in the destination");
    }
    if (!existing.Exists()) {
      break;
    }
  }
  int error = 0;
  if (!folder.MakeDirectory(true, &error) && !folder.GetAttribute(tarsel::orn::AFile::kIsDirectory)) {
    throw TZUnzipError("", "cannot create the folder");
  }
}

// Copies the entry's data into the target. The stream is read from start to end without moving,
// so a deflated entry is inflated straight into the target rather than first into a temporary
// file: the package needs no second copy's room in the temporary folder, and every byte is
// written once. The central directory's size bounds the read (the library stops a deflated entry
// that inflates past it), and the bytes written are checked against its size and CRC-32
// afterwards. When inStop is set (another thread failed), the copy ends before the next block.
void CopyEntry(pkg::IPkgFile& inFile, pkg::IPkgStream& inStream, ITZStream& inWriter,
               const std::atomic<bool>* inStop) {
  const uint64_t size = inFile.GetSize64();
  const std::size_t blockSize =
      static_cast<std::size_t>(std::max<uint64_t>(1, std::min<uint64_t>(size, kCopyBlock)));
  std::unique_ptr<char[]> block(new char[blockSize]);
  uint64_t written = 0;
  uint32_t crc = 0;
  for (;;) {
    if (inStop != nullptr && inStop->load(std::memory_order_relaxed)) {
      throw TZUnzipStopped();
    }
    inStream.read(block.get(), static_cast<std::streamsize>(blockSize));
    const std::size_t got = static_cast<std::size_t>(inStream.gcount());
    if (got == 0) {
      break;
    }
    written += got;
    if (written > size) {
      throw TZUnzipError("", "data run past the entry's size");
    }
    WriteBlock(inWriter, block.get(), got);
    crc = UpdateCRC(crc, block.get(), got);
  }
  inStream.Close();
  if (!inWriter.Flush()) {
    throw TZUnzipError("", "flush failed");
  }
  if (written != size) {
    throw TZUnzipError("", "data end before the entry's size");
  }
  if (crc != inFile.GetCRC()) {
    throw TZUnzipError("", "CRC-32 differs from the central directory's");
  }
}

// Writes the file into its folder, which exists already; on any failure, and when stopped, the
// file is removed again, so that no partial or garbage file of the entry stays behind. Something
// already at the path (a file of an earlier run, a link) is replaced only by a whole, checked
// entry: the entry is written beside it under a fresh name and renamed over it, so a failure
// keeps the old file and a link is replaced rather than written through.
// An entry that carries a Unix mode gets its permissions once its data are written and checked
// (inMode 0: the system's defaults).
void ExtractFile(pkg::IPkgFile& inFile, const TZUnzipTarget& inTarget,
                 const std::vector<std::string>& inComponents, uint32_t inMode,
                 const std::atomic<bool>* inStop) {
  pkg::PkgStreamPtr stream = inFile.OpenStream(pkg::kPkgModeIn, false);
  // The write stream creates the file. Making the file first and truncating it on open would
  // cost more than a system call: ext4 starts writing out the data of a file truncated to nothing
  // when it is closed.
  const TZFile target(TargetPath(inTarget, inComponents));
  TZFile written(target);
  std::unique_ptr<ITZStream> writer =
      TZStreamUtil::NewWriteStream(written, FileXferBytes::kOpenWrite | FileXferBytes::kOpenCreateNew);
  if (!writer && tarsel::orn::CoreFileUtils::CreateUniqueFile(target.GetPath().Parent(), ".tzunzip-",
                                                              TZString(".part").ToAString(), written)) {
    // Opened exclusively again, so that nothing put at the fresh name meanwhile is written through.
    written.Delete();
    writer = TZStreamUtil::NewWriteStream(written, FileXferBytes::kOpenWrite | FileXferBytes::kOpenCreateNew);
  }
  if (!writer) {
    TZReportAssert("", "..\\..\\..\\source\\components\\ziputils\\TZInternalZipUtils", 819);
    throw TZUnzipError("", "cannot open the target file");
  }
  try {
    CopyEntry(inFile, *stream, *writer, inStop);
    writer.reset();
    if (inMode != 0) {
      SetPermissions(written.GetPath(), inMode, false);
    }
  } catch (...) {
    writer.reset();
    written.Delete();
    throw;
  }
  if (!(written == target) && !tarsel::orn::CoreFileUtils::MoveFileW(written, target, false)) {
    written.Delete();
    throw TZUnzipError("", "cannot replace what is at the target's path");
  }
}

std::vector<std::string> ParentOf(const std::vector<std::string>& inComponents) {
  return std::vector<std::string>(inComponents.begin(), inComponents.end() - (inComponents.empty() ? 0 : 1));
}

// An entry name as one printable line: control bytes, quotes and backslashes escaped, and every
// byte above 0x7F too when the name is not well-formed UTF-8.
std::string Printable(const std::string& inName) {
  static const char kHex[] = "0123456789ABCDEF";
  const bool utf8 = IsStrictUTF8(inName);
  std::string text;
  for (const char c : inName) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\' || (byte >= 0x80 && !utf8)) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
    } else {
      text += c;
    }
  }
  return text;
}

// The failure line of an exception.
std::string Describe(const TZUnzipError& inError) {
  return (inError.Entry().empty() ? std::string() : "entry \"" + Printable(inError.Entry()) + "\": ") +
         inError.what();
}

pkg::PackagePtr OpenForReading(const std::string& inZipPath, bool inLocalHeadersLater) {
  pkg::PkgOptionsPtr options;
  if (inLocalHeadersLater) {
    auto later = boost::make_shared<pkg::BasePkgOptions>();
    later->SetOption(pkg::IPkgOptions::kOptionLocalHeadersLater, 1);
    options = later;
  }
  return pkg::zip::ZipPackageFactory::GetInstance()->OpenPackage(inZipPath, pkg::kPkgModeIn, nullptr, options,
                                                                 pkg::XMLParserPtr());
}

// The package's entries in stored order.
std::vector<pkg::PkgEntryPtr> EntryList(pkg::IPackage& inPackage) {
  std::vector<pkg::PkgEntryPtr> entries;
  for (const pkg::PkgEntryPtr& entry : inPackage.GetEntries(pkg::PkgDirectoryPtr(), "")) {
    entries.push_back(entry);
  }
  return entries;
}

// The plan item of an entry: its name checked, and a link entry's target read.
TZPlanItem PlanEntry(std::size_t inIndex, const pkg::PkgEntryPtr& inEntry, const std::string& inName) {
  TZPlanItem item{inIndex,
                  inName,
                  inEntry->GetType(),
                  NameComponents(inName, pkg::zip::GetZipEntryFlags(*inEntry)),
                  pkg::zip::GetZipEntryUnixMode(*inEntry),
                  std::string()};
  ForEntry(inName, [&] {
    if (item.type == pkg::kPkgEntryFile && item.components.empty()) {
      throw TZUnzipError("", "file entry without a name");
    }
    if (IsLinkMode(item.mode)) {
      if (item.type != pkg::kPkgEntryFile) {
        throw TZUnzipError("", "link entry named as a folder");
      }
      item.linkTarget = ReadLinkTarget(*inEntry->AsFile());
    }
  });
  return item;
}

// Checks the plan's link entries before anything is written: each takes a path that no other
// entry takes and that no folder of the package needs, and points inside the destination.
void CheckLinks(const std::vector<TZPlanItem>& inPlan, const TZUnzipTarget& inTarget) {
  std::set<std::vector<std::string>> folders;
  std::multiset<std::vector<std::string>> leaves;  // paths of files and links
  for (const TZPlanItem& item : inPlan) {
    if (item.type == pkg::kPkgEntryDirectory) {
      AddFolders(item.components, folders);
    } else if (item.type == pkg::kPkgEntryFile) {
      AddFolders(ParentOf(item.components), folders);
      leaves.insert(item.components);
    }
  }
  std::set<std::vector<std::string>> packagePaths(folders);
  packagePaths.insert(leaves.begin(), leaves.end());
  for (const TZPlanItem& item : inPlan) {
    if (item.linkTarget.empty()) {
      continue;
    }
    if (folders.count(item.components) != 0 || leaves.count(item.components) > 1) {
      throw TZUnzipError(item.name, "link entry shares its path with another entry");
    }
    if (!LinkStaysInside(
            item.components, item.linkTarget, folders, packagePaths,
            [&](const std::vector<std::string>& inPath) { return IsLinkInDestination(inTarget, inPath); })) {
      throw TZUnzipError(item.name,
                         "link target \"" + Printable(item.linkTarget) + "\" leaves the destination");
    }
  }
}

void MakeLink(const TZUnzipTarget& inTarget, const TZPlanItem& inItem) {
  std::string why;
  if (!XTZMakeLink(inItem.linkTarget, TargetPath(inTarget, inItem.components).ToString().ToUTF8(), why)) {
    throw TZUnzipError("", why);
  }
}

// What the threads of one Unzip call share. The file entries are handed out by one counter over
// the plan, so that a thread that drew small files takes the next one while another copies a
// large one. The first failure raises the stop flag; every thread reads it between blocks and
// entries, so the others end promptly.
class TZUnzipRun {
 public:
  TZUnzipRun(std::string inZipPath, TZUnzipTarget inTarget, const std::vector<TZPlanItem>& inPlan,
             std::size_t inEntryCount)
      : m_zipPath(std::move(inZipPath)),
        m_target(std::move(inTarget)),
        m_plan(inPlan),
        m_entryCount(inEntryCount) {
    for (std::size_t i = 0; i < m_plan.size(); ++i) {
      if (m_plan[i].IsFile()) {
        m_files.push_back(i);
      }
    }
  }

  const std::string& ZipPath() const { return m_zipPath; }

  // Writes file entries, found by index in inEntries (one package's list, used by this thread
  // alone), until none is left, this thread fails or another one has. Throws nothing.
  void ExtractFiles(const std::vector<pkg::PkgEntryPtr>& inEntries) {
    for (;;) {
      if (m_stop.load()) {
        return;
      }
      const std::size_t next = m_next.fetch_add(1);
      if (next >= m_files.size()) {
        return;
      }
      const TZPlanItem& item = m_plan[m_files[next]];
      try {
        ForEntry(item.name, [&] {
          ExtractFile(*inEntries[item.index]->AsFile(), m_target, item.components, item.mode, &m_stop);
        });
      } catch (const TZUnzipStopped&) {
        return;
      } catch (const TZUnzipError& e) {
        Fail(m_files[next], Describe(e));
        return;
      } catch (...) {
        Fail(m_files[next], "entry \"" + Printable(item.name) + "\": unknown failure");
        return;
      }
    }
  }

  // Checks that a package opened again on the archive holds the entries of the plan: the same
  // number, and the same name and type at each planned position.
  void CheckSameEntries(const std::vector<pkg::PkgEntryPtr>& inEntries) const {
    bool same = inEntries.size() == m_entryCount;
    for (std::size_t i = 0; same && i < m_plan.size(); ++i) {
      const pkg::IPkgEntry& entry = *inEntries[m_plan[i].index];
      same = entry.GetName() == m_plan[i].name && entry.GetType() == m_plan[i].type;
    }
    if (!same) {
      throw TZUnzipError("", "the archive changed while it was unpacked");
    }
  }

  // Records a failure (inPlanIndex: the entry's position in the plan, kNoEntry for none) and
  // stops the call. Of several failures the one earliest in archive order is kept; a failure of
  // no entry comes after every entry's.
  static constexpr std::size_t kNoEntry = std::numeric_limits<std::size_t>::max();
  void Fail(std::size_t inPlanIndex, std::string inFailure) {
    {
      TZLock lock(m_mutex);
      if (!m_failed || inPlanIndex < m_failedAt) {
        m_failed = true;
        m_failedAt = inPlanIndex;
        m_failure = std::move(inFailure);
      }
    }
    m_stop.store(true);
  }

  // After every thread has ended: whether the call failed, and the failure line.
  bool Failed(std::string& outFailure) {
    TZLock lock(m_mutex);
    outFailure = m_failure;
    return m_failed;
  }

 private:
  const std::string m_zipPath;
  const TZUnzipTarget m_target;
  const std::vector<TZPlanItem>& m_plan;
  const std::size_t m_entryCount;    // entries in the package, empty names included
  std::vector<std::size_t> m_files;  // plan positions of the file entries, in archive order
  std::atomic<std::size_t> m_next{0};
  std::atomic<bool> m_stop{false};
  TZMutex m_mutex;  // guards the three fields below
  bool m_failed = false;
  std::size_t m_failedAt = kNoEntry;
  std::string m_failure;
};

// An extra thread of a call: reads the archive through a package of its own (a package belongs
// to one thread at a time), checked as the calling thread's was and matched against the plan.
class TZUnzipWorker : public TZWorkerThread {
 public:
  explicit TZUnzipWorker(TZUnzipRun& inRun) : TZWorkerThread(2), m_run(inRun) {}
  ~TZUnzipWorker() override { Join(); }

  // Nothing escapes: a failure is recorded in the run.
  void Run() override {
    try {
      pkg::PackagePtr package = OpenForReading(m_run.ZipPath());
      pkg::zip::ZipLayoutProblem problem;
      if (!pkg::zip::CheckZipLayout(*package, problem)) {
        throw TZUnzipError(problem.entry, problem.reason);
      }
      const std::vector<pkg::PkgEntryPtr> entries = EntryList(*package);
      m_run.CheckSameEntries(entries);
      m_run.ExtractFiles(entries);
      package->Close();
    } catch (const TZUnzipError& e) {
      m_run.Fail(TZUnzipRun::kNoEntry, Describe(e));
    } catch (const std::exception& e) {
      m_run.Fail(TZUnzipRun::kNoEntry, e.what());
    } catch (...) {
      m_run.Fail(TZUnzipRun::kNoEntry, "unknown failure");
    }
  }

 private:
  TZUnzipRun& m_run;
};

}  // namespace tzunzip

using namespace tzunzip;

bool TZInternalZipUtils::DecodeEntryName(const std::string& inRawName, bool inUTF8Flag,
                                         std::string& outText) {
  outText.clear();
  if (inRawName.find('\0') != std::string::npos) {
    return false;
  }
  if (IsStrictUTF8(inRawName)) {
    outText = inRawName;
    return true;
  }
  if (inUTF8Flag) {
    return false;
  }
  outText.reserve(inRawName.size() * 3);
  for (const char c : inRawName) {
    const auto byte = static_cast<unsigned char>(c);
    AppendUTF8(outText, byte < 0x80 ? byte : kCP437High[byte - 0x80]);
  }
  return true;
}

bool TZInternalZipUtils::SplitEntryName(const std::string& inName, std::vector<std::string>& outComponents) {
  outComponents.clear();
  if (inName.find('\0') != std::string::npos) {
    return false;
  }
  if (!inName.empty() && (inName[0] == '/' || inName[0] == '\\')) {
    return false;
  }
  std::size_t start = 0;
  while (start <= inName.size()) {
    const std::size_t end = inName.find_first_of("/\\", start);
    const std::string component =
        inName.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component == "..") {
      return false;
    }
    // A drive ("C:") is refused where it would start the path.
    if (outComponents.empty() && component.size() >= 2 &&
        std::isalpha(static_cast<unsigned char>(component[0])) && component[1] == ':') {
      return false;
    }
    if (!component.empty() && component != ".") {
      outComponents.push_back(component);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return true;
}

unsigned TZInternalZipUtils::WorkerCount(unsigned inMaxWorkers, uint64_t inBytes, std::size_t inFiles,
                                         std::size_t inEntries) {
  if (inBytes < kThreadedMinBytes || inFiles < kThreadedMinFiles) {
    return 1;
  }
  std::size_t workers = inMaxWorkers != 0 ? inMaxWorkers : std::thread::hardware_concurrency();
  workers = std::min<std::size_t>(
      {workers, kMaxWorkers, inFiles, 1 + kExtraEntryBudget / std::max<std::size_t>(inEntries, 1)});
  return static_cast<unsigned>(std::max<std::size_t>(workers, 1));
}

void TZInternalZipUtils::ExtractEntry(const pkg::PkgEntryPtr& inEntry) {
  const std::string name = inEntry->GetName();
  if (name.empty()) {
    return;
  }
  ForEntry(name, [&] {
    std::optional<TZUnzipTarget> target;
    {
      TZLock lock(gLastTargetMutex);
      target = gLastTarget;
    }
    if (!target) {
      throw TZUnzipError("", "no destination: Unzip has not run");
    }
    const TZPlanItem item = PlanEntry(0, inEntry, name);
    if (item.type == pkg::kPkgEntryFile) {
      ExtractDirectory(*target, ParentOf(item.components));
      if (item.linkTarget.empty()) {
        ExtractFile(*inEntry->AsFile(), *target, item.components, item.mode, nullptr);
      } else {
        // Alone, a link may climb only out of the folders above it.
        std::set<std::vector<std::string>> folders;
        AddFolders(ParentOf(item.components), folders);
        const std::set<std::vector<std::string>> ownPaths{item.components};
        if (!LinkStaysInside(item.components, item.linkTarget, folders, ownPaths,
                             [&](const std::vector<std::string>& inPath) {
                               return IsLinkInDestination(*target, inPath);
                             })) {
          throw TZUnzipError("", "link target \"" + Printable(item.linkTarget) + "\" leaves the destination");
        }
        MakeLink(*target, item);
      }
    } else if (item.type == pkg::kPkgEntryDirectory) {
      ExtractDirectory(*target, item.components);
      if (item.mode != 0 && !item.components.empty()) {
        SetPermissions(TargetPath(*target, item.components), item.mode, true);
      }
    }
  });
}

bool TZInternalZipUtils::EntryCarriesUnixMode(const TZPath& inZipPath, const std::string& inName) {
  std::vector<std::string> wanted;
  if (!SplitEntryName(inName, wanted)) {
    return false;
  }
  try {
    pkg::PackagePtr package = OpenForReading(inZipPath.ToString().ToUTF8());
    for (const pkg::PkgEntryPtr& entry : EntryList(*package)) {
      std::string decoded;
      std::vector<std::string> components;
      if (DecodeEntryName(entry->GetName(),
                          (pkg::zip::GetZipEntryFlags(*entry) & pkg::zip::kZipFlagUtf8) != 0, decoded) &&
          SplitEntryName(decoded, components) && components == wanted) {
        return pkg::zip::GetZipEntryUnixMode(*entry) != 0;
      }
    }
  } catch (const std::exception&) {
    // An archive that cannot be read carries no modes.
  }
  return false;
}

int TZInternalZipUtils::Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder) {
  std::string ignored;
  return Unzip(inZipPath, inDestinationFolder, ignored, 0);
}

int TZInternalZipUtils::Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder,
                              std::string& outFailure) {
  return Unzip(inZipPath, inDestinationFolder, outFailure, 0);
}

int TZInternalZipUtils::Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder,
                              std::string& outFailure, unsigned inMaxWorkers) {
  outFailure.clear();
  try {
    const std::string zipPath = inZipPath.ToString().ToUTF8();
    pkg::PackagePtr package = OpenForReading(zipPath);
    // Everything that can be known about the archive is checked before anything is written:
    // its layout, then every entry's name.
    pkg::zip::ZipLayoutProblem problem;
    if (!pkg::zip::CheckZipLayout(*package, problem)) {
      throw TZUnzipError(problem.entry, problem.reason);
    }
    const std::vector<pkg::PkgEntryPtr> entries = EntryList(*package);
    std::vector<TZPlanItem> plan;
    uint64_t bytes = 0;
    std::size_t files = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const pkg::PkgEntryPtr& entry = entries[i];
      const std::string name = entry->GetName();
      if (name.empty()) {
        continue;
      }
      plan.push_back(PlanEntry(i, entry, name));
      if (plan.back().IsFile()) {
        bytes += entry->AsFile()->GetSize64();
        ++files;
      }
    }
    // A relative destination is taken from the current folder: the file layer makes folders of
    // absolute paths only.
    TZPath destination(inDestinationFolder);
    if (!destination.IsAbsolute() && !destination.MakeAbsolute()) {
      throw TZUnzipError("", "the destination folder's path is not valid");
    }
    TZUnzipTarget target;
    target.folder = destination.ToString();
    target.text = TZPath(target.folder).ToString().ToUTF8();
    CheckLinks(plan, target);
    {
      TZLock lock(gLastTargetMutex);
      gLastTarget = target;
    }
    // Every folder is made here, once, in archive order, before any file is written: directory
    // entries and each file's folder. The threads then only write files.
    std::set<std::vector<std::string>> folders;
    for (const TZPlanItem& item : plan) {
      if (item.type != pkg::kPkgEntryFile && item.type != pkg::kPkgEntryDirectory) {
        continue;
      }
      const std::vector<std::string> folder =
          item.type == pkg::kPkgEntryFile ? ParentOf(item.components) : item.components;
      if (folders.count(folder) == 0) {
        ForEntry(item.name, [&] { ExtractDirectory(target, folder); });
        folders.insert(folder);
      }
    }
    TZUnzipRun run(zipPath, target, plan, entries.size());
    // Two files that land on one path must be written in archive order (the last one wins).
    const unsigned workers =
        FilesSharePath(plan) ? 1 : WorkerCount(inMaxWorkers, bytes, files, entries.size());
    std::vector<std::unique_ptr<TZUnzipWorker>> threads;
    for (unsigned i = 1; i < workers; ++i) {
      threads.push_back(std::make_unique<TZUnzipWorker>(run));
      try {
        threads.back()->Start();
      } catch (const std::exception&) {
        // The system refused a thread: the ones running, and this one, do the work.
        threads.pop_back();
        break;
      }
    }
    run.ExtractFiles(entries);
    for (auto& thread : threads) {
      thread->Join();
    }
    if (run.Failed(outFailure)) {
      return 1;
    }
    // Links come after every file and folder, so no entry is written through one; folders get
    // their modes last, deepest first, so that a folder the package makes read-only has taken
    // its files and links by then.
    for (const TZPlanItem& item : plan) {
      if (!item.linkTarget.empty()) {
        ForEntry(item.name, [&] { MakeLink(target, item); });
      }
    }
    std::vector<const TZPlanItem*> modedFolders;
    for (const TZPlanItem& item : plan) {
      if (item.type == pkg::kPkgEntryDirectory && item.mode != 0 && !item.components.empty()) {
        modedFolders.push_back(&item);
      }
    }
    std::stable_sort(modedFolders.begin(), modedFolders.end(),
                     [](const TZPlanItem* inA, const TZPlanItem* inB) {
                       return inA->components.size() > inB->components.size();
                     });
    for (const TZPlanItem* item : modedFolders) {
      ForEntry(item->name, [&] { SetPermissions(TargetPath(target, item->components), item->mode, true); });
    }
    package->Close();
    return 0;
  } catch (const TZUnzipError& e) {
    outFailure = Describe(e);
  } catch (const std::exception& e) {
    outFailure = e.what();
  } catch (...) {
    outFailure = "unknown failure";
  }
  // Dropping the package closes it and deletes its temporary files.
  return 1;
}
