// Unzip-to-folder: fixtures of broken and unusual archives, archives of other tools compared
// with Info-ZIP unzip's extraction, and failures of the destination.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "PkgTestUtil.h"
#include "pkg/zip/ZipPackageFactory.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ziputils/TZInternalZipUtils.h"

namespace {

namespace fs = std::filesystem;
using pkgtest::Fixture;
using pkgtest::ScratchDir;

// The package library's temporary files ("mox...") go to a folder of this test process, so that the
// tests can see them; set before the library's file system is first made.
const fs::path kTempFolder = [] {
  const fs::path folder =
      fs::path(TZ_BINARY_DIR) / "tests/package/scratch" / ("tmp-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  return folder;
}();

std::size_t TempFileCount() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(kTempFolder)) {
    count += entry.path().filename().string().rfind("mox", 0) == 0 ? 1 : 0;
  }
  return count;
}

int Unzip(const std::string& inZip, const fs::path& inDestination) {
  return TZInternalZipUtils::Unzip(TZPath(TZString(inZip.c_str())), TZPath(TZString(inDestination.c_str())));
}

std::map<std::string, std::string> UnzipReference(const std::string& inZip, const fs::path& inDestination) {
  const std::string command =
      "unzip -qq -o '" + inZip + "' -d '" + inDestination.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return pkgtest::Tree(inDestination);
}

TEST(Unzip, SplitEntryName) {
  struct Row {
    const char* name;
    bool accepted;
    std::vector<std::string> components;
  };
  const Row rows[] = {
      {"a/b.txt", true, {"a", "b.txt"}},
      {"a\\b/./c", true, {"a", "b", "c"}},
      {"a//b/", true, {"a", "b"}},
      {"./", true, {}},
      {"..a/b..", true, {"..a", "b.."}},
      {"../x", false, {}},
      {"a/../x", false, {}},
      {"a\\..\\x", false, {}},
      {"..", false, {}},
      {"/x", false, {}},
      {"\\x", false, {}},
      {"C:x", false, {}},
      {"c:/x", false, {}},
      {"a/C:x", true, {"a", "C:x"}},
      {"./C:x", false, {}},
      {".//c:", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> components;
    EXPECT_EQ(TZInternalZipUtils::SplitEntryName(row.name, components), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(components, row.components);
    }
  }
  std::vector<std::string> components;
  EXPECT_FALSE(TZInternalZipUtils::SplitEntryName(std::string("a\0b", 3), components));
}

// Archives that extract: the tree equals Info-ZIP unzip's.
TEST(Unzip, ExtractsLikeInfoZip) {
  const char* fixtures[] = {
      "plain.zip",
      "zip64_totals.zip",
      "zip64_entries.zip",
      "zip64_only_usize.zip",
      "comment_65535.zip",
      "data_descriptor.zip",
      "dirs_after_files.zip",
      "no_dir_entries.zip",
      "mimetype_first.zip",
      "stored_1MiB.zip",
      "stored_1MiB_plus1.zip",
      "zpit_and_date.zip",
      "extra_cut_midblock.zip",
      "tool_infozip_deflate.zip",
      "tool_infozip_stored.zip",
      "tool_infozip_stream.zip",
      "tool_bsdtar.zip",
      "tool_pyzipfile.zip",
      "tool_pyzipfile_zip64.zip",
  };
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir("unzip_like");
    ASSERT_EQ(Unzip(Fixture(fixture), dir.Path() / "ours"), 0);
    const auto ours = pkgtest::Tree(dir.Path() / "ours");
    const auto reference = UnzipReference(Fixture(fixture), dir.Path() / "ref");
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == reference);
    for (const auto& item : reference) {
      EXPECT_TRUE(ours.count(item.first)) << "missing " << item.first;
    }
    EXPECT_EQ(TempFileCount(), 0u);
  }
}

// Deflated entries are inflated straight into their files: with no usable temporary folder at
// all, unpacking still succeeds.
TEST(Unzip, NeedsNoTemporaryFolder) {
  const fs::path aside = kTempFolder.string() + ".aside";
  fs::rename(kTempFolder, aside);
  std::ofstream(kTempFolder) << "a file where the temporary folder was";
  ScratchDir dir("unzip_notemp");
  const int result = Unzip(Fixture("tool_infozip_deflate.zip"), dir.Path() / "ours");
  fs::remove(kTempFolder);
  fs::rename(aside, kTempFolder);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(pkgtest::Tree(dir.Path() / "ours") ==
              UnzipReference(Fixture("tool_infozip_deflate.zip"), dir.Path() / "ref"));
}

