// Unix modes and links: what unpacking restores and refuses, round trips between tzpack, the
// unzip and other tools (Info-ZIP zip and unzip, bsdtar), and a small product that must start
// after it was packed and unpacked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "PkgTestUtil.h"
#include "pkg/zip/ZipPackageFactory.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ziputils/TZInternalZipUtils.h"

namespace {

namespace fs = std::filesystem;
using pkgtest::Fixture;
using pkgtest::ScratchDir;

// What stands at a path, in one word: "f0755" (file and permission bits), "d0700" (folder),
// "l>target" (link and its target), "-" (nothing).
std::string Kind(const fs::path& inPath) {
  struct stat info;
  if (::lstat(inPath.c_str(), &info) != 0) {
    return "-";
  }
  if (S_ISLNK(info.st_mode)) {
    return "l>" + fs::read_symlink(inPath).string();
  }
  char text[16];
  std::snprintf(text, sizeof text, "%c%04o", S_ISDIR(info.st_mode) ? 'd' : 'f',
                static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

// Every path below inRoot (links not followed) and its Kind.
std::map<std::string, std::string> Kinds(const fs::path& inRoot) {
  std::map<std::string, std::string> kinds;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(inRoot, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    kinds[it->path().lexically_relative(inRoot).string()] = Kind(it->path());
  }
  return kinds;
}

int Shell(const std::string& inCommand, std::string* outOutput = nullptr) {
  FILE* pipe = ::popen((inCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  std::string output;
  char block[4096];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) {
    output.append(block, got);
  }
  const int status = ::pclose(pipe);
  if (outOutput != nullptr) {
    *outOutput = output;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const fs::path& inPath) { return "'" + inPath.string() + "'"; }

void WriteFile(const fs::path& inPath, const std::string& inData, fs::perms inMode) {
  fs::create_directories(inPath.parent_path());
  std::ofstream(inPath, std::ios::binary) << inData;
  fs::permissions(inPath, inMode);
}

// Modes come out the same whatever the umask of the machine running the tests.
[[maybe_unused]] const mode_t kUmask = ::umask(022);

// What modes_unix.zip unpacks to: set-uid, group/other write and sticky bits dropped, the
// owner's read kept.
const std::map<std::string, std::string> kModesUnixKinds = {
    {"suid.bin", "f0755"}, {"private", "f0600"}, {"writeonly", "f0600"},
    {"plain", "f0644"},    {"tool", "f0751"},    {"groupwrite", "f0644"},
    {"keep", "d0750"},     {"keep/f", "f0640"},  {"sticky", "d0755"}};

TEST(UnzipModes, ModesAreMaskedAndLinksMade) {
  struct Row {
    const char* fixture;
    std::map<std::string, std::string> kinds;
  };
  const mode_t defaultFile = 0666 & ~::umask(022);
  char fatMode[8];
  std::snprintf(fatMode, sizeof fatMode, "f%04o", static_cast<unsigned>(defaultFile));
  const Row rows[] = {
      {"modes_unix.zip", kModesUnixKinds},
      {"modes_fat_host.zip", {{"fat.bin", fatMode}}},
      {"link_inside.zip",
       {{"lib", "d0755"},
        {"lib/libx.so.1", "f0644"},
        {"lib/libx.so", "l>libx.so.1"},
        {"cur", "l>lib"},
        {"lib/up", "l>.."},
        {"lib/cur2", "l>../cur"},
        {"dangling", "l>not/here"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    ScratchDir dir("unzip_modes");
    const fs::path out = dir.Path() / "out";
    std::string failure;
    ASSERT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(Fixture(row.fixture).c_str())),
                                        TZPath(TZString(out.c_str())), failure),
              0)
        << failure;
    EXPECT_EQ(Kinds(out), row.kinds);
  }
  // The links lead where they say, through each other too.
  ScratchDir dir("unzip_links");
  ASSERT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(Fixture("link_inside.zip").c_str())),
                                      TZPath(TZString(dir.Path().c_str()))),
            0);
  EXPECT_EQ(tztest::ReadFile(dir.Path() / "cur/libx.so"), "lib\n");
  EXPECT_EQ(tztest::ReadFile(dir.Path() / "lib/cur2/up/lib/libx.so"), "lib\n");
}

// A link already in the destination (of an earlier run, or put there by someone else) could lead
// anywhere: a link entry whose target passes through it is refused, with nothing written.
TEST(UnzipModes, LinksAlreadyInTheDestinationAreNotPassedThrough) {
  ScratchDir dir("unzip_modes_old");
  const fs::path out = dir.Path() / "out";
  fs::create_directories(out);
  std::string failure;
  ASSERT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(Fixture("link_through_old.zip").c_str())),
                                      TZPath(TZString(out.c_str())), failure),
            0)
      << failure;
  EXPECT_EQ(Kinds(out), (std::map<std::string, std::string>{{"good.txt", "f0644"}, {"x", "l>old/secret"}}));

  fs::remove_all(out);
  fs::create_directories(out);
  fs::create_directories(dir.Path() / "elsewhere");
  fs::create_directory_symlink(dir.Path() / "elsewhere", out / "old");
  EXPECT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(Fixture("link_through_old.zip").c_str())),
                                      TZPath(TZString(out.c_str())), failure),
            1);
  EXPECT_EQ(failure, "entry \"x\": link target \"old/secret\" leaves the destination");
  EXPECT_EQ(Kinds(out),
            (std::map<std::string, std::string>{{"old", "l>" + (dir.Path() / "elsewhere").string()}}));
}

