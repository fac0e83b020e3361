#include "XTZUnzipModes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Reason(const char* inWhat, int inError) {
  return std::string(inWhat) + ": " + std::strerror(inError);
}

}  // namespace

bool XTZSetPermissions(const std::string& inPath, uint32_t inPermissions, std::string& outWhy) {
  // The file was created exclusively, or the folder checked, by this unzip a moment ago, and
  // link entries never take the path of a file or folder of the package.
  if (::chmod(inPath.c_str(), static_cast<mode_t>(inPermissions & 07777)) == 0) {
    return true;
  }
  outWhy = Reason("cannot set the mode", errno);
  return false;
}

bool XTZMakeLink(const std::string& inTarget, const std::string& inPath, std::string& outWhy) {
  if (::symlink(inTarget.c_str(), inPath.c_str()) == 0) {
    return true;
  }
  if (errno != EEXIST) {
    outWhy = Reason("cannot make the link", errno);
    return false;
  }
  struct stat existing;
  if (::lstat(inPath.c_str(), &existing) != 0) {
    outWhy = Reason("cannot make the link", errno);
    return false;
  }
  if (S_ISDIR(existing.st_mode)) {
    outWhy = "a folder stands at the link's path";
    return false;
  }
  // symlink never follows or replaces what is at its path, so a fresh name is taken exclusively.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string fresh =
        inPath + ".tzunzip-link-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    if (::symlink(inTarget.c_str(), fresh.c_str()) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      break;
    }
    if (::rename(fresh.c_str(), inPath.c_str()) == 0) {
      return true;
    }
    const int error = errno;
    ::unlink(fresh.c_str());
    outWhy = Reason("cannot replace what is at the link's path", error);
    return false;
  }
  outWhy = Reason("cannot make the link", errno);
  return false;
}
