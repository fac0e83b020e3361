// Parses a handshake reply and reads its values. A malformed reply throws TZBKException;
// crashes, hangs, deep recursion and sanitizer reports are findings. A value that is read must
// be the document's string: checked for "result" in a flat object (no nested objects that could
// hold a later "result").
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/BKHandshakeResponse.h"
#include "platform/TZBKException.h"
#include "platform/TZLogger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  TZLogger::Instance().m_enabled = false;
  const std::string reply(reinterpret_cast<const char*>(inData), inSize);
  try {
    BKHandshakeResponse response(reply);
    response.Read();
    const Json::Value& root = response.m_root;
    if (root.isObject() && root.isMember("result") && root["result"].isString()) {
      bool flat = true;
      for (const Json::Value& member : root) flat = flat && !member.isObject();
      // Plain ASCII only: other texts pass through UTF-16 and may come back in another form.
      for (char c : root["result"].asString()) flat = flat && c >= 0x20 && c < 0x7f;
      if (flat && response.m_result.ToUTF8() != root["result"].asString()) std::abort();
    }
    // A hash member that is there is either 64 hex digits or reported malformed, never dropped.
    if (root.isObject() && root.isMember("morlixdownloadSha256") &&
        !root["morlixdownloadSha256"].isObject() && !response.m_downloadSha256Present)
      std::abort();
  } catch (const TZBKException&) {
  }
  return 0;
}
