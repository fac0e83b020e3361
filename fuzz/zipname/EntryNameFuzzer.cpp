// Fuzzes the unzip's reading of entry names: the first byte's low bit is the UTF-8 flag, the rest
// is the stored name. Invariants:
//   - a decoded name is well-formed UTF-8 (checked here by an independent decoder) without NUL;
//   - a name that is well-formed UTF-8 decodes to itself; with the flag set nothing else is
//     accepted; without it every byte becomes one character (CP437);
//   - the components of an accepted name are never empty, ".", ".." or a drive, and hold no '/',
//     '\' or NUL;
//   - the path the file layer builds from them is the destination followed by exactly these
//     components, so what would be created is what was checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ziputils/TZInternalZipUtils.h"

namespace {

void Check(bool inCondition, const char* inWhat) {
  if (!inCondition) {
    std::fprintf(stderr, "invariant broken: %s\n", inWhat);
    std::abort();
  }
}

// Decodes one code point at a time and re-encodes it: well-formed UTF-8 is exactly the text
// whose code points re-encode to the same bytes, none a surrogate or above U+10FFFF.
bool WellFormed(const std::string& inText, std::size_t& outCodePoints) {
  outCodePoints = 0;
  std::size_t i = 0;
  while (i < inText.size()) {
    const auto lead = static_cast<unsigned char>(inText[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC0 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF8 ? 4
                                             : 0;
    if (length == 0 || i + length > inText.size()) {
      return false;
    }
    uint32_t cp = length == 1 ? lead : (lead & (0x7F >> length));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(inText[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    const std::size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (shortest != length || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    ++outCodePoints;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) {
    return 0;
  }
  const bool flag = (inData[0] & 1) != 0;
  const std::string raw(reinterpret_cast<const char*>(inData + 1), inSize - 1);
  std::size_t rawCodePoints = 0;
  const bool rawWellFormed = WellFormed(raw, rawCodePoints);
  const bool hasNul = raw.find('\0') != std::string::npos;

  std::string decoded;
  const bool accepted = TZInternalZipUtils::DecodeEntryName(raw, flag, decoded);
  Check(accepted == (!hasNul && (rawWellFormed || !flag)), "accepted exactly when allowed");
  if (!accepted) {
    return 0;
  }
  std::size_t codePoints = 0;
  Check(WellFormed(decoded, codePoints), "decoded text is well-formed UTF-8");
  Check(decoded.find('\0') == std::string::npos, "no NUL");
  if (rawWellFormed) {
    Check(decoded == raw, "well-formed names are taken as they are");
  } else {
    Check(codePoints == raw.size(), "CP437: one character per byte");
  }

  std::vector<std::string> components;
  if (!TZInternalZipUtils::SplitEntryName(decoded, components)) {
    return 0;
  }
  const TZString destination(u"/fuzz/dest");
  TZPath target(destination);
  std::string expected = "/fuzz/dest";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    Check(!component.empty() && component != "." && component != "..", "no empty, . or .. component");
    Check(component.find_first_of(std::string("/\\\0", 3)) == std::string::npos, "no separator or NUL");
    Check(TZString(component.c_str()).ToUTF8() == component, "the file layer keeps the component");
    target.Append(tarsel::orn::APathComponent(TZString(component.c_str()).ToAString()));
    expected += "/" + component;
  }
  Check(components.empty() || !(components[0].size() >= 2 && components[0][1] == ':' &&
                                ((components[0][0] | 0x20) >= 'a' && (components[0][0] | 0x20) <= 'z')),
        "no drive first");
  Check(target.ToString().ToUTF8() == expected, "the built path is the destination and the components");
  return 0;
}
