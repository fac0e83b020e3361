/*
 * Table-driven checks of package path handling with default separators: NormalizePkgPath on its
 * own, ResolvePkgPath against a base file, and JoinPkgPath onto a folder, with SCOPED_TRACE naming
 * the input of any failing row.
 */
#include <gtest/gtest.h>

#include "PkgPath.h"
#include "PkgTestUtil.h"

namespace {

struct PathRow {
  const char* input;
  const char* expected;
};

TEST(PkgPath, Normalize) {
  // Per these rows, "." and doubled slashes go, ".." drops the segment before it, and an empty
  // result becomes "/". Example: "a/x/../b/" loses "x" and keeps the trailing slash, giving
  // "a/b/". Text after "#" is left as it stands.
  const PathRow rows[] = {
      {"/", "/"},
      {"a//./b", "a/b"},
      {"a/x/../b/", "a/b/"},
      {"../b", "b"},
      {"a/b#c/../d", "a/b#c/../d"},
      {"/META-INF/pkgproperties.xml", "META-INF/pkgproperties.xml"},
      {"/a/./b.txt", "a/b.txt"},
      {"a/.x/.../b", "a/.x/.../b"},
      {"a/..", "/"},
      {"./.", "/"},
      {"//", "/"},
      {"a/#frag", "a/#frag"},
      {"a/b/..#frag", "a/#frag"},
      {"a/./#frag", "a/#frag"},
      {"a/b/../", "a/"},
  };
  const pkg::PkgSeparators separators;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(pkg::NormalizePkgPath(row.input, separators), row.expected);
  }
  // Empty input must throw a PackageException with code 22; CodeOf would return -1 if nothing were
  // thrown.
  EXPECT_EQ(pkgtest::CodeOf([&] { pkg::NormalizePkgPath("", separators); }), 22);
}

TEST(PkgPath, ResolveRelativeToAFile) {
  // Relative inputs resolve against the base file's folder "/a/b" and climb no higher than "/".
  // Inputs starting with "//" or a scheme come back unchanged.
  const PathRow rows[] = {
      {"d.txt", "/a/b/d.txt"},  {"../d.txt", "/a/d.txt"},         {"#x", "/a/b/c.txt#x"},
      {"/z/./y", "/z/y"},       {"//host/share", "//host/share"}, {"http://example/x", "http://example/x"},
      {"mailto:x", "mailto:x"}, {"../../../up", "/up"},
  };
  const pkg::PkgSeparators separators;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(pkg::ResolvePkgPath(row.input, "a/b/c.txt", separators), row.expected);
  }
  // A base file with no folder resolves against the root.
  EXPECT_EQ(pkg::ResolvePkgPath("d.txt", "top.txt", separators), "/d.txt");
}

// Per these cases, a trailing slash on the folder is optional, and an input already starting with
// "/" comes back unchanged.
TEST(PkgPath, JoinToADirectory) {
  const pkg::PkgSeparators separators;
  EXPECT_EQ(pkg::JoinPkgPath("b.txt", "a/", separators), "a/b.txt");
  EXPECT_EQ(pkg::JoinPkgPath("b.txt", "a", separators), "a/b.txt");
  EXPECT_EQ(pkg::JoinPkgPath("/b.txt", "a/", separators), "/b.txt");
  EXPECT_EQ(pkg::JoinPkgPath("b.txt", "/", separators), "/b.txt");
}

}  // namespace
