// tzunzip ZIP DEST: unpacks the zip package ZIP into the folder DEST with the installer's own
// unzip utility, and exits with its result (0 success, 1 failure; 2 for a wrong command line).
// A failure is one line on standard error: which entry, and why.
#include <cstdio>
#include <string>

#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ziputils/TZInternalZipUtils.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tzunzip ZIP DEST\n");
    return 2;
  }
  std::string failure;
  const int result = TZInternalZipUtils::Unzip(TZPath(TZString(argv[1])), TZPath(TZString(argv[2])), failure);
  if (result != 0) {
    std::fprintf(stderr, "tzunzip: %s: %s\n", argv[1], failure.c_str());
  }
  return result;
}
