#include "network/TZBKCurlMultipartFileDownloader.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "TZBKNetInternal.h"
#include "network/TZBKDownloadFile.h"
#include "network/TZBKDownloadState.h"
#include "network/TZBKPrefixHasher.h"

namespace {

// How often the scheduler looks at the cancel flag while it waits.
const std::chrono::milliseconds kPollInterval(100);

TZFile PartFileOf(const TZFile& inTarget, uint64_t inPartIndex) {
  TZString name = inTarget.ToString();
  name.AppendUInt64(inPartIndex);
  return TZFile(name);
}

// Whether a later run may resume after this failure: not when the file changed or the server's
// answers did not fit, since what was written may then belong to no one version of the file.
bool LeavesResumable(const TZBKTransferResult& inResult) {
  switch (inResult.m_failure) {
    case TZBKFailure::kChanged:
    case TZBKFailure::kSizeMismatch:
    case TZBKFailure::kBadAnswer:
    case TZBKFailure::kNoSize:
    case TZBKFailure::kNoRanges:
    case TZBKFailure::kInsecureRedirect:
    case TZBKFailure::kTooManyRedirects:
    case TZBKFailure::kHashMismatch:
      return false;
    default:
      return true;
  }
}

// The If-Range value of a version: a strong ETag, else the Last-Modified date (a weak ETag
// cannot be used there), else none.
std::string IfRangeOf(const TZBKResourceVersion& inVersion) {
  if (!inVersion.m_etag.empty() && inVersion.m_etag.compare(0, 2, "W/") != 0) return inVersion.m_etag;
  return inVersion.m_lastModified;
}

}  // namespace

void TZBKCloudThreadCallbackReceiver::Run() { m_service.Run(); }

// ---------------------------------------------------------------------------------------------

TZBKCurlMultipartFileDownloader::TZBKCurlMultipartFileDownloader(const TZBKCloudParams* inParams,
                                                                 ITZCustomExceptionHandler* inHandler,
                                                                 const std::atomic<bool>* inCancelFlag,
                                                                 const TZFile& inTarget,
                                                                 const TZString& inUrl)
    : m_params(inParams),
      m_url(inUrl),
      m_handler(inHandler),
      m_cancelFlag(inCancelFlag),
      m_target(inTarget) {}

TZBKCurlMultipartFileDownloader::~TZBKCurlMultipartFileDownloader() = default;

uint64_t TZBKCurlMultipartFileDownloader::PartCount(uint64_t inSize, uint64_t inPartSize) {
  if (inPartSize == 0) return 0;
  return inSize / inPartSize + (inSize % inPartSize != 0 ? 1 : 0);
}

bool TZBKCurlMultipartFileDownloader::OnProgress(void* inContext, int32_t& inPercent) {
  if (inContext == nullptr || m_abort) return false;
  auto* part = static_cast<TZBKCurlFileDownloadService*>(inContext);
  const uint64_t index = part->GetPartIndex();
  int32_t partPercent = inPercent;
  // A part that started past its first bytes: its transfer's percentage covers only the rest.
  if (index < m_skip.size() && m_skip[index] != 0 && !m_streamClaim) {
    const uint64_t bytes = PartBytes(index);
    const double done = static_cast<double>(m_skip[index]) +
                        static_cast<double>(bytes - m_skip[index]) * static_cast<double>(inPercent) / 100.0;
    partPercent = bytes == 0 ? 100 : static_cast<int32_t>(done * 100.0 / static_cast<double>(bytes) + 0.5);
  }
  int64_t sum = 0;
  {
    TZLock lock(m_percentMutex);
    m_partPercent[index] = partPercent;
    for (const auto& entry : m_partPercent) sum += entry.second;
  }
  const uint64_t parts = PartCount(m_fileSizeBytes, m_params->m_partSizeBytes);
  int32_t overall = 0;
  if (parts != 0) overall = static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(parts) + 0.5f);
  // In one stream, the stream's own percentage is the whole file's.
  if (m_streamClaim) overall = std::max(overall, inPercent);
  if (m_receiver == nullptr) return true;
  return m_receiver->OnProgress(m_receiverContext, overall);
}

void TZBKCurlMultipartFileDownloader::PartFinished() {
  std::lock_guard<std::mutex> lock(m_waitMutex);
  ++m_finishedCount;
  m_partEnded.notify_all();
}