TEST(Unzip, BrokenArchivesFailTheCallAndKeepWhatCameBefore) {
  struct Row {
    const char* fixture;
    std::vector<std::string> extracted;  // what must exist afterwards
  };
  const Row rows[] = {
      {"not_a_zip.bin", {}},
      {"split_marker.zip", {}},
      {"no_end_record.zip", {}},
      {"zip64_no_locator.zip", {}},
      {"bad_local_header.zip", {}},
      {"method12.zip", {"ok.txt"}},
      {"truncated_deflate.zip", {"ok.txt"}},
      {"wrong_crc.zip", {"ok.txt"}},
      {"wrong_crc_stored.zip", {}},
      {"inflates_past_size.zip", {"ok.txt"}},
      {"inflates_short.zip", {}},
      {"stored_short.zip", {}},
      {"stored_long.zip", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    ScratchDir dir("unzip_broken");
    EXPECT_EQ(Unzip(Fixture(row.fixture), dir.Path() / "out"), 1);
    for (const auto& name : row.extracted) {
      EXPECT_TRUE(fs::is_regular_file(dir.Path() / "out" / name)) << name;
    }
    EXPECT_EQ(TempFileCount(), 0u);
  }
}

// The copy stops at the first byte past the central directory's size, whatever the stored data
// hold, and the file that failed is removed.
TEST(Unzip, StoredEntryLongerThanItsSizeStopsThere) {
  ScratchDir dir("unzip_long");
  EXPECT_EQ(Unzip(Fixture("stored_long.zip"), dir.Path()), 1);
  EXPECT_FALSE(fs::exists(dir.Path() / "long.bin"));
}

TEST(Unzip, PathTraversalIsRefusedBeforeAnythingIsWritten) {
  const char* fixtures[] = {
      "traversal_dotdot.zip",
      "traversal_dotdot_nested.zip",
      "traversal_dotdot_backslash.zip",
      "traversal_dotdot_mixed.zip",
      "traversal_dotdot_only.zip",
      "traversal_absolute.zip",
      "traversal_absolute_backslash.zip",
      "traversal_drive_letter.zip",
      "traversal_drive_letter_relative.zip",
      "traversal_drive_backslash.zip",
      "traversal_dotdot_dir.zip",
  };
  const bool tmpEvilBefore = fs::exists("/tmp/evil.txt");
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir("unzip_traversal");
    const fs::path out = dir.Path() / "deep" / "out";
    EXPECT_EQ(Unzip(Fixture(fixture), out), 1);
    // Every name is checked first: not even the good file, and nothing next to or above the
    // destination.
    EXPECT_EQ(pkgtest::Tree(dir.Path()), (std::map<std::string, std::string>{}));
  }
  EXPECT_EQ(fs::exists("/tmp/evil.txt"), tmpEvilBefore);
}

