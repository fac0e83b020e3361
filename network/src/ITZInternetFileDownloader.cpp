/*
 * Sends one fire-and-forget GET through libcurl and discards the reply body. Success means only
 * that the transfer completed; the HTTP status is not examined. A process-wide flag, set through
 * SetCurlInitialized, tells SendRequest whether libcurl's global setup is already done elsewhere.
 */
#include "network/ITZInternetFileDownloader.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/TZMutex.h"

namespace {

// Read by SendRequest on each call, so a change made through SetCurlInitialized takes effect for
// the next request.
std::atomic<bool> gCurlInitialized{false};

// Returning the full size accepts every chunk, so the transfer runs to its end while no byte is
// kept.
size_t DropBody(char*, size_t inSize, size_t inCount, void*) { return inSize * inCount; }

}  // namespace

// The instance is created on first use under a recursive mutex and is kept until static
// destruction; the argument is ignored.
ITZInternetFileDownloader& ITZInternetFileDownloader::Instance(void*) {
  static TZRecursiveMutex mutex;
  static std::unique_ptr<ITZInternetFileDownloader> instance;
  TZRecursiveLock lock(mutex);
  if (!instance) instance.reset(new ITZInternetFileDownloader());
  return *instance;
}

void ITZInternetFileDownloader::SetCurlInitialized(bool inInitialized) { gCurlInitialized = inInitialized; }

bool ITZInternetFileDownloader::IsCurlInitialized() { return gCurlInitialized; }

ITZInternetFileDownloader::~ITZInternetFileDownloader() = default;

bool ITZInternetFileDownloader::SendRequest(const TZString& inUrl) {
  // libcurl counts its initialisations, so this pair leaves an application's own one alone.
  const bool initializedHere = !gCurlInitialized;
  // When the global setup fails, no handle is made and the call reports failure.
  if (initializedHere && curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return false;
  bool sent = false;
  if (CURL* handle = curl_easy_init()) {
    const std::string url = inUrl.ToUTF8();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, and both the first request and any redirect are limited to http and
    // https.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, m_timeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DropBody);
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK)
      std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(result));
    // Any completed transfer counts as sent, including a 404 or a 500 reply.
    sent = result == CURLE_OK;
    curl_easy_cleanup(handle);
  }
  if (initializedHere) curl_global_cleanup();
  return sent;
}
