#include "ziputils/TZInternalZipUtils.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>

#include "pkg/PkgException.h"
#include "pkg/zip/ZipLayout.h"
#include "pkg/zip/ZipPackageFactory.h"
#include "platform/FileXferBytes.h"
#include "platform/TZAssert.h"
#include "platform/TZFile.h"
#include "platform/TZPath.h"
#include "platform/TZStreamUtil.h"
#include "platform/TZString.h"

namespace {

// Files are copied in blocks of this size, so memory stays bounded whatever an entry's size.
constexpr std::size_t kCopyBlock = 1024 * 1024;

// The destination of the running Unzip, and its text as the file layer writes it.
TZString gDestinationFolder;
std::string gDestinationText;
// The folder (as entry name components) that the last extracted file went into. Archives list a
// folder's files together, so its parents are made, and checked, once rather than per file.
std::optional<std::vector<std::string>> gLastFileFolder;

// A failure of the extraction itself (as opposed to the package library's), with the entry's
// stored name when it concerns one.
class TZUnzipError : public std::runtime_error {
 public:
  TZUnzipError(std::string inEntry, const std::string& inReason)
      : std::runtime_error(inReason), m_entry(std::move(inEntry)) {}
  const std::string& Entry() const { return m_entry; }

 private:
  std::string m_entry;
};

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
TZPath TargetPath(const std::vector<std::string>& inComponents) {
  TZPath target(gDestinationFolder);
  std::string expected = gDestinationText;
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

void ExtractDirectory(const std::vector<std::string>& inComponents) {
  TZFile folder(TargetPath(inComponents));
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
// afterwards.
void CopyEntry(pkg::IPkgFile& inFile, pkg::IPkgStream& inStream, ITZStream& inWriter) {
  const uint64_t size = inFile.GetSize64();
  const std::size_t blockSize =
      static_cast<std::size_t>(std::max<uint64_t>(1, std::min<uint64_t>(size, kCopyBlock)));
  std::unique_ptr<char[]> block(new char[blockSize]);
  uint64_t written = 0;
  uint32_t crc = 0;
  for (;;) {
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

// Writes the file; on any failure the file is removed again, so that no partial or garbage file
// of the entry stays behind.
void ExtractFile(pkg::IPkgFile& inFile, const std::vector<std::string>& inComponents) {
  pkg::PkgStreamPtr stream = inFile.OpenStream(pkg::kPkgModeIn, false);
  const std::vector<std::string> folder(inComponents.begin(), inComponents.end() - 1);
  if (gLastFileFolder != folder) {
    gLastFileFolder.reset();
    ExtractDirectory(folder);
    gLastFileFolder = folder;
  }
  // The write stream creates the file, or truncates an existing one. Making the file first and
  // truncating it on open would cost more than a system call: ext4 starts writing out the data
  // of a file truncated to nothing when it is closed.
  TZFile target(TargetPath(inComponents));
  std::unique_ptr<ITZStream> writer =
      TZStreamUtil::NewWriteStream(target, FileXferBytes::kOpenWrite | FileXferBytes::kOpenCreate);
  if (!writer) {
    TZReportAssert("", "..\\..\\..\\source\\components\\ziputils\\TZInternalZipUtils", 819);
    throw TZUnzipError("", "cannot open the target file");
  }
  try {
    CopyEntry(inFile, *stream, *writer);
    writer.reset();
  } catch (...) {
    writer.reset();
    target.Delete();
    throw;
  }
}

void ExtractComponents(pkg::IPkgEntry& inEntry, const std::vector<std::string>& inComponents) {
  if (inEntry.GetType() == pkg::kPkgEntryFile) {
    if (inComponents.empty()) {
      throw TZUnzipError("", "file entry without a name");
    }
    ExtractFile(*inEntry.AsFile(), inComponents);
  } else if (inEntry.GetType() == pkg::kPkgEntryDirectory) {
    ExtractDirectory(inComponents);
  }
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

// Runs inStep for the entry inName; a failure that names no entry is given this one's name.
template <class F>
void ForEntry(const std::string& inName, F inStep) {
  try {
    inStep();
  } catch (const TZUnzipError& e) {
    if (!e.Entry().empty()) {
      throw;
    }
    throw TZUnzipError(inName, e.what());
  } catch (const std::exception& e) {
    throw TZUnzipError(inName, e.what());
  }
}

}  // namespace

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

void TZInternalZipUtils::ExtractEntry(const pkg::PkgEntryPtr& inEntry) {
  const std::string name = inEntry->GetName();
  if (name.empty()) {
    return;
  }
  ForEntry(name,
           [&] { ExtractComponents(*inEntry, NameComponents(name, pkg::zip::GetZipEntryFlags(*inEntry))); });
}

int TZInternalZipUtils::Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder) {
  std::string ignored;
  return Unzip(inZipPath, inDestinationFolder, ignored);
}

int TZInternalZipUtils::Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder,
                              std::string& outFailure) {
  outFailure.clear();
  try {
    pkg::zip::ZipPackageFactory* factory = pkg::zip::ZipPackageFactory::GetInstance();
    pkg::PackagePtr package = factory->OpenPackage(inZipPath.ToString().ToUTF8(), pkg::kPkgModeIn, nullptr,
                                                   pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
    // Everything that can be known about the archive is checked before anything is written:
    // its layout, then every entry's name.
    pkg::zip::ZipLayoutProblem problem;
    if (!pkg::zip::CheckZipLayout(*package, problem)) {
      throw TZUnzipError(problem.entry, problem.reason);
    }
    std::vector<std::pair<pkg::PkgEntryPtr, std::vector<std::string>>> plan;
    for (const pkg::PkgEntryPtr& entry : package->GetEntries(pkg::PkgDirectoryPtr(), "")) {
      const std::string name = entry->GetName();
      if (!name.empty()) {
        plan.emplace_back(entry, NameComponents(name, pkg::zip::GetZipEntryFlags(*entry)));
        if (entry->GetType() == pkg::kPkgEntryFile && plan.back().second.empty()) {
          throw TZUnzipError(name, "file entry without a name");
        }
      }
    }
    // A relative destination is taken from the current folder: the file layer makes folders of
    // absolute paths only.
    TZPath destination(inDestinationFolder);
    if (!destination.IsAbsolute() && !destination.MakeAbsolute()) {
      throw TZUnzipError("", "the destination folder's path is not valid");
    }
    gDestinationFolder = destination.ToString();
    gDestinationText = TZPath(gDestinationFolder).ToString().ToUTF8();
    gLastFileFolder.reset();
    for (const auto& item : plan) {
      ForEntry(item.first->GetName(), [&] { ExtractComponents(*item.first, item.second); });
    }
    package->Close();
    return 0;
  } catch (const TZUnzipError& e) {
    outFailure = (e.Entry().empty() ? std::string() : "entry \"" + Printable(e.Entry()) + "\": ") + e.what();
  } catch (const std::exception& e) {
    outFailure = e.what();
  } catch (...) {
    outFailure = "unknown failure";
  }
  // Dropping the package closes it and deletes its temporary files.
  return 1;
}