void TZBKCurlMultipartFileDownloader::Pause(uint64_t inMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(inMs);
  while (!TZBKIsCancelled(m_cancelFlag) && std::chrono::steady_clock::now() < until) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_partEnded.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + kPollInterval));
  }
}

bool TZBKCurlMultipartFileDownloader::PastProgressLimit(uint64_t inPauseMs) const {
  if (m_params->m_noProgressLimitMs == 0) return false;
  const int64_t idle = TZBKCloudUtilsLite::SteadyMs() - m_lastProgressMs + static_cast<int64_t>(inPauseMs);
  return idle > static_cast<int64_t>(m_params->m_noProgressLimitMs);
}

uint64_t TZBKCurlMultipartFileDownloader::NextPauseMs(const TZBKTransferResult& inResult) {
  uint64_t pause = m_pauseMs;
  m_pauseMs = std::min<uint64_t>(m_pauseMs * 2, m_params->m_retryPauseMaxMs);
  if (inResult.m_retryAfterSeconds >= 0) {
    const uint64_t asked =
        static_cast<uint64_t>(std::min<int64_t>(inResult.m_retryAfterSeconds, 86400)) * 1000;
    pause = std::max(pause, std::min<uint64_t>(asked, m_params->m_retryAfterMaxMs));
  }
  return pause;
}

bool TZBKCurlMultipartFileDownloader::QuerySize() {
  for (;;) {
    if (TZBKIsCancelled(m_cancelFlag)) {
      m_result.m_failure = TZBKFailure::kCancelled;
      return false;
    }
    TZBKCurlFileDownloader query;
    try {
      m_fileSizeBytes = query.GetFileSizeBytesFromURL(m_url, *m_params, m_headers, m_cancelFlag);
      m_version.m_etag = query.GetETag();
      m_version.m_lastModified = query.GetLastModified();
      m_rangesShown = query.GetAcceptsRanges();
      return true;
    } catch (...) {
      TZBKTransferResult result = query.GetResult();
      if (result.Ok()) result.m_failure = TZBKFailure::kConnection;
      const uint64_t pause = result.Retryable() ? NextPauseMs(result) : 0;
      if (!result.Retryable() || ++m_failures >= kMaxFailures || PastProgressLimit(pause)) {
        m_result = result;
        return false;
      }
      Pause(pause);
    }
  }
}

uint64_t TZBKCurlMultipartFileDownloader::PartBytes(uint64_t inIndex) const {
  const uint64_t partSize = m_params->m_partSizeBytes;
  const uint64_t start = inIndex * partSize;
  if (start >= m_fileSizeBytes) return 0;
  return std::min(partSize, m_fileSizeBytes - start);
}

