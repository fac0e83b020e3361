// TZBKPrefixHasher: the SHA-256 of a download's working file, computed while the download runs.
//
// The ranges of a multipart download complete out of order. The hasher is told of each region
// that is complete in the file (OnRegionDone) and keeps the set of complete regions; its own
// thread reads back the file's complete prefix as it grows, from the start onward, and hashes
// it. The bytes were written moments ago, so the read-back comes from the page cache. When the
// last region arrives only the stretch after the last prefix step is left to hash.
//
//   regions done        prefix hashed (once the thread has caught up)
//   [10,20)             0
//   [10,20) [0,10)      20
//   ... [20,30)         30
//
// Regions may be reported block by block as transfers write them, so that the hash stays close
// behind the download. Reporting bytes again (a block, then its whole part) is harmless. The hash
// says nothing about bytes written after they were read, so an owner whose transfer fails after
// reporting blocks withdraws them (Withdraw: the retry writes them again, and if any of them had
// been hashed the hash starts again from offset 0), and an owner that rewrites the file from its
// start (one stream of the whole file, from a server without byte ranges) calls Restart.
//
// Threads: OnRegionDone and Restart may be called from any thread; Finish, Stop and destruction
// belong to the owner thread. The file must stay readable under its path until Finish or Stop
// has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/TZBKWorkerThread.h"
#include "platform/TZCustomExceptionHandler.h"

class TZBKPrefixHasher : public TZBKWorkerThreadCallback {
 public:
  // The SHA-256 of inSize bytes of the file at inPath (UTF-8), as 64 lowercase hex digits. Empty
  // when the file cannot be read whole.
  static std::string HashFile(const std::string& inPath, uint64_t inSize);

  // The SHA-256 of inText's bytes, as 64 lowercase hex digits.
  static std::string HashText(const std::string& inText);

  // Whether inText is 64 hex digits (either case).
  static bool IsSha256Hex(const std::string& inText);
  // inText in lowercase (ASCII).
  static std::string Lower(const std::string& inText);

  // Starts the hashing thread for a file of inSize bytes at inPath. inHandler (may be null) gets
  // what escapes the thread, as for every TZBKWorkerThread.
  TZBKPrefixHasher(const std::string& inPath, uint64_t inSize, ITZCustomExceptionHandler* inHandler);
  // Stop().
  ~TZBKPrefixHasher();
  TZBKPrefixHasher(const TZBKPrefixHasher&) = delete;
  TZBKPrefixHasher& operator=(const TZBKPrefixHasher&) = delete;

  // The bytes [inOffset, inOffset + inLength) are complete in the file (again, possibly).
  void OnRegionDone(uint64_t inOffset, uint64_t inLength);
  // Every reported region stays complete, but the file may have been rewritten from its start:
  // hash it again from offset 0.
  void Restart();
  // The bytes [inOffset, inOffset + inLength) are no longer complete (a transfer that reported
  // blocks of its range failed; the retry writes them again). When some of them may have been
  // hashed already, the hash starts again from offset 0 once they are reported again.
  void Withdraw(uint64_t inOffset, uint64_t inLength);

  // Waits until the whole file is hashed and returns the digest (64 lowercase hex digits); empty
  // when a read failed, the file is not complete (a region is missing) or after Stop.
  std::string Finish();
  // Ends the thread without waiting for the hash. Idempotent.
  void Stop();

  // Bytes hashed so far (for tests and the log).
  uint64_t GetHashedBytes() const;

  // The hashing thread's body.
  void Run() override;

 private:
  // The end of the complete prefix; caller holds m_mutex.
  uint64_t PrefixEnd() const;

  const std::string m_path;
  const uint64_t m_size;
  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  std::map<uint64_t, uint64_t> m_regions;  // start -> end of complete regions, merged
  uint64_t m_hashed = 0;                   // bytes of the prefix hashed
  uint64_t m_generation = 0;               // counts restarts
  bool m_stop = false;
  bool m_failed = false;
  bool m_done = false;  // the thread has hashed the whole file (or failed) and ended
  std::string m_digest;
  TZBKWorkerThread m_thread;
};
