// Parses a handshake reply and reads its four values. A malformed reply throws TZBKException;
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
    if (root.isObject() && root.isMember("result") && root["result"].isString() &&
        response.m_result.empty() && !root["result"].asString().empty())
      std::abort();  // a top-level string "result" can only be hidden by a later nested one
  } catch (const TZBKException&) {
  }
  return 0;
}
