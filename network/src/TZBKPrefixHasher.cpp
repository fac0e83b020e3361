/*
 * Computes a SHA-256 of a file while it is still being written, on a background thread that hashes
 * the contiguous written prefix as it grows. Writers report finished byte ranges with
 * OnRegionDone, which merges them into m_regions. Run wakes on m_changed, reads from m_hashed up
 * to the end of the region starting at 0, and finalises once m_hashed reaches m_size. Withdraw and
 * Restart bump m_generation, which makes the thread begin the digest again from 0. Finish blocks
 * until there is a digest, a failure or a stop, or the hash has caught up with a prefix shorter
 * than the file.
 */
#include "network/TZBKPrefixHasher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "TZBKNetInternal.h"
#include "network/TZBKDownloadFile.h"

namespace {

// Read back in pieces of this size: large enough that a read costs little per byte, small
// enough that the hash follows the prefix closely.
const size_t kReadBytes = size_t{4} << 20;

// Priority code 2: the thread keeps the priority it inherits.
const uint32_t kHashThreadPriority = 2;

struct DigestContext {
  // Construction begins a SHA-256 digest. If the context could not be allocated, every method
  // reports failure.
  DigestContext() : m_context(EVP_MD_CTX_new()) { Reset(); }
  ~DigestContext() { EVP_MD_CTX_free(m_context); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  // Also used to begin a new digest after a restart.
  bool Reset() { return m_context != nullptr && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1; }
  bool Update(const char* inData, size_t inSize) {
    return m_context != nullptr && EVP_DigestUpdate(m_context, inData, inSize) == 1;
  }
  // The digest as lowercase hex; empty on failure.
  std::string Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_context == nullptr || EVP_DigestFinal_ex(m_context, digest, &length) != 1) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      // High nibble first, so byte 0xa5 becomes "a5".
      text.push_back(kHex[digest[i] >> 4]);
      text.push_back(kHex[digest[i] & 15]);
    }
    return text;
  }

  EVP_MD_CTX* m_context;
};

}  // namespace

// Reads the first inSize bytes in kReadBytes pieces. A short read, including a file shorter than
// inSize, gives an empty string.
std::string TZBKPrefixHasher::HashFile(const std::string& inPath, uint64_t inSize) {
  DigestContext context;
  std::vector<char> buffer(kReadBytes);
  for (uint64_t done = 0; done < inSize;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBytes, inSize - done));
    if (TZBKDownloadFile::ReadAt(inPath, done, buffer.data(), want) != static_cast<long long>(want) ||
        !context.Update(buffer.data(), want))
      return std::string();
    done += want;
  }
  return context.Final();
}

std::string TZBKPrefixHasher::HashText(const std::string& inText) {
  DigestContext context;
  if (!context.Update(inText.data(), inText.size())) return std::string();
  return context.Final();
}

// Accepts hex digits in either case, while Final always produces lowercase.
bool TZBKPrefixHasher::IsSha256Hex(const std::string& inText) {
  if (inText.size() != 64) return false;
  return std::all_of(inText.begin(), inText.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string TZBKPrefixHasher::Lower(const std::string& inText) {
  std::string text = inText;
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The thread starts at once and waits until a region at offset 0 is reported.
TZBKPrefixHasher::TZBKPrefixHasher(const std::string& inPath, uint64_t inSize,
                                   ITZCustomExceptionHandler* inHandler)
    : m_path(inPath), m_size(inSize), m_thread(kHashThreadPriority, this, inHandler) {
  m_thread.Start();
}

TZBKPrefixHasher::~TZBKPrefixHasher() { Stop(); }

// m_stop is set under the lock so that Run's wait cannot miss it, and Join then waits for Run to
// return. A caller blocked in Finish also wakes and gets an empty string.
void TZBKPrefixHasher::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  m_thread.Join();
}

// The caller holds m_mutex. Only a region starting at 0 counts: {0→100, 200→300} gives 100, and
// {50→100} gives 0.
uint64_t TZBKPrefixHasher::PrefixEnd() const {
  if (m_regions.empty() || m_regions.begin()->first != 0) return 0;
  return m_regions.begin()->second;
}

void TZBKPrefixHasher::OnRegionDone(uint64_t inOffset, uint64_t inLength) {
  if (inLength == 0) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t start = inOffset;
    uint64_t end = inOffset + inLength;
    // Merge with every region it touches or overlaps.
    auto it = m_regions.upper_bound(start);
    if (it != m_regions.begin() && std::prev(it)->second >= start) --it;
    while (it != m_regions.end() && it->first <= end) {
      start = std::min(start, it->first);
      end = std::max(end, it->second);
      it = m_regions.erase(it);
    }
    m_regions[start] = end;
  }
  m_changed.notify_all();
}

// Run resets its context and drops any piece it is reading. The regions stay, so hashing resumes
// from 0 over the same prefix.
void TZBKPrefixHasher::Restart() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_hashed = 0;
    m_digest.clear();
  }
  m_changed.notify_all();
}

