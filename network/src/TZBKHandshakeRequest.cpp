/*
 * Sends one request to the server's handshake endpoint with device and OS headers, and returns the
 * reply body along with libcurl's result code. BuildURL and BuildHeaders make the request. Perform
 * sets up an easy handle, collects the reply into a memory sink capped at kMaxReplyBytes, and lets
 * the cancel flag reach both the sink and the progress callback.
 */
#include "network/TZBKHandshakeRequest.h"

#include <curl/curl.h>

#include <memory>

#include "TZBKNetInternal.h"
#include "network/TZBKCloudUtilsLite.h"
#include "platform/SystemUtils.h"

TZString TZBKHandshakeRequest::BuildURL(const TZBKCloudParams& inParams) {
  // The port is always written into the URL, followed by the optional path prefix.
  TZString url = TZBKCloudUtilsLite::GetURLScheme(inParams) + inParams.m_host + u":" + inParams.m_port;
  if (!inParams.m_pathPrefix.empty()) url += u"/" + inParams.m_pathPrefix;
  url += u"/handshake";
  return url;
}

std::list<TZString> TZBKHandshakeRequest::BuildHeaders() {
  std::list<TZString> headers;
  TZBKCloudUtilsLite::AppendStandardHeaders(headers);
  headers.push_back(TZString(u"deviceToken:") + SystemUtils::GetDeviceToken());
  headers.push_back(TZString(u"numberofProjects:0"));
  headers.push_back(TZString(u"OSVersion:") + SystemUtils::GetOSVersionString());
  headers.push_back(TZString(u"ClientCampaign:cnet"));
  return headers;
}

int TZBKHandshakeRequest::Perform(const TZBKCloudParams& inParams, const std::atomic<bool>* inCancelFlag,
                                  std::string& outBody) {
  outBody.clear();
  const TZString url = BuildURL(inParams);
  const std::string url8 = url.ToUTF8();
  const std::list<TZString> headerLines = BuildHeaders();

  // The unique_ptr frees the easy handle on every path, including a throw.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) TZBKThrowInternal(__FILE__, __LINE__);
  curl_slist* headers = nullptr;
  TZBKCurlMemorySink sink;
  sink.m_cancelFlag = inCancelFlag;
  sink.m_limitBytes = kMaxReplyBytes;
  TZBKCurlProgress progress;
  progress.m_cancelFlag = inCancelFlag;
  progress.m_upload = true;
  CURLcode result = CURLE_OK;
  // The header list has no owner here, so it is freed on the way out of both the normal and the
  // throwing path.
  try {
    TZBKCloudUtilsLite::SetHeaders(headerLines, headers, handle.get());
    TZBKCloudUtilsLite::SetCommonOptions(handle.get(), inParams, url);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url8.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &TZBKCloudUtilsLite::WriteToMemory);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &TZBKCloudUtilsLite::ProgressCallback);
    curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, &progress);
    // A flag that is already set skips the transfer; result stays CURLE_OK and the body stays
    // empty.
    if (!TZBKIsCancelled(inCancelFlag)) result = curl_easy_perform(handle.get());
  } catch (...) {
    TZBKCloudUtilsLite::FreeHeaders(headers);
    throw;
  }
  TZBKCloudUtilsLite::FreeHeaders(headers);
  // The body is handed over whatever libcurl returned, so a failed transfer can still leave
  // partial bytes.
  outBody.swap(sink.m_bytes);
  return static_cast<int>(result);
}