std::unique_ptr<TZBKDownloadFile> TZBKCurlMultipartFileDownloader::OpenResumable(int& outError) {
  TZBKDownloadFile::Error error = TZBKDownloadFile::kErrorNone;
  std::unique_ptr<TZBKDownloadFile> file = TZBKDownloadFile::OpenResumable(m_target, error, m_durable);
  if (!file) {
    outError = error;
    if (error == TZBKDownloadFile::kErrorBusy)
      TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile, another run holds the working file");
    return nullptr;
  }
  std::unique_ptr<TZBKDownloadState> state(new TZBKDownloadState(
      m_url.ToUTF8(), m_fileSizeBytes, m_params->m_partSizeBytes,
      static_cast<uint32_t>(TZBKRegionWriter::kBlockBytes), m_version.m_etag, m_version.m_lastModified));
  // A layout too large to record (Valid() false) is never resumed, and has no m_skip.
  const uint64_t numParts = state->Valid() ? PartCount(m_fileSizeBytes, m_params->m_partSizeBytes) : 0;
  m_skip.assign(static_cast<size_t>(numParts), 0);
  m_resumedBytes = 0;
  // Kept only without any doubt: the record reads back whole, it is of this very download and
  // version, the file has its size, and the server serves the ranges the rest needs.
  std::unique_ptr<TZBKDownloadState> kept(new TZBKDownloadState);
  bool resume = m_resumeMode == TZBKResumeMode::kResume && m_rangesShown && state->Valid() &&
                (!m_version.m_etag.empty() || !m_version.m_lastModified.empty()) &&
                TZBKDownloadState::Parse(file->ReadRecord(), *kept) && kept->SameDownload(*state) &&
                file->CurrentSize() == m_fileSizeBytes;
  if (resume) {
    // Of each part, the blocks from its start whose bytes still have their checksum.
    std::unique_ptr<char[]> buffer(new char[TZBKRegionWriter::kBlockBytes]);
    const uint64_t perPart = kept->BlocksPerPart();
    for (uint64_t part = 0; part < numParts; ++part) {
      for (uint64_t k = 0; k < perPart; ++k) {
        const uint64_t index = part * perPart + k;
        uint64_t start = 0, length = 0;
        if (!kept->BlockBounds(index, start, length) || !kept->IsComplete(index)) break;
        if (!file->ReadBack(start, buffer.get(), static_cast<size_t>(length)) ||
            TZBKDownloadState::Crc32(buffer.get(), static_cast<size_t>(length)) != kept->Crc(index)) {
          kept->Clear(index);
          break;
        }
        m_skip[part] += length;
      }
      m_resumedBytes += m_skip[part];
    }
    resume = m_resumedBytes != 0;
  }
  if (resume) {
    TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile, resuming: %llu of %llu bytes present",
             static_cast<unsigned long long>(m_resumedBytes),
             static_cast<unsigned long long>(m_fileSizeBytes));
    state = std::move(kept);
  } else {
    std::fill(m_skip.begin(), m_skip.end(), 0);
    m_resumedBytes = 0;
    if (!file->Reset(m_fileSizeBytes)) {
      outError = file->GetError();
      file->Discard();
      return nullptr;
    }
  }
  // A later run could not resume this one's bytes: without a version to check them against,
  // without ranges, or with too many blocks to record. Then they go if this run fails.
  const bool resumable =
      state->Valid() && m_rangesShown && (!m_version.m_etag.empty() || !m_version.m_lastModified.empty());
  if (!resumable) file->Discard();
  if (state->Valid()) file->AttachState(std::move(state));
  return file;
}