// One row per hostile archive: the result, the tree the destination holds afterwards (with the
// destination three levels down, so that anything written above it shows), and the failure
// line's entry and reason.
TEST(Unzip, FaultFixtures) {
  using Tree_ = std::map<std::string, std::string>;
  struct Row {
    const char* fixture;
    int result;
    Tree_ tree;            // below the destination; nothing may appear outside it
    const char* failure;   // text the failure line must hold ("" when it succeeds)
    bool started = false;  // the extraction started (the destination exists) before it failed
  };
  const Row rows[] = {
      // 1. Names: what is checked is what is created.
      {"name_overlong_dotdot.zip", 1, {}, "entry \"\\xC0\\xAE\\xC0\\xAE/evil.txt\": name is not valid UTF-8"},
      {"name_overlong_slash.zip", 1, {}, "not valid UTF-8"},
      {"name_overlong_nul.zip", 1, {}, "not valid UTF-8"},
      {"name_surrogate.zip", 1, {}, "not valid UTF-8"},
      {"name_stray_continuation.zip", 1, {}, "not valid UTF-8"},
      {"name_dot_file.zip", 1, {}, "entry \".\": file entry without a name"},
      {"name_overlong_cp437.zip",
       0,
       {{"\u2514\u00AB\u2514\u00AB", "<dir>"}, {"\u2514\u00AB\u2514\u00AB/x.txt", "inside\n"}},
       ""},
      {"name_cp437.zip", 0, {{"r\u00E9sum\u00E9.txt", "cv\n"}}, ""},
      {"name_latin1.zip", 0, {{"caf\u0398.txt", "coffee\n"}}, ""},
      {"name_utf8_unflagged.zip", 0, {{"caf\u00E9.txt", "coffee\n"}}, ""},
      // 2. Counts: the entries found must match the end record's count.
      {"count_lower.zip", 1, {}, "Too many CD entries"},
      {"count_higher.zip", 1, {}, "Bad CDH signature"},
      // 3. Overlaps and local names.
      {"overlap_quoted.zip", 1, {}, "entry \"b.txt\": entry data overlap those of \"a.txt\""},
      {"overlap_same_header.zip", 1, {}, "entry \"y.txt\": local header name differs"},
      {"local_name_differs.zip", 1, {}, "entry \"a.txt\": local header name differs"},
      {"data_into_central.zip", 1, {}, "entry \"a.txt\": entry data run into the central directory"},
      // 4. Failed entries leave nothing behind.
      {"encrypted_then_plain.zip", 1, {}, "entry \"secret.txt\": encrypted entries are not supported"},
      {"encrypted_strong.zip", 1, {}, "entry \"strong.bin\": encrypted entries are not supported"},
      {"method99_after_ok.zip", 1, {{"ok.txt", "ok\n"}}, "entry \"bad.bin\": "},
      {"wrong_crc.zip", 1, {{"ok.txt", "hello, package\n"}}, "entry \"bad.txt\": CRC-32 differs"},
      {"truncated_deflate.zip", 1, {{"ok.txt", "hello, package\n"}}, "entry \"cut.txt\": "},
      {"inflates_short.zip", 1, {}, "entry \"short.txt\": data end before the entry's size", true},
      // 5. Link entries that would lead outside, or be written through: refused before writing.
      {"link_absolute.zip", 1, {}, "entry \"abs\": link target \"/tmp/evil.txt\" leaves the destination"},
      {"link_climbing.zip", 1, {}, "entry \"lib/up\": link target \"../../evil.txt\" leaves the destination"},
      {"link_through_link.zip", 1, {}, "entry \"esc\": link target \"a/up/../..\" leaves the destination"},
      {"link_over_folder.zip", 1, {}, "entry \"dir\": link entry shares its path with another entry"},
      {"link_over_file.zip", 1, {}, "entry \"x\": link entry shares its path with another entry"},
      {"link_folder_entry.zip", 1, {}, "entry \"d/\": link entry named as a folder"},
      {"link_target_nul.zip", 1, {}, "entry \"l\": link target \"a\\x00b\" leaves the destination"},
      {"link_wrong_crc.zip", 1, {}, "entry \"l\": CRC-32 differs"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fixture);
    ScratchDir dir("unzip_faults");
    const fs::path out = dir.Path() / "a" / "b" / "out";
    std::string failure;
    EXPECT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(Fixture(row.fixture).c_str())),
                                        TZPath(TZString(out.c_str())), failure),
              row.result);
    Tree_ expected;
    expected["a"] = "<dir>";
    expected["a/b"] = "<dir>";
    if (row.result == 0 || row.started || !row.tree.empty()) {
      expected["a/b/out"] = "<dir>";
    }
    for (const auto& item : row.tree) {
      expected["a/b/out/" + item.first] = item.second;
    }
    fs::create_directories(dir.Path() / "a" / "b");
    EXPECT_EQ(pkgtest::Tree(dir.Path()), expected);
    EXPECT_NE(failure.find(row.failure), std::string::npos) << failure;
    EXPECT_EQ(failure.empty(), row.result == 0) << failure;
    EXPECT_EQ(TempFileCount(), 0u);
  }
}

// The end record's count has wrapped past 65,535 and no ZIP64 records exist; the directory
// walked to its end holds every entry. Extracting 65,540 entries shows the whole path; for a
// count wrapped twice the reader's entry list shows it (extracting 131,076 files as well would
// take minutes under the sanitizers).
TEST(Unzip, WrappedEntryCountExtractsEveryEntry) {
  ScratchDir dir("unzip_wrapped");
  ASSERT_EQ(Unzip(Fixture("count_wrapped.zip"), dir.Path()), 0);
  EXPECT_EQ(dir.CountFiles(), 65540u);
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "w3/65539"));

  pkg::PackagePtr twice = pkg::zip::ZipPackageFactory::GetInstance()->OpenPackage(
      Fixture("count_wrapped_twice.zip"), pkg::kPkgModeIn, nullptr, pkg::PkgOptionsPtr(),
      pkg::XMLParserPtr());
  ASSERT_TRUE(twice);
  std::vector<std::string> names;
  for (const pkg::PkgEntryPtr& entry : twice->GetEntries(pkg::PkgDirectoryPtr(), "")) {
    names.push_back(entry->GetName());
  }
  ASSERT_EQ(names.size(), 131076u);
  EXPECT_EQ(names.back(), "w3/131075");
}

