/*
 * Chooses the folder for cached packages and names each cached package after its build and
 * download URL.
 */
#include "installer/BKPackageCache.h"

#include <cstdlib>
#include <string>

#include "network/TZBKPrefixHasher.h"

const char* const BKPackageCache::kEntryPrefix = "morlix-package-";

namespace {

const char* Variable(const char* inName) {
  const char* value = std::getenv(inName);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

const char kFolderName[] = "morlix-installer";
const size_t kMaxBuildChars = 32;

}  // namespace

std::string BKPackageCache::Folder(bool inSystem) {
  // TZ_CACHE_ROOT wins for every kind of install; with no usable variable at all the path is
  // empty.
  if (const char* root = Variable("TZ_CACHE_ROOT")) return root;
  if (inSystem) return std::string("/var/cache/") + kFolderName;
  if (const char* cache = Variable("XDG_CACHE_HOME")) return std::string(cache) + "/" + kFolderName;
  if (const char* home = Variable("HOME")) return std::string(home) + "/.cache/" + kFolderName;
  return std::string();
}

std::string BKPackageCache::EntryName(const std::string& inBuild, const std::string& inUrl) {
  std::string build;
  // Only the first 32 characters count; anything but letters, digits, dot, underscore and hyphen
  // becomes an underscore, so "1.2 b/x" gives "1.2_b_x".
  for (char c : inBuild.substr(0, kMaxBuildChars)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    build.push_back(plain ? c : '_');
  }
  // The URL's hash prefix tells apart entries of one build fetched from different URLs.
  return std::string(kEntryPrefix) + build + "-" + TZBKPrefixHasher::HashText(inUrl).substr(0, 16) + ".zip";
}