bool TZBKCurlMultipartFileDownloader::DownloadFile() {
  TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile");
  {
    TZLock lock(m_percentMutex);
    m_partPercent.clear();
  }
  m_result = TZBKTransferResult();
  m_failures = 0;
  m_lastProgressMs = TZBKCloudUtilsLite::SteadyMs();
  m_pauseMs = m_params->m_retryPauseMs;
  m_abort = false;
  m_streamClaim = false;
  m_oneStream = false;
  m_rangesShown = m_fileSizeKnown;
  m_sha256.clear();
  m_resumedBytes = 0;
  m_skip.clear();
  bool result = false;
  std::unique_ptr<TZBKDownloadFile> file;
  try {
    if (!m_fileSizeKnown) {
      m_version = TZBKResourceVersion();
      if (!QuerySize()) {
        TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile, size query failed: %s",
                 m_result.Describe().c_str());
        return false;
      }
    }
    if (m_params->m_partSizeBytes == 0 || m_params->m_numDownloadThreads < 1)
      TZBKThrowInternal(__FILE__, __LINE__);
    TZBKDownloadFile::Error error = TZBKDownloadFile::kErrorNone;
    if (m_resumeMode == TZBKResumeMode::kOff) {
      file = TZBKDownloadFile::CreateBeside(m_target, m_fileSizeBytes, error, m_durable);
    } else {
      int opened = TZBKDownloadFile::kErrorNone;
      file = OpenResumable(opened);
      error = static_cast<TZBKDownloadFile::Error>(opened);
      if (file && m_resumedBytes != 0) {
        {
          TZLock lock(m_percentMutex);
          for (size_t part = 0; part < m_skip.size(); ++part) {
            const uint64_t bytes = PartBytes(part);
            if (m_skip[part] != 0 && bytes != 0)
              m_partPercent[part] = static_cast<int32_t>(m_skip[part] * 100 / bytes);
          }
        }
        if (m_resumeObserver) m_resumeObserver(m_resumedBytes, m_fileSizeBytes);
      }
    }
    std::unique_ptr<TZBKPrefixHasher> hasher;
    if (file && !m_expectedSha256.empty()) {
      hasher.reset(new TZBKPrefixHasher(file->GetPath(), m_fileSizeBytes, m_handler));
      // What an earlier run left and this one keeps is hashed like any completed region, and so is
      // every block as it is written (see RunParts for the blocks of a transfer that fails).
      for (size_t part = 0; part < m_skip.size(); ++part)
        hasher->OnRegionDone(part * m_params->m_partSizeBytes, m_skip[part]);
    }
    if (file && (hasher || m_blockObserver)) {
      // The caller's observer learns of the kept bytes first, then of every block as it is written.
      if (m_blockObserver)
        for (size_t part = 0; part < m_skip.size(); ++part)
          if (m_skip[part] != 0) m_blockObserver(part * m_params->m_partSizeBytes, m_skip[part]);
      TZBKPrefixHasher* blocks = hasher.get();
      const std::function<void(uint64_t, uint64_t)>& outer = m_blockObserver;
      file->SetBlockObserver([blocks, &outer](uint64_t inOffset, uint64_t inBytes) {
        if (blocks != nullptr) blocks->OnRegionDone(inOffset, inBytes);
        if (outer) outer(inOffset, inBytes);
      });
    }
    if (!file) {
      m_result.m_failure = TZBKFailureOf(error);
    } else if (RunParts(*file, hasher.get())) {
      if (hasher) {
        const int64_t waitStart = TZBKCloudUtilsLite::SteadyMs();
        const uint64_t hashedAtEnd = hasher->GetHashedBytes();
        m_sha256 = hasher->Finish();
        TZBK_LOG(
            "TZBKCurlMultipartFileDownloader::DownloadFile, %llu of %llu bytes hashed at the last byte, "
            "hash done %lld ms later",
            static_cast<unsigned long long>(hashedAtEnd), static_cast<unsigned long long>(m_fileSizeBytes),
            static_cast<long long>(TZBKCloudUtilsLite::SteadyMs() - waitStart));
      }
      if (TZBKIsCancelled(m_cancelFlag)) {
        m_result.m_failure = TZBKFailure::kCancelled;
      } else if (hasher && (m_sha256.empty() || m_sha256 != TZBKPrefixHasher::Lower(m_expectedSha256))) {
        // An unreadable file counts as a mismatch too: its hash cannot be shown to be right.
        TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile, SHA-256 %s, expected %s",
                 m_sha256.empty() ? "unknown" : m_sha256.c_str(), m_expectedSha256.c_str());
        m_result.m_failure = TZBKFailure::kHashMismatch;
      } else if (!file->Commit()) {
        m_result.m_failure = TZBKFailureOf(file->GetError());
      } else {
        result = true;
      }
    }
  } catch (...) {
    TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile, caught Exception.");
    if (m_result.Ok()) m_result.m_failure = TZBKFailure::kFileError;
    result = false;
  }
  if (!result) {
    if (m_result.Ok()) m_result.m_failure = TZBKFailure::kCancelled;
    TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile, failed: %s", m_result.Describe().c_str());
    if (file && file->IsResumable() && !LeavesResumable(m_result)) file->Discard();
  }
  file.reset();
  return result;
}

