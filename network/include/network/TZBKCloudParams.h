// TZBKCloudParams: the settings of one kind of request (the handshake, the package download).
//
// A plain value type, copied freely. The request pieces (TZBKCloudUtilsLite), the ranged
// downloader (TZBKCurlFileDownloader) and the multipart download read it; nothing writes it
// after the caller has filled it in.
#pragma once

#include <cstdint>

#include "platform/TZPath.h"
#include "platform/TZString.h"

// The handshake service's built-in host name. Development, tests and the demo point the
// installer elsewhere by changing m_host.
extern const char kTZBKHandshakeHost[];

struct TZBKCloudParams {
  TZBKCloudParams();

  TZString m_host;                      // server host; kTZBKHandshakeHost by default
  TZString m_port;                      // server port as text; "443"
  TZString m_pathPrefix;                // optional path before "/handshake"; empty
  uint32_t m_connectTimeoutMs = 0;      // connection time-out; 0 leaves libcurl's default
  uint32_t m_timeoutMs = 60000;         // whole-request time-out; 0 leaves libcurl's default
  bool m_useTLS = true;                 // "https://" and certificate checks
  TZPath m_caFile;                      // certificate bundle; empty: libcurl's default bundle
  int32_t m_numDownloadThreads = 16;    // concurrent range transfers, at most 128
  uint64_t m_partSizeBytes = 10485760;  // multipart part size (10 MB)

  // A range slower than m_minSpeedBytesPerSecond for m_minSpeedTimeMs is abandoned and
  // retried (16 ranges at the limit still fill a 512 kbit/s link). 0 turns the check off.
  uint32_t m_minSpeedBytesPerSecond = 4096;
  uint32_t m_minSpeedTimeMs = 30000;
  // The pause before a failed part is tried again: m_retryPauseMs, doubled after every counted
  // failure up to m_retryPauseMaxMs. A server's Retry-After is honoured up to m_retryAfterMaxMs.
  uint32_t m_retryPauseMs = 500;
  uint32_t m_retryPauseMaxMs = 8000;
  uint32_t m_retryAfterMaxMs = 30000;
  // A multipart download gives up, rather than pausing and trying again, once it has kept no new
  // byte for this long (a server that stalls, or answers every request with something unusable),
  // even with failures left in its budget; an outage of a few seconds is still waited out. 0:
  // only the budget counts.
  uint32_t m_noProgressLimitMs = 25000;
};
