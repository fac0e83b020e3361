/*
 * Tests whether a registry key exists by mapping it to a folder under the root and view.
 * Backslashes become slashes, and stat must report a directory.
 */
#include "XBKRegistry.h"

#include <sys/stat.h>

#include <string>

bool XBKLocalMachineKeyExists(const TZString& inRoot, const char* inView, const TZString& inKey) {
  std::string key = inKey.ToUTF8();
  for (char& c : key)
    if (c == '\\') c = '/';
  // Example: root "/r", view "64" and key "A\B" give "/r/64/HKEY_LOCAL_MACHINE/A/B".
  const std::string path = inRoot.ToUTF8() + "/" + inView + "/HKEY_LOCAL_MACHINE/" + key;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