bool TZBKCurlMultipartFileDownloader::RunParts(TZBKDownloadFile& ioFile, TZBKPrefixHasher* ioHasher) {
  // An empty file is one "part" that asks for the whole (empty) resource.
  const uint64_t numParts = m_fileSizeBytes == 0 ? 1 : PartCount(m_fileSizeBytes, m_params->m_partSizeBytes);
  // The parts to fetch: those an earlier run did not leave whole.
  auto isDone = [&](uint64_t inPart) {
    return inPart < m_skip.size() && m_fileSizeBytes != 0 && m_skip[inPart] == PartBytes(inPart);
  };
  uint64_t toFetch = numParts;
  for (size_t part = 0; part < m_skip.size(); ++part)
    if (isDone(part)) --toFetch;
  // A resumable download asks every range only of the version it started from.
  std::list<TZString> partHeaders = m_headers;
  const std::string ifRange = IfRangeOf(m_version);
  if (m_resumeMode != TZBKResumeMode::kOff && !ifRange.empty())
    partHeaders.push_back(TZString(("If-Range: " + ifRange).c_str()));
  const size_t workers =
      static_cast<size_t>(std::min<uint64_t>(toFetch, static_cast<uint64_t>(m_params->m_numDownloadThreads)));
  std::vector<std::unique_ptr<TZBKCurlFileDownloadService>> services;
  for (size_t slot = 0; slot < workers; ++slot) {
    services.emplace_back(
        new TZBKCurlFileDownloadService(m_params, m_cancelFlag, m_handler, m_target, m_url));
    services.back()->SetRegion(&ioFile, static_cast<int32_t>(slot), m_version, &m_abort, this);
    services.back()->SetStreamClaim(&m_streamClaim);
  }

  std::deque<uint64_t> again;         // failed parts waiting for their next try
  std::map<uint64_t, uint64_t> kept;  // the most bytes any try of a part has kept
  std::vector<uint64_t> doneParts;    // parts that arrived in ranges, for the hasher
  uint64_t nextNew = 0;
  // The k-th part to start: with the tail first, the last two parts (the last alone may be a
  // few bytes), then the others from the start.
  auto order = [&](uint64_t inK) {
    if (!m_tailFirst || numParts < 2) return inK;
    const uint64_t tail = std::min<uint64_t>(2, numParts);
    return inK < tail ? numParts - 1 - inK : inK - tail;
  };
  uint64_t successes = 0;
  bool failed = false;
  bool wholeDone = false;  // one transfer brought the whole file (a server without ranges)
  auto readyAt = std::chrono::steady_clock::now();
  uint64_t seen = 0;
  {
    std::lock_guard<std::mutex> lock(m_waitMutex);
    seen = m_finishedCount;
  }

  for (;;) {
    for (auto& service : services) {
      if (!service->m_busy || !service->IsFinished()) continue;
      service->Join();
      service->m_busy = false;
      uint64_t& most = kept[service->GetPartIndex()];
      most = std::max(most, service->GetKeptBytes());
      const TZBKTransferResult& part = service->GetResult();
      if (part.m_wholeFile && !m_oneStream) {
        m_oneStream = true;
        TZBK_LOG(
            "TZBKCurlMultipartFileDownloader::DownloadFile, the server sends no byte ranges: "
            "downloading in one stream");
      }
      if (service->IsSuccessful()) {
        ++successes;
        m_lastProgressMs = TZBKCloudUtilsLite::SteadyMs();
        if (part.m_wholeFile) {
          wholeDone = true;
          m_abort = true;  // the other parts are in the file already
        }
        if (ioHasher != nullptr) {
          if (part.m_wholeFile) {
            // The stream wrote the file from its start, over bytes that may be hashed already.
            ioHasher->Restart();
            ioHasher->OnRegionDone(0, m_fileSizeBytes);
          } else {
            const uint64_t index = service->GetPartIndex();
            ioHasher->OnRegionDone(index * m_params->m_partSizeBytes, PartBytes(index));
            doneParts.push_back(index);
          }
        }
        continue;
      }
      // The blocks the failed transfer wrote are written again by its retry. Once one stream has
      // brought the whole file, every region is complete and stays so: a part ending after it (at
      // its headers, or stopped) must not take its region out of the hash.
      if (ioHasher != nullptr && !wholeDone) {
        if (part.m_wholeFile) {
          ioHasher->Restart();
          ioHasher->Withdraw(0, m_fileSizeBytes);
          for (uint64_t index : doneParts)
            ioHasher->OnRegionDone(index * m_params->m_partSizeBytes, PartBytes(index));
        } else {
          const uint64_t index = service->GetPartIndex();
          const uint64_t kept = index < m_skip.size() ? m_skip[index] : 0;
          ioHasher->Withdraw(index * m_params->m_partSizeBytes + kept, PartBytes(index) - kept);
        }
      }
      if (wholeDone || failed || (part.m_failure == TZBKFailure::kCancelled && m_abort)) continue;
      // Another transfer keeps the whole file: this part is in it.
      if (part.m_failure == TZBKFailure::kNoRanges) continue;
      // The stream failed: the next try of its part may take the whole file again.
      if (part.m_wholeFile) m_streamClaim = false;
      if (TZBKIsCancelled(m_cancelFlag)) {
        m_result.m_failure = TZBKFailure::kCancelled;
        failed = true;
      } else if (!part.Retryable()) {
        m_result = part;
        failed = true;
      } else {
        again.push_back(service->GetPartIndex());
        // Parts that were running when a failure was counted fail of the same cause: free.
        if (service->m_startFailures == m_failures) {
          ++m_failures;
          const uint64_t pause = NextPauseMs(part);
          if (m_failures >= kMaxFailures || PastProgressLimit(pause)) {
            TZBK_LOG(
                "TZBKCurlMultipartFileDownloader::DownloadFile, giving up after %d failures, "
                "%lld ms without progress",
                m_failures, static_cast<long long>(TZBKCloudUtilsLite::SteadyMs() - m_lastProgressMs));
            m_result = part;
            failed = true;
          } else {
            readyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
          }
        }
      }
      if (failed) m_abort = true;  // stop every running part now
    }
    if (TZBKIsCancelled(m_cancelFlag) && !failed) {
      m_result.m_failure = TZBKFailure::kCancelled;
      failed = true;
      m_abort = true;
    }
    bool anyBusy = false;
    for (auto& service : services) anyBusy = anyBusy || service->m_busy;
    if ((failed || wholeDone) && !anyBusy) break;
    if (successes == toFetch) break;

    // A server that has not shown that it serves ranges gets one part first: if it answers with
    // the whole file, that one stream is all the download asks for. The others follow once the
    // part has received a range.
    if (!m_rangesShown && !m_streamClaim) {
      TZLock lock(m_percentMutex);
      for (const auto& entry : m_partPercent) m_rangesShown = m_rangesShown || entry.second > 0;
    }
    if (!failed && !wholeDone && std::chrono::steady_clock::now() >= readyAt) {
      for (auto& service : services) {
        if (!m_rangesShown && anyBusy) break;
        if (service->m_busy) continue;
        uint64_t index = 0;
        if (!again.empty()) {
          index = again.front();
          again.pop_front();
        } else {
          while (nextNew < numParts && isDone(order(nextNew))) ++nextNew;
          if (nextNew >= numParts || m_streamClaim) break;
          index = order(nextNew++);
        }
        service->SetPart(index, m_fileSizeBytes, partHeaders, this, service.get());
        service->SetSkipBytes(index < m_skip.size() ? m_skip[index] : 0);
        service->SetKeptClock(&m_lastProgressMs, kept[index]);
        service->m_startFailures = m_failures;
        service->m_busy = true;
        service->StartService();
        anyBusy = true;
      }
    }

    std::unique_lock<std::mutex> lock(m_waitMutex);
    auto until = std::chrono::steady_clock::now() + kPollInterval;
    if (!failed && readyAt > std::chrono::steady_clock::now() && readyAt < until) until = readyAt;
    m_partEnded.wait_until(lock, until, [&] { return m_finishedCount != seen; });
    seen = m_finishedCount;
  }
  if (!failed && (wholeDone || successes == toFetch)) return true;
  TZBK_LOG("TZBKCurlMultipartFileDownloader::DownloadFile, successCount != numParts");
  return false;
}

