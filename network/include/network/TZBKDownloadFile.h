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
// Ranges are written by TZBKRegionWriter in blocks of a megabyte: many ranges written at once in
// the small pieces a transfer receives queue up on the file's write lock, and cost more than the
// transfer. A durable file (see CreateBeside) gets its room reserved up front (fallocate, where the
// file system has it), each finished region starts for the disk at once, and every
// kFlushEveryBytes written the file is flushed while the download goes on, so that the flush of
// Commit has only the last stretch left instead of the whole file.
//
// Resumable working file (OpenResumable): "<target name>.tzdl", a fixed name a later run finds,
// with its state record (TZBKDownloadState) beside it in "<target name>.tzdl-state". The file is
// held under an exclusive lock (flock) for as long as this object lives, so a file whose owner has
// died (the lock goes with the process) is taken over by the next run, and a second live run
// gets kErrorBusy. Each block a region writer completes is marked in the record with its CRC-32,
// and the record is replaced (a new file renamed over the old) as soon as the previous
// replacement is done, so a killed run loses only its blocks in flight; it is flushed to disk at
// most once a second, and at the end. Unless Discard() was called, the file and its record stay
// when this object ends without Commit().
//
// Thread safety: WriteAt and region writers may be used from many threads at once (each writes
// its own region); Create, Commit and destruction belong to the owner thread, after every region
// writer has gone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/TZBKDownloadState.h"
#include "platform/TZFile.h"

class TZBKDownloadFile {
 public:
  enum Error {
    kErrorNone = 0,
    kErrorCreate,   // the working file could not be made (no folder, no rights)
    kErrorNoSpace,  // the file system has not enough room (checked up front and on every write)
    kErrorWrite,    // a write or the flush failed
    kErrorCommit,   // the rename over the target failed
    kErrorBusy,     // another live run holds the target's resumable working file
  };

  // A durable file is flushed each time this many more bytes have been written.
  static const uint64_t kFlushEveryBytes = uint64_t{128} << 20;

  // Creates the working file beside inTarget, sized inSize bytes. Durable (the default): Commit
  // waits until the file and its new name are on disk, so that a crash or power loss never leaves a
  // target that is neither the old file nor the whole new one; the room is reserved now where the
  // file system can and the file is flushed as it fills (see above). Not durable, for a target that is
  // scratch data of the running process (deleted when it ends): the file is sparse (no room is taken until
  // written) and nothing waits for the disk. Null on failure, with outError set; a file system whose free
  // space is below inSize gives kErrorNoSpace at once.
  static std::unique_ptr<TZBKDownloadFile> CreateBeside(const TZFile& inTarget, uint64_t inSize,
                                                        Error& outError, bool inDurable = true);

  // Opens (or creates) the resumable working file of inTarget and locks it; see above. Its
  // content and record are left as found: the caller reads the record (ReadRecord), keeps it
  // (AttachState, then VerifyKept before it relies on a kept block) or starts afresh (Reset).
  // Null on failure with outError set (kErrorBusy: another live run holds it).
  static std::unique_ptr<TZBKDownloadFile> OpenResumable(const TZFile& inTarget, Error& outError,
                                                         bool inDurable = true);
  // The names of the resumable working file of a target and of its record (UTF-8 paths).
  static std::string ResumablePathOf(const std::string& inTargetPath) { return inTargetPath + ".tzdl"; }
  static std::string RecordPathOf(const std::string& inTargetPath) { return inTargetPath + ".tzdl-state"; }

  // The record's bytes as found (empty when there is none, or it is larger than a record can be).
  std::string ReadRecord() const;
  // The working file's size now.
  uint64_t CurrentSize() const;
  // Reads inSize bytes at inOffset; false when fewer could be read.
  bool ReadBack(uint64_t inOffset, char* outBuffer, size_t inSize) const;
  // Checks the blocks the attached record marks complete in [inOffset, inOffset + inBytes), in
  // order, against their recorded CRC-32, and tells the block observer of each good one. Stops at
  // the first block that is not complete, cannot be read or does not match (that block's mark is
  // cleared), or when *inStop (may be null) is set. Returns the bytes from inOffset found good. May
  // run on several threads at once, for distinct regions.
  uint64_t VerifyKept(uint64_t inOffset, uint64_t inBytes, const std::atomic<bool>* inStop);
  // Drops the content and the record and makes the file inSize bytes of zeros (room reserved
  // when durable, as CreateBeside). False with GetError() set on failure.
  bool Reset(uint64_t inSize);
  // From now on, every block a region writer completes is marked in inState and the record is
  // rewritten; it is written now (and flushed) once. Before any region writer exists.
  void AttachState(std::unique_ptr<TZBKDownloadState> inState);
  // The resumable file and its record go when this object ends (a download that cannot be resumed).
  void Discard() { m_keep = false; }
  // Whether this is a resumable working file.
  bool IsResumable() const { return m_resumable; }