TEST(Unzip, DuplicateAndEmptyNames) {
  ScratchDir dir("unzip_names");
  ASSERT_EQ(Unzip(Fixture("duplicate_names.zip"), dir.Path() / "dup"), 0);
  EXPECT_EQ(pkgtest::Tree(dir.Path() / "dup"),
            (std::map<std::string, std::string>{{"dup.txt", "first\n"}, {"after.txt", "after\n"}}));
  ASSERT_EQ(Unzip(Fixture("empty_name.zip"), dir.Path() / "empty"), 0);
  EXPECT_EQ(pkgtest::Tree(dir.Path() / "empty"),
            (std::map<std::string, std::string>{{"before.txt", "b\n"}, {"after.txt", "a\n"}}));
}

// Info-ZIP calls a deflated entry without any data bytes invalid; it is an empty file here.
TEST(Unzip, EmptyFilesAndFolders) {
  ScratchDir dir("unzip_empty");
  ASSERT_EQ(Unzip(Fixture("empty_files.zip"), dir.Path()), 0);
  EXPECT_EQ(pkgtest::Tree(dir.Path()),
            (std::map<std::string, std::string>{
                {"empty_stored.txt", ""}, {"empty_deflated.txt", ""}, {"empty_dir", "<dir>"}}));
}

// A destination relative to the current folder, with files at the top of the archive.
TEST(Unzip, RelativeDestination) {
  ScratchDir dir("unzip_relative");
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  const int result = Unzip(Fixture("no_dir_entries.zip"), "rel/out");
  fs::current_path(before);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(pkgtest::Tree(dir.Path() / "rel/out"),
            (std::map<std::string, std::string>{{"a", "<dir>"},
                                                {"a/b.txt", "hello, package\n"},
                                                {"a/c", "<dir>"},
                                                {"a/c/d.txt", "dee"},
                                                {"e.txt", "eee"}}));
}

// What is at an entry's path already is replaced by the whole entry, and kept when the entry
// fails; a link there is replaced, never written through.
TEST(Unzip, ExistingFilesAreReplacedOnlyByWholeEntries) {
  ScratchDir dir("unzip_overwrite");
  fs::create_directories(dir.Path() / "dir");
  std::ofstream(dir.Path() / "dir/one.txt") << std::string(10000, 'x');
  ASSERT_EQ(Unzip(Fixture("plain.zip"), dir.Path()), 0);
  const auto bytes = pkgtest::ReadFileBytes(dir.Path() / "dir/one.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello, package\n");

  // wrong_crc.zip: ok.txt extracts, bad.txt fails its CRC.
  const fs::path out = dir.Path() / "out";
  fs::create_directories(out);
  std::ofstream(dir.Path() / "victim.txt") << "not the archive's";
  fs::create_symlink(dir.Path() / "victim.txt", out / "ok.txt");
  std::ofstream(out / "bad.txt") << "the old bad.txt";
  EXPECT_EQ(Unzip(Fixture("wrong_crc.zip"), out), 1);
  EXPECT_EQ(pkgtest::Tree(out), (std::map<std::string, std::string>{{"ok.txt", "hello, package\n"},
                                                                    {"bad.txt", "the old bad.txt"}}));
  EXPECT_FALSE(fs::is_symlink(out / "ok.txt"));
  const auto victim = pkgtest::ReadFileBytes(dir.Path() / "victim.txt");
  EXPECT_EQ(std::string(victim.begin(), victim.end()), "not the archive's");
}