// ---------------------------------------------------------------------------------------------

TZBKCurlFileDownloadService::TZBKCurlFileDownloadService(const TZBKCloudParams* inParams,
                                                         const std::atomic<bool>* inCancelFlag,
                                                         ITZCustomExceptionHandler* inHandler,
                                                         const TZFile& inTarget, const TZString& inUrl)
    : m_callbackReceiver(*this),
      m_workerThread(2, &m_callbackReceiver, inHandler),
      m_params(inParams),
      m_cancelFlag(inCancelFlag),
      m_target(inTarget),
      m_url(inUrl) {
  TZBK_LOG("TZBKCurlFileDownloadService::TZBKCurlFileDownloadService");
}

TZBKCurlFileDownloadService::~TZBKCurlFileDownloadService() {
  TZBK_LOG("TZBKCurlFileDownloadService::~TZBKCurlFileDownloadService");
  try {
    StopService(true);
  } catch (...) {
    // A destructor must not throw; the thread has been joined or never ran.
  }
}

void TZBKCurlFileDownloadService::SetPart(uint64_t inPartIndex, uint64_t inFileSizeBytes,
                                          const std::list<TZString>& inHeaders,
                                          ITZBKCurlProgressCallback* inReceiver, void* inContext) {
  m_partIndex = inPartIndex;
  m_fileSizeBytes = inFileSizeBytes;
  m_headers = inHeaders;
  m_receiver = inReceiver;
  m_receiverContext = inContext;
}

void TZBKCurlFileDownloadService::SetRegion(TZBKDownloadFile* inFile, int32_t inSlot,
                                            const TZBKResourceVersion& inVersion,
                                            const std::atomic<bool>* inAbortFlag,
                                            TZBKCurlMultipartFileDownloader* inOwner) {
  m_region = inFile;
  m_slot = inSlot;
  m_version = inVersion;
  m_abortFlag = inAbortFlag;
  m_owner = inOwner;
}

