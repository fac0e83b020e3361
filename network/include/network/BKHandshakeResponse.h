// BKHandshakeResponse: the handshake service's JSON reply and the values the installer reads
// from it.
//
// The reply is parsed by jsoncpp with comments allowed. Read() visits the document depth first,
// the members of every object in byte-wise sorted name order, and takes the string values of the
// keys "result", "morlixdownloadUrl", "morlixinstallPath" and "morlixbuildNumber" at any depth of
// nested objects (never inside arrays, never a value that is not a string). When a key occurs
// more than once, the occurrence visited last wins:
//   {"data": {"morlixdownloadUrl": "A"}, "morlixdownloadUrl": "B"}  -> m_downloadUrl "B"
//   {"morlixbuildNumber": 12}                                        -> m_buildNumber ""
//
// "morlixdownloadSha256" (optional) is the package's SHA-256 as 64 hex digits, read by the same
// rules into m_downloadSha256. Servers that do not know it leave it out, and installers that do
// not know it ignore it. Because it guards what the installer runs, a member of that name that is
// present but unusable (not a string, not 64 hex digits) is never taken as "no hash":
// HasMalformedSha256() says so, and the installer rejects the reply.
//   {"morlixdownloadSha256": "AB12...(64)"}  -> m_downloadSha256 "AB12...", not malformed
//   {"morlixdownloadSha256": ""}             -> malformed
//   {"morlixdownloadSha256": 7}              -> m_downloadSha256 "", malformed
//   no such member                           -> m_downloadSha256 "", not malformed
// A value local to one handshake try; not shared between threads.
#pragma once

#include <json/value.h>

#include <string>

#include "platform/TZString.h"

class BKHandshakeResponse {
 public:
  // Parses inReply (UTF-8). Malformed JSON, an empty text included, throws TZBKException with
  // the key kTZErrorInternal.
  explicit BKHandshakeResponse(const std::string& inReply);

  // Clears the values and fills them from m_root.
  void Read();

  Json::Value m_root;
  TZString m_result;
  TZString m_downloadUrl;
  TZString m_installPath;
  TZString m_buildNumber;
  TZString m_downloadSha256;
  // Whether a "morlixdownloadSha256" member (of any type but object) was visited.
  bool m_downloadSha256Present = false;

  // A "morlixdownloadSha256" member that is present but not 64 hex digits.
  bool HasMalformedSha256() const;

 private:
  void Visit(const std::string& inName, const Json::Value& inValue);
};