// ExtractEntry, one entry at a time: modes and links as in a whole call; alone, a link may take
// ".." only from the folders above it, and passes through no link already in the destination,
// not even one made by an earlier entry ("lib/cur2 -> ../cur").
TEST(UnzipModes, ExtractEntryGivesModesAndMakesLinks) {
  struct Row {
    const char* fixture;
    std::map<std::string, std::string> kinds;
    const char* refused;  // the entry ExtractEntry refuses, or ""
  };
  const Row rows[] = {
      {"modes_unix.zip", kModesUnixKinds, ""},
      {"link_inside.zip",
       {{"lib", "d0755"},
        {"lib/libx.so.1", "f0644"},
        {"lib/libx.so", "l>libx.so.1"},
        {"cur", "l>lib"},
        {"lib/up", "l>.."},
        {"dangling", "l>not/here"}},
       "lib/cur2"},
      {"link_through_link.zip", {{"a", "d0755"}, {"a/up", "l>.."}}, "esc"},
      {"link_absolute.zip", {{"good.txt", "f0644"}}, "abs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    ScratchDir dir("unzip_modes_entry");
    ASSERT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(Fixture("plain.zip").c_str())),
                                        TZPath(TZString(dir.Path().c_str()))),
              0);
    fs::remove_all(dir.Path());
    fs::create_directories(dir.Path());
    pkg::PackagePtr package = pkg::zip::ZipPackageFactory::GetInstance()->OpenPackage(
        Fixture(row.fixture), pkg::kPkgModeIn, nullptr, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
    for (const pkg::PkgEntryPtr& entry : package->GetEntries(pkg::PkgDirectoryPtr(), "")) {
      if (entry->GetName() == row.refused) {
        EXPECT_THROW(TZInternalZipUtils::ExtractEntry(entry), std::exception);
      } else {
        TZInternalZipUtils::ExtractEntry(entry);
      }
    }
    package->Close();
    EXPECT_EQ(Kinds(dir.Path()), row.kinds);
  }
}