// A link already in the destination, standing for a folder of the archive's (dir/), whether it
// resolves or not, is refused rather than followed: nothing appears where it points.
TEST(Unzip, LinksAlreadyInTheDestinationAreNotFollowed) {
  ScratchDir dir("unzip_links");
  const fs::path elsewhere = dir.Path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const fs::path& pointsTo : {elsewhere, elsewhere / "missing"}) {
    SCOPED_TRACE(pointsTo);
    const fs::path out = dir.Path() / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    fs::create_directory_symlink(pointsTo, out / "dir");
    std::string failure;
    EXPECT_EQ(TZInternalZipUtils::Unzip(TZPath(TZString(Fixture("plain.zip").c_str())),
                                        TZPath(TZString(out.c_str())), failure),
              1);
    EXPECT_EQ(failure, "entry \"dir/one.txt\": path leads through a link already in the destination");
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST(Unzip, UncreatableTargetsFailTheCall) {
  ScratchDir dir("unzip_uncreatable");
  std::ofstream(dir.Path() / "plainfile") << "x";
  // A file where a folder must go.
  EXPECT_EQ(Unzip(Fixture("plain.zip"), dir.Path() / "plainfile" / "out"), 1);
  // A folder where a file must go.
  fs::create_directories(dir.Path() / "out2/dir/one.txt");
  EXPECT_EQ(Unzip(Fixture("plain.zip"), dir.Path() / "out2"), 1);
  // A file where a directory entry's folder must go.
  fs::create_directories(dir.Path() / "out3");
  std::ofstream(dir.Path() / "out3/a") << "x";
  EXPECT_EQ(Unzip(Fixture("dirs_after_files.zip"), dir.Path() / "out3"), 1);
  EXPECT_EQ(Unzip(Fixture("no-such-archive.zip"), dir.Path() / "out4"), 1);
  EXPECT_FALSE(fs::exists(dir.Path() / "out4"));
}

// ExtractEntry writes below the destination of the last Unzip call, making the entry's folder.
TEST(Unzip, ExtractEntryUsesTheLastDestination) {
  ScratchDir dir("unzip_entry");
  ASSERT_EQ(Unzip(Fixture("plain.zip"), dir.Path() / "first"), 0);
  ASSERT_EQ(Unzip(Fixture("plain.zip"), dir.Path() / "last"), 0);
  fs::remove_all(dir.Path() / "last" / "dir");
  pkg::PackagePtr package = pkg::zip::ZipPackageFactory::GetInstance()->OpenPackage(
      Fixture("plain.zip"), pkg::kPkgModeIn, nullptr, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  for (const pkg::PkgEntryPtr& entry : package->GetEntries(pkg::PkgDirectoryPtr(), "")) {
    if (entry->GetName() == "dir/one.txt") {
      TZInternalZipUtils::ExtractEntry(entry);
    }
  }
  package->Close();
  EXPECT_EQ(pkgtest::Tree(dir.Path() / "last"),
            (std::map<std::string, std::string>{{"dir", "<dir>"}, {"dir/one.txt", "hello, package\n"}}));
  EXPECT_EQ(pkgtest::Tree(dir.Path() / "first").size(), 3u);
}

int RunShell(const std::string& inCommand) {
  const int status = std::system(inCommand.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Unzip, ToolExitCodesAndShortWrites) {
  ScratchDir dir("unzip_tool");
  const std::string tool = TZUNZIP_PATH;
  EXPECT_EQ(RunShell("'" + tool + "' '" + Fixture("plain.zip") + "' '" + (dir.Path() / "ok").string() + "'"),
            0);
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "ok/dir/two.bin"));
  EXPECT_EQ(
      RunShell("'" + tool + "' '" + Fixture("not_a_zip.bin") + "' '" + (dir.Path() / "no").string() + "'"),
      1);
  EXPECT_EQ(RunShell("'" + tool + "' only-one-argument 2>/dev/null"), 2);
  // A failure is one line naming the entry and the reason.
  const fs::path errors = dir.Path() / "errors.txt";
  EXPECT_EQ(RunShell("'" + tool + "' '" + Fixture("encrypted_then_plain.zip") + "' '" +
                     (dir.Path() / "enc").string() + "' 2>'" + errors.string() + "'"),
            1);
  const auto bytes = pkgtest::ReadFileBytes(errors);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("entry \"secret.txt\": encrypted entries are not supported\n"), std::string::npos)
      << text;
  // A file size limit makes writes come up short, as a full disk would.
  EXPECT_EQ(RunShell("trap '' XFSZ; ulimit -f 200; exec '" + tool + "' '" + Fixture("stored_1MiB_plus1.zip") +
                     "' '" + (dir.Path() / "full").string() + "'"),
            1);
}

}  // namespace
