// Unzip while the archive is still arriving: a zip package being written into a working file of
// its full size, in byte ranges and in any order, is unpacked entry by entry as the entries'
// bytes come in, with the rules and checks of TZInternalZipUtils::Unzip.
//
// The writer tells of every byte range that is on disk (OnRegion). Once the end of the archive
// is there (its end records and central directory, which a download fetches first), the entry
// list is read and checked: the central directory's count, every name, no encryption, no two
// entries' bytes overlapping or running into the directory, every link entry (its bytes are
// waited for). Any of these refuses the archive before a single entry is written. Then every
// folder is made, and each file entry is written by the workers as soon as every byte of it,
// local header to the next entry, is on disk. Its local header can only be read then: it is
// checked against the central directory's (the same name, header and data ending before the
// next entry) before the entry is written, so a local header that Unzip would refuse up front
// fails the unpacking at that entry, after others may have been written (never outside the
// destination: every name that is written is the central directory's, checked first). Its
// CRC-32 is checked as it is written. Links are made and folders get their modes when the
// last file is written, as by Unzip.
//
// A region counts only with some room around it on disk: the package library reads the file
// through a buffer (64 KiB), and a buffer read across bytes that had not arrived yet must never
// serve them later.
//
// When the end of the archive does not read as a zip package before the last byte arrives (a
// server that sent the file in one stream, a package of one range, a tail that is not a
// directory), the archive is unpacked by Unzip once the download is complete, with its results
// and failures.
//
// Failures: the first unpacking failure calls the failure handler once (the download is then to
// be stopped) and ends the workers; Stop (the download failed) ends them at once. A file being
// written when they end is removed; files already written stay, as with Unzip.
//
// Threads: OnRegion from any thread, several at once; the rest from the owner's thread. The
// object runs threads of its own from Start until Finish (or destruction).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TZPath;

class TZUnzipAsItArrives {
 public:
  // inArchivePath: the working file, inArchiveSize bytes long; inTailStart: where the bytes that
  // are read first start (the end records and directory lie in [inTailStart, inArchiveSize));
  // inMaxWorkers as for Unzip (0: the machine's cores, at most 4).
  TZUnzipAsItArrives(const std::string& inArchivePath, uint64_t inArchiveSize, uint64_t inTailStart,
                     const TZPath& inDestination, unsigned inMaxWorkers);
  ~TZUnzipAsItArrives();
  TZUnzipAsItArrives(const TZUnzipAsItArrives&) = delete;
  TZUnzipAsItArrives& operator=(const TZUnzipAsItArrives&) = delete;

  // Called once, on one of the object's threads, when the unpacking fails. Set before Start.
  void SetFailureHandler(std::function<void()> inHandler);
  // Starts the threads.
  void Start();
  // inBytes bytes at inOffset are on disk (any thread).
  void OnRegion(uint64_t inOffset, uint64_t inBytes);
  // The download failed or was cancelled: the unpacking stops at once.
  void Stop();
  // The download is complete: every byte is on disk, now at inFinalPath (the working file
  // renamed). Waits until the unpacking has ended. 0 when every entry was unpacked, 1 on
  // failure with outFailure saying why in one line.
  int Finish(const std::string& inFinalPath, std::string& outFailure);
  // Waits for the threads after Stop. Whether the unpacking had failed by itself (before it
  // was stopped), with its failure line.
  bool Abandon(std::string& outFailure);

  // Whether the unpacking had to wait for the whole archive (see above).
  bool UnpackedAfterDownload() const;
  // How many file entries had been written when the last byte arrived (Finish was called).
  uint64_t EntriesWrittenWhenComplete() const;
  // How many file entries have been written so far (any thread).
  uint64_t EntriesWritten() const;

 private:
  class Impl;
  std::unique_ptr<Impl> m_impl;
};
