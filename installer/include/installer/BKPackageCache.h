// BKPackageCache: the folder where the installer keeps the package it downloads, so that a run
// that is cancelled, fails or is killed leaves the download for the next run instead of paying it
// again.
//
// Which folder (Folder):
//   TZ_CACHE_ROOT set (not empty)   that folder
//   system install (root)           /var/cache/morlix-installer
//   user install                    $XDG_CACHE_HOME/morlix-installer, else
//                                   $HOME/.cache/morlix-installer
//
// Before use the folder is made (with its missing parents, mode 0700) and checked (Prepare): it
// must be a real folder, not a link, owned by the effective user; its mode is then set to 0700.
// Another user's folder or a link is refused (the installer then downloads into its session
// folder, as without a cache, and logs why): whoever controls the folder could swap the package
// the installer runs as root.
//
// What it holds: one package per product. The entry's name says the build and the URL it came
// from ("morlix-package-<build>-<16 hex digits of the URL's SHA-256>.zip"), and the download's
// working files are named after it ("<entry>.tzdl..."). Sweep removes every other entry and
// working file, and any of them, the kept one included, last changed more than a week ago. Only
// names starting "morlix-package-" are ever removed, so a TZ_CACHE_ROOT that names a folder with
// other files in it loses none of them. On success the installer removes its entry itself.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>

class BKPackageCache {
 public:
  // The name every entry and working file starts with.
  static const char* const kEntryPrefix;
  // Entries last changed longer ago than this are removed by Sweep.
  static const int64_t kMaxAgeSeconds = 7 * 24 * 3600;

  // Whether the installer runs as root (a system install).
  static bool IsSystemInstall();

  // The cache folder (see above) for a system or a user install; empty when neither
  // TZ_CACHE_ROOT, XDG_CACHE_HOME nor HOME says where a user's is.
  static std::string Folder(bool inSystem);

  // Makes inFolder if missing and checks it (see above). False with outWhy set ("owned by uid
  // 1001", "is a link", ...) when it cannot be used.
  static bool Prepare(const std::string& inFolder, std::string& outWhy);

  // The entry's file name for a build and a URL (UTF-8). Characters of the build number other
  // than letters, digits, '.', '_' and '-' become '_', and it is cut to 32 characters:
  //   ("11.0.3", "https://h/p.zip") -> "morlix-package-11.0.3-<16 hex>.zip"
  //   ("../x y", ...)               -> "morlix-package-.._x_y-<16 hex>.zip"
  static std::string EntryName(const std::string& inBuild, const std::string& inUrl);

  // Removes from inFolder the entries and working files (names starting with kEntryPrefix) that
  // are not inKeep nor named after it ("<inKeep>.tzdl..."), and those of them last changed more
  // than inMaxAgeSeconds before inNow (seconds since the epoch). Returns how many it removed.
  static int Sweep(const std::string& inFolder, const std::string& inKeep, int64_t inNow,
                   int64_t inMaxAgeSeconds = kMaxAgeSeconds);
};