void TZBKPrefixHasher::Withdraw(uint64_t inOffset, uint64_t inLength) {
  if (inLength == 0) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t start = inOffset;
    const uint64_t end = inOffset + inLength;
    // A region cut by the withdrawn range keeps its outer parts: {0→100} minus (40, 20) leaves
    // {0→40, 60→100}.
    auto it = m_regions.upper_bound(start);
    if (it != m_regions.begin() && std::prev(it)->second > start) --it;
    while (it != m_regions.end() && it->first < end) {
      const uint64_t first = it->first;
      const uint64_t last = it->second;
      it = m_regions.erase(it);
      if (first < start) m_regions[first] = start;
      if (last > end) m_regions[end] = last;
    }
    // Withdrawn bytes that are already in the digest force a fresh digest; bytes only beyond
    // m_hashed need nothing.
    if (m_hashed > start) {
      TZBK_LOG("TZBKPrefixHasher::Withdraw, bytes from %llu had been hashed: hashing again from 0",
               static_cast<unsigned long long>(start));
      ++m_generation;
      m_hashed = 0;
      m_digest.clear();
    }
  }
  m_changed.notify_all();
}

uint64_t TZBKPrefixHasher::GetHashedBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hashed;
}

std::string TZBKPrefixHasher::Finish() {
  // When the prefix stops short of m_size, m_digest is still empty, and so is the result.
  std::unique_lock<std::mutex> lock(m_mutex);
  // Done when the digest is there, or when the thread has caught up with a prefix that stops short.
  m_changed.wait(lock, [&] {
    return m_stop || m_failed || !m_digest.empty() || (m_hashed == PrefixEnd() && m_hashed < m_size);
  });
  if (m_stop || m_failed) return std::string();
  return m_digest;
}

void TZBKPrefixHasher::Run() {
  DigestContext context;
  std::vector<char> buffer(kReadBytes);
  uint64_t generation = 0;
  // Run holds m_mutex except while it reads, so the fields it tests are seen together.
  std::unique_lock<std::mutex> lock(m_mutex);
  generation = m_generation;
  for (;;) {
    // Wakes for a stop, a restart, unhashed prefix bytes, or a fully hashed file that is waiting
    // for Final.
    m_changed.wait(lock, [&] {
      return m_stop || generation != m_generation || (m_digest.empty() && m_hashed < PrefixEnd()) ||
             (m_digest.empty() && m_hashed == m_size);
    });
    if (m_stop) return;
    if (generation != m_generation) {
      generation = m_generation;
      if (!context.Reset()) {
        m_failed = true;
        m_changed.notify_all();
        return;
      }
    }
    // Final uses up the context, so the loop then waits until a restart resets it. An empty file
    // reaches this point at once and gets the digest of no bytes.
    if (m_hashed == m_size) {
      m_digest = context.Final();
      m_failed = m_digest.empty();
      m_changed.notify_all();
      if (m_failed) return;
      continue;
    }
    const uint64_t offset = m_hashed;
    // Pieces are at most kReadBytes long, so a restart or a new region takes effect between
    // pieces.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBytes, PrefixEnd() - offset));
    // The read happens without the lock, so OnRegionDone, Withdraw and Finish are not held up by
    // the I/O.
    lock.unlock();
    const bool read =
        TZBKDownloadFile::ReadAt(m_path, offset, buffer.data(), want) == static_cast<long long>(want);
    lock.lock();
    // A restart while the piece was read: the piece may be of the old bytes.
    if (generation != m_generation) continue;
    if (!read || !context.Update(buffer.data(), want)) {
      m_failed = true;
      m_changed.notify_all();
      return;
    }
    m_hashed = offset + want;
    m_changed.notify_all();
  }
}