  ~TZBKDownloadFile();
  TZBKDownloadFile(const TZBKDownloadFile&) = delete;
  TZBKDownloadFile& operator=(const TZBKDownloadFile&) = delete;

  // Writes inSize bytes at inOffset through the page cache. Blocks of zero bytes are not written
  // (the file reads as zero there already), which keeps a scratch file sparse where the source is. False
  // on a failed or short write; the reason is kept for GetError().
  bool WriteAt(uint64_t inOffset, const char* inData, size_t inSize);

  // Flushes the file to disk (when durable), closes it and renames it over the target. False
  // (and the working file removed, the target untouched) when any step fails.
  bool Commit();

  Error GetError() const { return m_error; }
  // Told of every block a region writer has put in the file (offset, bytes), on the writer's
  // thread; set before any region writer exists. May be empty.
  void SetBlockObserver(std::function<void(uint64_t, uint64_t)> inObserver) {
    m_blockObserver = std::move(inObserver);
  }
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
  friend class TZBKRegionWriter;
  TZBKDownloadFile() = default;
  // A file object for inTarget, not yet opened; null with kErrorCreate when the target has no path.
  static std::unique_ptr<TZBKDownloadFile> NewFor(const TZFile& inTarget, bool inDurable, Error& outError);

  // A block buffer of TZBKRegionWriter::kBlockBytes, from those given back or new. GiveBack keeps
  // it for the next region (a fresh buffer costs page faults).
  std::unique_ptr<char[]> TakeBuffer();
  void GiveBack(std::unique_ptr<char[]> inBuffer);
  // Counts inBytes written by a region writer. For a durable file, the writer whose bytes pass the
  // next kFlushEveryBytes flushes the file (the others go on writing). False when that flush
  // fails; Commit then fails too, since a failed flush is reported only once.
  bool CountWritten(uint64_t inBytes);
  // A region writer wrote inSize bytes at inOffset: marks the block in the record, if they are one.
  void BlockWritten(uint64_t inOffset, const char* inData, size_t inSize);
  // Writes the record while it has news; a caller that finds another thread at it leaves it that thread.
  void SaveRecordWhileDirty();
  // Replaces the record with the current state; flushed when inSync or a second has passed.
  void SaveRecord(bool inSync);
  void RemoveNames();

  int m_fd = -1;
  std::string m_path;
  std::string m_targetPath;
  uint64_t m_device = 0, m_inode = 0;  // of the file this object made
  std::atomic<Error> m_error{kErrorNone};
  bool m_durable = true;
  std::atomic<uint64_t> m_unflushed{0};  // bytes written since the last flush began
  std::atomic<bool> m_flushing{false};   // a writer is flushing the file
  std::atomic<bool> m_flushFailed{false};
  std::mutex m_buffersMutex;
  std::vector<std::unique_ptr<char[]>> m_buffers;  // block buffers given back

  bool m_resumable = false;
  bool m_keep = false;      // a resumable file stays when this object ends
  bool m_skipZeros = true;  // the file reads as zero wherever nothing was written
  std::string m_recordPath;
  std::mutex m_stateMutex;  // guards m_state's content
  std::unique_ptr<TZBKDownloadState> m_state;
  std::function<void(uint64_t, uint64_t)> m_blockObserver;
  std::atomic<bool> m_stateDirty{false};
  std::atomic<bool> m_stateSaving{false};
  std::mutex m_saveMutex;  // one record replacement at a time
  int64_t m_lastSyncMs = 0;
};

// Writes one region of a download's working file from its start onward, in the order a transfer
// receives it: the bytes are gathered into blocks of kBlockBytes, each written when full, and
// Finish writes the rest and, for a durable file, starts the region for the disk. A writer dropped
// without Finish (a failed transfer) may leave part of its region written; the next try of the
// region writes it again.
//
// Thread safety: one writer belongs to one thread; writers of distinct regions of one file may
// run at once. The file must outlive its writers.
class TZBKRegionWriter {
 public:
  static const size_t kBlockBytes = 1 << 20;

  TZBKRegionWriter(TZBKDownloadFile& ioFile, uint64_t inOffset);
  ~TZBKRegionWriter();
  TZBKRegionWriter(const TZBKRegionWriter&) = delete;
  TZBKRegionWriter& operator=(const TZBKRegionWriter&) = delete;

  // Appends inSize bytes to the region. False when a block could not be written or flushed (the
  // reason is GetError()) or no buffer could be had (kErrorWrite).
  bool Write(const char* inData, size_t inSize);
  // Writes what is gathered. False as Write.
  bool Finish();

  TZBKDownloadFile::Error GetError() const { return m_file.GetError(); }

 private:
  bool WriteGathered();

  TZBKDownloadFile& m_file;
  uint64_t m_start;   // where the region starts
  uint64_t m_offset;  // where the gathered bytes go
  std::unique_ptr<char[]> m_buffer;
  size_t m_used = 0;
};
