// Unzip-to-folder: unpacks a zip package into a folder with the package library.
//
// Unzip opens the package for reading and checks the whole archive and every entry's name. It
// then makes every folder, in archive order, on the calling thread (directory entries and each
// file's folder), and writes the files, on up to four threads at once (WorkerCount), and closes
// the package. It returns 0 when every entry was extracted and 1 when anything failed; it logs
// nothing itself (the forms with outFailure say which entry failed and why, in one line). On
// failure the files and folders already written stay, except the file of the entry that failed
// and those that other threads were writing when they stopped, which are removed; nothing
// outside the destination is ever written.
//
// Before anything is written the call fails when:
//   - the central directory, walked to its end, holds another number of entries than the end
//     record counts (package codes 3 and 9; a count that wrapped past 65,535 without ZIP64
//     records is read as the real number);
//   - (see pkg/zip/ZipLayout.h) an entry is encrypted, its local header's name differs from the central one,
//   or entry
//     data overlap each other or the central directory;
//   - an entry's name is refused. A name is first read as the text it stands for
//     (DecodeEntryName), then split and checked (SplitEntryName): an absolute name ('/' or '\'
//     first), a drive letter ("C:"), a ".." component (names are split at both '/' and '\'), a
//     NUL, or a file name with no component left ("./") is refused.
// While extracting, an entry fails the call (result 1) when:
//   - the path the file layer builds is not the destination followed by exactly the checked
//     components;
//   - its file or folder cannot be created or opened, or a write or the flush comes up short;
//   - the bytes written differ from the central directory's uncompressed size or CRC-32;
//   - the package library fails (damaged data: code 31, and the record codes).
// An entry with an empty name is skipped. A relative destination is taken from the current
// folder. Existing files are overwritten. Stored times are not applied.
//
// Unix modes (see pkg/zip/ZipLayout.h): an entry made on a Unix host gets its mode after its
// data are written and checked, masked to (mode & 0755) | 0400 (a folder also | 0100): never
// set-uid, set-gid, sticky, group or other write. Entries without a mode get the system's
// defaults. Folders get their modes last, deepest first, after every file and link.
// A link entry (mode type link, its target as data) is read and checked before anything is
// written, and the call fails when its target is absolute, empty or holds a NUL, when read from
// the link's folder it would climb above the destination or take ".." after anything but a
// folder that the package makes (a link there resolves ".." from where it leads), or pass
// through a link already in the destination at a path the package does not make, or when
// another entry takes its path (a file, or a folder the package needs). Links are made after every
// file, so no entry is written through one; one that replaces a file already in the
// destination is made beside it and renamed over it.
//
// Each entry is read once from start to end and written straight into its file: unpacking makes
// no temporary files and needs no room beyond the destination.
//
// Threads: each thread of a call reads the archive through a package of its own (a package
// belongs to one thread at a time): the calling thread through the one it checked, every other
// one through the archive opened again, checked the same way and matched against the first (the
// same entries by number, name and type, else the call fails). Files are handed out one at a
// time in archive order, so large and small files balance. The first failure stops the other
// threads after the block they are copying; of several failures the line names the one earliest
// in archive order. Memory per thread: one copy block (1 MiB), an inflater and the package's
// central directory, so the number of threads also depends on the number of entries
// (WorkerCount). An archive in which two file entries land on one path is written by the
// calling thread alone, in archive order (the last one wins). Unzip may run on several threads at once, into
// different destinations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/Package.h"

class TZPath;

class TZInternalZipUtils {
 public:
  static int Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder);
  // As above; on failure outFailure says which entry failed and why, in one line.
  static int Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder, std::string& outFailure);
  // As above, on at most inMaxWorkers threads (see WorkerCount).
  static int Unzip(const TZPath& inZipPath, const TZPath& inDestinationFolder, std::string& outFailure,
                   unsigned inMaxWorkers);

  // Whether the archive's entry whose name reads as inName (components as SplitEntryName makes
  // them: "Set-up.exe" matches "./Set-up.exe") carries a Unix mode. False when it carries
  // none, when the archive has no such entry and when the archive cannot be read.
  static bool EntryCarriesUnixMode(const TZPath& inZipPath, const std::string& inName);

  // The number of threads that write inFiles files of inBytes bytes in all, of an archive of
  // inEntries entries: 1 below 8 files or 4 MiB (a thread would cost more than it saves); else
  // inMaxWorkers (0: the machine's cores), at most 4, at most inFiles, and at most as many as keep
  // the extra threads' packages to 20,000 entries together (each holds the whole central
  // directory: about 800 bytes an entry).
  //   (0, 500 MiB, 16000, 16500) -> 2;  (0, 500 MiB, 5000, 5000) on 2 cores -> 2, on 8 -> 4;
  //   (8, 500 MiB, 100, 100) -> 4;  (4, 1 MiB, 100, 100) -> 1
  static unsigned WorkerCount(unsigned inMaxWorkers, uint64_t inBytes, std::size_t inFiles,
                              std::size_t inEntries);

  // Extracts one entry below the destination of the last Unzip call (making its folder first);
  // throws on failure, and when no Unzip has run.
  static void ExtractEntry(const pkg::PkgEntryPtr& inEntry);

  // A stored name read as UTF-8 text: a name that is well-formed UTF-8 is taken as it is,
  // whatever its flag; otherwise a name without the UTF-8 flag (bit 11) is read as code page
  // 437 and one with the flag is refused (false). A NUL byte is always refused. Over-long
  // forms, surrogates, stray continuation bytes and bytes F5..FF are not well-formed, so they
  // never turn into path characters: "\xC0\xAE" is two CP437 characters, never ".".
  //   "caf\xC3\xA9"           -> "café" (either flag)
  //   "\x82t\x82.txt", flag 0 -> "été.txt"
  //   "\xC0\xAE\xC0\xAE", flag 1 -> false;  flag 0 -> "└«└«"
  static bool DecodeEntryName(const std::string& inRawName, bool inUTF8Flag, std::string& outText);

  // The components a decoded name adds below the destination ("." and empty ones dropped), or
  // false when the name must be refused (see above). "a\\b/./c" -> {"a", "b", "c"};
  // "../x", "/x", "\\x", "C:x", "a/../x" -> false.
  static bool SplitEntryName(const std::string& inName, std::vector<std::string>& outComponents);
};
