// TZBKDownloadFile: the working file of one download, and how it becomes the target.
//
// A download never writes its target in place. It creates its own working file beside the
// target, exclusively and under a fresh random name ("<target name>.tzdl-" and twelve random hex digits), so
// that no other run and no file already there is ever touched. Every range is written at its offset into this
// one file: there is no join, no second copy and no part file. On success Commit() flushes the file to disk
// and renames it over the target, so the target appears whole under its final name or not at all, and an old
// target stays as it was until then. Without Commit() the destructor removes the working file (and only it:
// the name is removed only while it still names the file this object created).
//
// Why beside the target: a rename is atomic only within one file system, and the target's own
// folder is the one place sure to be on the target's file system.
//
// Thread safety: WriteAt may be called from many threads at once (each writes its own region);
// Create, Commit and destruction belong to the owner thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/TZFile.h"

class TZBKDownloadFile {
 public:
  enum Error {
    kErrorNone = 0,
    kErrorCreate,   // the working file could not be made (no folder, no rights)
    kErrorNoSpace,  // the file system has not enough room (checked up front and on every write)
    kErrorWrite,    // a write or the flush failed
    kErrorCommit,   // the rename over the target failed
  };

  // Creates the working file beside inTarget, sized inSize bytes (sparse: no room is taken until
  // written). Null on failure, with outError set; a file system whose free space is below inSize
  // gives kErrorNoSpace at once.
  static std::unique_ptr<TZBKDownloadFile> CreateBeside(const TZFile& inTarget, uint64_t inSize,
                                                        Error& outError);

  ~TZBKDownloadFile();
  TZBKDownloadFile(const TZBKDownloadFile&) = delete;
  TZBKDownloadFile& operator=(const TZBKDownloadFile&) = delete;

  // Writes inSize bytes at inOffset. Blocks of zero bytes are not written (the file reads as
  // zero there already), which keeps the file sparse where the source is. False on a failed or
  // short write; the reason is kept for GetError().
  bool WriteAt(uint64_t inOffset, const char* inData, size_t inSize);

  // Starts writing the region to disk without waiting for it, so that the flush of Commit has
  // little left to do. A hint: failures are ignored (Commit reports them). Nothing for a file
  // that is not durable.
  void StartWriteback(uint64_t inOffset, uint64_t inLength);

  // Durable (the default): Commit waits until the file and its new name are on disk, so that a
  // crash or power loss never leaves a target that is neither the old file nor the whole new
  // one. A target that is scratch data of the running process (deleted when it ends) need not
  // wait for the disk.
  void SetDurable(bool inDurable) { m_durable = inDurable; }

  // Flushes the file to disk (when durable), closes it and renames it over the target. False
  // (and the working file removed, the target untouched) when any step fails.
  bool Commit();

  Error GetError() const { return m_error; }
  // The working file's path (UTF-8).
  const std::string& GetPath() const { return m_path; }

  // File helpers for the ranged downloader's file of its own, so that no file-system call lives
  // outside this seam.
  // Removes inPath (if any), makes its folder and creates it empty. False on failure.
  static bool RecreateEmpty(const std::string& inPath);
  // Appends inSize bytes to inPath, opening and closing it. Sets outNoSpace when the disk is full.
  // False when the file cannot be opened (outOpenFailed) or is written short.
  static bool AppendToPath(const std::string& inPath, const char* inData, size_t inSize, bool& outOpenFailed,
                           bool& outNoSpace);
  // Reads up to inSize bytes at inOffset into outBuffer; the count read, or -1 when the file
  // cannot be opened.
  static long long ReadAt(const std::string& inPath, uint64_t inOffset, char* outBuffer, size_t inSize);
  // The size of a regular file, or -1.
  static long long SizeOf(const std::string& inPath);

 private:
  TZBKDownloadFile() = default;

  int m_fd = -1;
  std::string m_path;
  std::string m_targetPath;
  uint64_t m_device = 0, m_inode = 0;  // of the file this object made
  Error m_error = kErrorNone;
  bool m_durable = true;
};
