/*
 * Rewrites package path strings using the separator characters held in PkgSeparators.
 * NormalizePkgPath drops empty, current and parent segments, and JoinPkgPath puts a relative name
 * under a directory. ResolvePkgPath builds a target from a reference and the file it appears in,
 * then normalizes it and makes it absolute.
 */
#include "PkgPath.h"

#include <vector>

#include "pkg/PkgException.h"

namespace pkg {

namespace {

// Applies a segment's effect on the kept segments; inCore is the segment without its '/'.
// Returns false when the segment is one of the dropped kinds.
bool ApplyDotSegment(const std::string& inCore, std::vector<std::string>& ioKept,
                     const PkgSeparators& inSep) {
  // Both forms are built from the current-segment character, e.g. "." and ".." when it is '.'.
  const std::string dot(1, inSep.current);
  const std::string dotDot(2, inSep.current);
  if (inCore.empty() || inCore == dot) {
    return true;
  }
  if (inCore == dotDot) {
    // A parent segment at the top has nothing to remove and is simply dropped.
    if (!ioKept.empty()) {
      ioKept.pop_back();
    }
    return true;
  }
  return false;
}

}  // namespace

std::string NormalizePkgPath(const std::string& inPath, const PkgSeparators& inSep) {
  if (inPath.empty()) {
    throw PackageException(kPkgErrBadArgument);
  }
  const std::string root(1, inSep.path);
  if (inPath == root) {
    return root;
  }
  std::vector<std::string> kept;
  std::string tail;
  std::size_t start = 0;
  // Each segment keeps its trailing separator, and a leading separator forms an empty segment that
  // is dropped; with '/' and '.', "/a/./b/../c" becomes "a/c" without the root, which
  // ResolvePkgPath adds back.
  while (start < inPath.size()) {
    const std::size_t slash = inPath.find(inSep.path, start);
    const std::size_t end = slash == std::string::npos ? inPath.size() : slash + 1;
    const std::string segment = inPath.substr(start, end - start);
    const std::size_t hash = segment.find(inSep.fragment);
    // From the fragment on, the rest is copied as it stands; a dot segment just before it still
    // takes effect, so "a/b/..#x" becomes "a/#x".
    if (hash != std::string::npos) {
      const std::string before = segment.substr(0, hash);
      if (ApplyDotSegment(before, kept, inSep)) {
        tail = inPath.substr(start + hash);
      } else {
        tail = inPath.substr(start);
      }
      break;
    }
    const std::string core = slash == std::string::npos ? segment : segment.substr(0, segment.size() - 1);
    if (!ApplyDotSegment(core, kept, inSep)) {
      kept.push_back(segment);
    }
    start = end;
  }
  std::string result;
  for (const auto& segment : kept) {
    result += segment;
  }
  result += tail;
  // Input made only of dropped segments, such as "./", collapses to the root.
  return result.empty() ? root : result;
}

std::string JoinPkgPath(const std::string& inPath, const std::string& inDirectoryName,
                        const PkgSeparators& inSep) {
  // An absolute name wins and the directory is ignored.
  if (!inPath.empty() && inPath[0] == inSep.path) {
    return inPath;
  }
  std::string joined = inDirectoryName;
  if (joined.empty() || joined.back() != inSep.path) {
    joined += inSep.path;
  }
  return joined + inPath;
}

std::string ResolvePkgPath(const std::string& inRelativePath, const std::string& inFileName,
                           const PkgSeparators& inSep) {
  const std::size_t colon = inRelativePath.find(inSep.scheme);
  const std::size_t slash = inRelativePath.find(inSep.path);
  // A scheme mark before the first separator means an absolute reference, returned unchanged, and
  // so does a double separator at the start.
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    return inRelativePath;
  }
  if (inRelativePath.size() >= 2 && inRelativePath[0] == inSep.path && inRelativePath[1] == inSep.path) {
    return inRelativePath;
  }
  std::string path;
  if (!inRelativePath.empty() && inRelativePath[0] == inSep.path) {
    path = inRelativePath;
  } else if (!inRelativePath.empty() && inRelativePath[0] == inSep.fragment) {
    path = inSep.path + inFileName + inRelativePath;
  } else {
    // E.g. "../img/a.png" found in "OPS/text/ch1.xhtml" gives "/OPS/text/../img/a.png", which
    // normalizes to "OPS/img/a.png" and gets its root back below.
    const std::size_t last = inFileName.rfind(inSep.path);
    const std::string folder = last == std::string::npos ? std::string() : inFileName.substr(0, last + 1);
    path = inSep.path + folder + inRelativePath;
  }
  const std::string normal = NormalizePkgPath(path, inSep);
  return normal[0] == inSep.path ? normal : inSep.path + normal;
}

}  // namespace pkg