void TZBKCurlFileDownloadService::StartService() {
  TZBK_LOG("TZBKCurlFileDownloadService::StartService");
  m_stopRequested = false;
  m_finished = false;
  m_paused = false;
  m_workerThread.Start();
}

void TZBKCurlFileDownloadService::StopService(const bool& inJoin) {
  TZBK_LOG("TZBKCurlFileDownloadService::StopService");
  if (!inJoin) TZBKThrowInternal(__FILE__, __LINE__);
  m_stopRequested = true;
  m_workerThread.Join();
}

void TZBKCurlFileDownloadService::Pause() {
  TZBK_LOG("TZBKCurlFileDownloadService::Pause, not implemented!");
  TZBKThrowInternal(__FILE__, __LINE__);
}

void TZBKCurlFileDownloadService::Resume() {
  TZBK_LOG("TZBKCurlFileDownloadService::Resume, not implemented!");
  TZBKThrowInternal(__FILE__, __LINE__);
}

void TZBKCurlFileDownloadService::Join() {
  TZBK_LOG("TZBKCurlFileDownloadService::Join");
  m_workerThread.Join();
}

void TZBKCurlFileDownloadService::Run() {
  TZBK_LOG("TZBKCurlFileDownloadService::Run");
  m_succeeded = false;
  m_result = TZBKTransferResult();
  m_keptBytes = 0;
  try {
    m_succeeded = DownloadPart();
  } catch (...) {
    TZBK_LOG("Caught unknown exception in TZBKCurlFileDownloadService::Run");
    m_succeeded = false;
    if (m_result.Ok()) m_result.m_failure = TZBKFailure::kFileError;
  }
  m_finished = true;
  if (m_owner != nullptr) m_owner->PartFinished();
}

TZFile TZBKCurlFileDownloadService::GetPartFile() const { return PartFileOf(m_target, m_partIndex); }

bool TZBKCurlFileDownloadService::DownloadPart() {
  TZBK_LOG("TZBKCurlFileDownloadService::DownloadPart");
  const uint64_t partSize = m_params->m_partSizeBytes;
  const uint64_t index = m_partIndex;
  if (partSize == 0 || (m_fileSizeBytes != 0 &&
                        index >= TZBKCurlMultipartFileDownloader::PartCount(m_fileSizeBytes, partSize)))
    TZBKThrowInternal(__FILE__, __LINE__);
  const uint64_t partStart = index * partSize;
  const uint64_t partLength = m_fileSizeBytes - partStart < partSize ? m_fileSizeBytes - partStart : partSize;
  if (m_skipBytes > partLength || (m_skipBytes != 0 && m_skipBytes == partLength))
    TZBKThrowInternal(__FILE__, __LINE__);
  const uint64_t offset = partStart + m_skipBytes;
  const uint64_t length = partLength - m_skipBytes;

  TZBKCurlFileDownloader downloader(m_receiver, m_receiverContext);
  downloader.SetStreamClaim(m_streamClaim);
  downloader.SetKeptClock(m_keptAtMs, m_keptBefore);
  if (m_region != nullptr) {
    downloader.DownloadRangeInto(*m_region, offset, length, m_fileSizeBytes, m_version, m_url, *m_params,
                                 m_slot, m_headers, m_cancelFlag, m_abortFlag);
    m_result = downloader.GetResult();
    m_keptBytes = downloader.GetKeptBytes();
  } else {
    if (m_fileSizeBytes == 0) {
      TZBK_LOG("TZBKCurlFileDownloadService::DownloadPart, m_fileSizeBytes == 0");
      return false;
    }
    const int32_t threads = m_params->m_numDownloadThreads;
    const int32_t slot = threads > 1 ? static_cast<int32_t>(index % static_cast<uint64_t>(threads)) : 0;
    try {
      downloader.DownloadFileRangeFromURL(GetPartFile(), offset, length, m_url, *m_params, slot, m_headers,
                                          m_cancelFlag);
    } catch (...) {
      m_result = downloader.GetResult();
      throw;
    }
    m_result = downloader.GetResult();
  }
  return !m_stopRequested && !TZBKIsCancelled(m_cancelFlag) && downloader.IsSuccessful();
}
