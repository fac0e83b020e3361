// Checks of a zip package's layout that a reader which writes entries to disk makes before it
// writes anything: facts of the zip records that the package object model does not carry.
//
// CheckZipLayout walks every central directory header of a package opened for reading and
// refuses, naming the first entry concerned:
//   - an encrypted entry (general purpose flag bit 0 or 6): its data cannot be read;
//   - a local header whose name differs from the central directory's name (byte for byte);
//   - entry data (local header, name, extra field and compressed data) that run into the
//     central directory or past the end of the file;
//   - two entries whose local headers and data overlap (one byte range serving several
//     entries is how a small archive expands to gigabytes).
// The local headers are read on the way (their record codes are thrown as usual, 2 and 4 to 8),
// and the entry objects made later use what was read instead of reading them again.
//
// Threads: as the package, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/Package.h"

namespace pkg {
namespace zip {

struct ZipLayoutProblem {
  std::string entry;   // the entry's stored name, raw bytes
  std::string reason;  // what is wrong, one short clause
};

// True when the layout is sound; else false with the problem. Code 22 when inPackage is not
// a zip package; code 24 when it is not open.
bool CheckZipLayout(IPackage& inPackage, ZipLayoutProblem& outProblem);

// The same checks for a reader that has only the end of the archive so far (the end records
// and the central directory): the central directory's own facts are checked now (encryption,
// local headers inside the entry data, no two entries at one offset, room for each entry's
// fixed header, name and data before the next entry or the central directory), and each entry's
// local header later, once its bytes are there (CheckZipEntryLocalHeader).
// outSpans: every entry's bytes, from its local header to the next entry's (or the central
// directory), sorted by start; outDirectoryOffset: where the central directory starts.
struct ZipEntrySpan {
  uint64_t start;
  uint64_t end;
};
bool CheckZipCentralLayout(IPackage& inPackage, std::vector<ZipEntrySpan>& outSpans,
                           uint64_t& outDirectoryOffset, ZipLayoutProblem& outProblem);
// Where the entry's local header starts; false for an entry of no central directory header.
bool GetZipEntryLocalOffset(const IPkgEntry& inEntry, uint64_t& outOffset);
// Reads the entry's local header and checks it as CheckZipLayout does: the same name, and the
// header and data end by inSpanEnd. The entry then uses what was read.
bool CheckZipEntryLocalHeader(IPackage& inPackage, const IPkgEntry& inEntry, uint64_t inSpanEnd,
                              ZipLayoutProblem& outProblem);

// The check of an archive's first four bytes that opening a package makes (see option 200 of
// IPkgOptions): true for a local header's signature; false for anything else, and code 16 for a
// split archive's marker.
bool IsZipPackageStart(const std::string& inFirstBytes);

// General purpose flag bit 11: the entry's name and comment are UTF-8.
constexpr uint16_t kZipFlagUtf8 = 0x0800;

// The general purpose flags of an entry read from a zip package (its central directory
// header); 0 for an entry that has none (made by the writer).
uint16_t GetZipEntryFlags(const IPkgEntry& inEntry);

// Unix modes. An entry made on a Unix host (the high byte of "version made by" 3, or 19 for
// OS X) carries its st_mode, file type and permission bits, in the high half of its external
// attributes, as Info-ZIP writes it; a link entry (type kZipModeLink) holds its target as data.
// Entries from other hosts, and those whose high half is 0, carry no mode. The low half keeps
// the MS-DOS attributes (0x10 for a folder), so readers that know no Unix modes read the same
// records as before.
constexpr uint8_t kZipHostUnix = 3;
constexpr uint8_t kZipHostOSX = 19;
constexpr uint32_t kZipModeTypeMask = 0170000;
constexpr uint32_t kZipModeFile = 0100000;
constexpr uint32_t kZipModeDirectory = 0040000;
constexpr uint32_t kZipModeLink = 0120000;
constexpr uint32_t kZipModePermissions = 07777;

// The Unix mode of an entry (see above): the one set with SetZipEntryUnixMode, else the one its
// central directory header holds; 0 when it has none.
uint32_t GetZipEntryUnixMode(const IPkgEntry& inEntry);

// Writer: the entry is written as made on a Unix host with inMode (type and permission bits, as
// given: nothing is masked); 0 takes the setting back. Takes effect at the next commit, also for
// an entry whose data are not rewritten. Code 22 when inEntry is not a zip entry.
void SetZipEntryUnixMode(IPkgEntry& inEntry, uint32_t inMode);

}  // namespace zip
}  // namespace pkg
