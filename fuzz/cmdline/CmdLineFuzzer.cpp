// Fuzzes the command-line splitter (SystemUtils::SplitCommandLine). Invariants:
//   - there is always a program name, and it never holds a quote (quotes only group there);
//   - quoting the arguments again by the runtime's rules (program name in quotes, backslashes
//     literal; every other argument in quotes, backslashes doubled before a quote and at the
//     end, a quote escaped as \") and splitting the joined line gives the same arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/SystemUtils.h"

namespace {

void Check(bool inCondition, const char* inWhat) {
  if (!inCondition) {
    std::fprintf(stderr, "invariant broken: %s\n", inWhat);
    std::abort();
  }
}

std::string QuoteArgument(const std::string& inArgument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : inArgument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string line(reinterpret_cast<const char*>(inData), inSize);
  const std::vector<std::string> arguments = SystemUtils::SplitCommandLine(line);
  Check(!arguments.empty(), "a program name");
  Check(arguments[0].find('"') == std::string::npos, "no quote in the program name");

  std::string again = "\"" + arguments[0] + "\"";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    again += " " + QuoteArgument(arguments[i]);
  }
  Check(SystemUtils::SplitCommandLine(again) == arguments, "quoting and splitting again is stable");
  return 0;
}
