/*
 * Parses a handshake reply as JSON when the object is built and then pulls out five string fields
 * by key name. Read clears the fields and walks the whole tree, so it can be called again on the
 * same parsed root. HasMalformedSha256 then reports a hash field that was sent but is not 64 hex
 * digits.
 */
#include "network/BKHandshakeResponse.h"

#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "TZBKNetInternal.h"
#include "network/TZBKPrefixHasher.h"

// Comments in the reply are accepted. Any text that is not valid JSON throws the internal error
// from the constructor, so Read only ever sees a parsed root.
BKHandshakeResponse::BKHandshakeResponse(const std::string& inReply) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(inReply.data(), inReply.data() + inReply.size(), &m_root, &errors))
    TZBKThrowInternal(__FILE__, __LINE__);
}

void BKHandshakeResponse::Read() {
  m_result.clear();
  m_downloadUrl.clear();
  m_installPath.clear();
  m_buildNumber.clear();
  m_downloadSha256.clear();
  m_downloadSha256Present = false;
  Visit("m_root", m_root);
}

// Matching keys are found at any depth of nested objects; arrays are not entered. Members are
// visited in sorted name order, so when one key appears in more than one object the last one
// visited wins.
void BKHandshakeResponse::Visit(const std::string& inName, const Json::Value& inValue) {
  if (inValue.isObject()) {
    std::vector<std::string> names = inValue.getMemberNames();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) Visit(name, inValue[name]);
    return;
  }
  // Presence is recorded before the string test. A non-string value therefore counts as present
  // with empty text, and HasMalformedSha256 reports it.
  if (inName == "morlixdownloadSha256") {
    m_downloadSha256Present = true;
    m_downloadSha256.clear();
  }
  if (!inValue.isString()) return;
  TZString* target = nullptr;
  if (inName == "result")
    target = &m_result;
  else if (inName == "morlixdownloadUrl")
    target = &m_downloadUrl;
  else if (inName == "morlixinstallPath")
    target = &m_installPath;
  else if (inName == "morlixbuildNumber")
    target = &m_buildNumber;
  else if (inName == "morlixdownloadSha256")
    target = &m_downloadSha256;
  if (target != nullptr) *target = TZString(inValue.asString().c_str());
}

bool BKHandshakeResponse::HasMalformedSha256() const {
  return m_downloadSha256Present && !TZBKPrefixHasher::IsSha256Hex(m_downloadSha256.ToUTF8());
}