TEST(UnzipModes, EntryCarriesUnixMode) {
  struct Row {
    const char* fixture;
    const char* name;
    bool carries;
  };
  const Row rows[] = {
      {"modes_unix.zip", "plain", true},
      {"modes_unix.zip", "./keep/f", true},
      {"modes_unix.zip", "missing", false},
      {"modes_fat_host.zip", "fat.bin", false},
      {"link_inside.zip", "lib/libx.so", true},
      {"plain.zip", "hello.txt", false},
      {"not_a_zip.bin", "x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.fixture) + " " + row.name);
    EXPECT_EQ(
        TZInternalZipUtils::EntryCarriesUnixMode(TZPath(TZString(Fixture(row.fixture).c_str())), row.name),
        row.carries);
  }
}

// A product tree as a Linux product ships it.
void MakeTree(const fs::path& inRoot) {
  WriteFile(inRoot / "bin/app", "#!/bin/sh\necho app\n", fs::perms(0755));
  WriteFile(inRoot / "readme.txt", "read me\n", fs::perms(0644));
  WriteFile(inRoot / "lib/libx.so.1", "library\n", fs::perms(0644));
  fs::create_symlink("libx.so.1", inRoot / "lib/libx.so");
  fs::create_directory_symlink("lib", inRoot / "current");
  fs::create_directories(inRoot / "priv");
  WriteFile(inRoot / "priv/key", "secret\n", fs::perms(0600));
  fs::permissions(inRoot / "priv", fs::perms(0700));
  WriteFile(inRoot / "suid", "s\n", fs::perms(0755));
  // std::filesystem cannot set the set-uid bit.
  ASSERT_EQ(::chmod((inRoot / "suid").c_str(), 04777), 0);
}

// Each way from a tree to a package and back, checking modes and links.
TEST(UnzipModes, RoundTripsWithOtherTools) {
  struct Row {
    const char* name;
    const char* pack;    // %s: the tree, then the package
    const char* unpack;  // %s: the package, then the destination
  };
  const std::string tzpack = TZPACK_PATH;
  const std::string tzunzip = TZUNZIP_PATH;
  const Row rows[] = {
      {"zip -y, then tzunzip", "cd %s && zip -qry %s .", "TZUNZIP %s %s"},
      {"tzpack, then unzip", "TZPACK %s %s", "unzip -q %s -d %s"},
      {"tzpack, then tzunzip", "TZPACK %s %s", "TZUNZIP %s %s"},
      {"tzpack, then bsdtar -xf", "TZPACK %s %s", "mkdir %2$s && bsdtar -xf %1$s -C %2$s"},
  };
  const std::map<std::string, std::string> expected{
      {"bin", "d0755"},     {"bin/app", "f0755"},       {"readme.txt", "f0644"},
      {"lib", "d0755"},     {"lib/libx.so.1", "f0644"}, {"lib/libx.so", "l>libx.so.1"},
      {"current", "l>lib"}, {"priv", "d0700"},          {"priv/key", "f0600"},
      {"suid", "f0755"},
  };
  auto expand = [&](std::string inTemplate, const fs::path& inFirst, const fs::path& inSecond) {
    for (const auto& tool :
         {std::make_pair(std::string("TZUNZIP"), tzunzip), std::make_pair(std::string("TZPACK"), tzpack)}) {
      const auto at = inTemplate.find(tool.first);
      if (at != std::string::npos) {
        inTemplate.replace(at, tool.first.size(), tool.second);
      }
    }
    char command[4096];
    std::snprintf(command, sizeof command, inTemplate.c_str(), Quote(inFirst).c_str(),
                  Quote(inSecond).c_str());
    return std::string(command);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir("modes_roundtrip");
    const fs::path tree = dir.Path() / "tree";
    MakeTree(tree);
    const fs::path zip = dir.Path() / "product.zip";
    const fs::path out = dir.Path() / "out";
    std::string output;
    ASSERT_EQ(Shell(expand(row.pack, tree, zip), &output), 0) << output;
    ASSERT_EQ(Shell(expand(row.unpack, zip, out), &output), 0) << output;
    EXPECT_EQ(Kinds(out), expected);
    EXPECT_EQ(tztest::ReadFile(out / "current/libx.so"), "library\n");
  }
}

// A link that leaves the tree: tzpack refuses it, naming it, and leaves no package; a package
// that holds one (made by Info-ZIP zip -y) is refused by tzunzip with nothing written.
TEST(UnzipModes, LinksThatLeaveAreRefusedOnBothSides) {
  struct Row {
    const char* link;
    const char* target;
  };
  const Row rows[] = {
      {"abs", "/tmp/tzmodes-outside.txt"},
      {"lib/up", "../../outside.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    ScratchDir dir("modes_leaving");
    WriteFile(dir.Path() / "outside.txt", "outside\n", fs::perms(0644));
    const fs::path tree = dir.Path() / "tree";
    WriteFile(tree / "lib/libx.so.1", "library\n", fs::perms(0644));
    fs::create_symlink(row.target, tree / row.link);
    const fs::path zip = dir.Path() / "p.zip";
    std::string output;
    EXPECT_EQ(Shell(std::string(TZPACK_PATH) + " " + Quote(tree) + " " + Quote(zip), &output), 1);
    EXPECT_EQ(output,
              "tzpack: link " + std::string(row.link) + " -> " + row.target + " leaves the packed folder\n");
    EXPECT_FALSE(fs::exists(zip));

    ASSERT_EQ(Shell("cd " + Quote(tree) + " && zip -qry " + Quote(zip) + " .", &output), 0) << output;
    const fs::path out = dir.Path() / "a/b/out";
    EXPECT_EQ(Shell(std::string(TZUNZIP_PATH) + " " + Quote(zip) + " " + Quote(out), &output), 1);
    EXPECT_NE(output.find("entry \"" + std::string(row.link) + "\": link target \"" + row.target +
                          "\" leaves the destination"),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(dir.Path() / "a"));
    EXPECT_EQ(tztest::ReadFile(dir.Path() / "outside.txt"), "outside\n");
  }
  EXPECT_FALSE(fs::exists("/tmp/tzmodes-outside.txt"));
}

// A product whose launcher is a shell script that starts a program, which loads its library
// through the library's versioned link: packed with tzpack, unpacked by the installer's unzip
// (in this process) and by tzunzip as another user when the test runs as root, it starts.
TEST(UnzipModes, PackedProductStartsAfterUnpacking) {
  ScratchDir dir("modes_product");
  const fs::path tree = dir.Path() / "tree";
  const fs::path library = TZ_MODES_LIB;
  const std::string soname = library.stem().stem().string();  // libtzmodesx.so.1.0 -> libtzmodesx.so
  WriteFile(tree / "bin/launch",
            "#!/bin/sh\nhere=$(dirname \"$0\")\nLD_LIBRARY_PATH=\"$here/../lib\" exec \"$here/prog\"\n",
            fs::perms(0755));
  fs::create_directories(tree / "lib");
  fs::copy_file(TZ_MODES_PROG, tree / "bin/prog");
  fs::copy_file(library, tree / "lib" / library.filename());
  fs::create_symlink(library.filename(), tree / "lib" / (soname + ".1"));
  const fs::path zip = dir.Path() / "product.zip";
  std::string output;
  ASSERT_EQ(Shell(std::string(TZPACK_PATH) + " " + Quote(tree) + " " + Quote(zip), &output), 0) << output;

  const fs::path mine = dir.Path() / "mine";
  ASSERT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(zip.c_str())), TZPath(TZString(mine.c_str()))), 0);
  EXPECT_EQ(Kind(mine / "bin/prog"), Kind(tree / "bin/prog"));
  EXPECT_EQ(Shell(Quote(mine / "bin/launch"), &output), 0) << output;
  EXPECT_EQ(output, "product runs: library 1\n");

  if (::geteuid() != 0) {
    return;  // the other user's run needs root to switch to it
  }
  // nobody must reach the package and the tools, and own its destination's folder.
  fs::permissions(dir.Path(), fs::perms(0755));
  const fs::path theirs = dir.Path() / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
  ASSERT_EQ(Shell(asNobody + TZUNZIP_PATH + " " + Quote(zip) + " " + Quote(theirs / "product"), &output), 0)
      << output;
  struct stat info;
  ASSERT_EQ(::lstat((theirs / "product/bin/prog").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(Kind(theirs / "product/lib" / (soname + ".1")), "l>" + library.filename().string());
  EXPECT_EQ(Shell(asNobody + Quote(theirs / "product/bin/launch"), &output), 0) << output;
  EXPECT_EQ(output, "product runs: library 1\n");
}

}  // namespace
