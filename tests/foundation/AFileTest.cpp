// AFile on real files in a scratch folder: creation with parents and error codes, names,
// attributes (read-only, hidden, aliases, times), sizes, deletion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tarsel/orn/AFile.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "FoundationTestUtil.h"

using tarsel::orn::AFile;
using tarsel::orn::APath;
using tarsel::orn::AString;

namespace {

// A default-constructed AFile has no path. Every query on it answers false, zero or empty, and
// both Make calls fail with EINVAL through the out-parameter. It compares equal to files built
// from an empty AString or an empty APath, but not to one that has a path.
TEST(AFileEmpty, AnswersFalseZeroEmpty) {
  AFile file;
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_TRUE(file.IsEmpty());
  EXPECT_FALSE(file.HasPath());
  EXPECT_TRUE(file.GetPath(true).IsEmpty());
  int code = 0;
  EXPECT_FALSE(file.MakeDirectory(true, &code));
  EXPECT_EQ(code, EINVAL);
  // The code is reset before each call so that each EXPECT_EQ sees only the value written by the
  // call just before it, not a value left by the previous call.
  code = 0;
  EXPECT_FALSE(file.MakeFile(false, &code));
  EXPECT_EQ(code, EINVAL);
  EXPECT_FALSE(file.Delete());
  EXPECT_EQ(file, AFile(AString()));
  EXPECT_EQ(file, AFile(APath()));
  EXPECT_NE(file, FileAt("/x"));
}

// One case of the creation table: an optional setup for the scratch folder, a target relative to
// it, folder or file, whether missing parents are created, the expected result and error code, and
// the relative names that must exist afterwards.
struct MakeRow {
  const char* name;
  // May be null; the loop calls it only when it is set.
  std::function<void(const tztest::ScratchFolder&)> setup;
  std::string target;
  bool folder;
  bool createParents;
  bool ok;
  int code;
  std::vector<std::string> thenExisting;
};

// Expected codes: ENOENT when a parent is missing and parents are not requested, EEXIST for an
// existing target, and ENOTDIR when the direct parent is a plain file and parents are not
// requested. When parents are requested and any ancestor is a file, the code is EINVAL instead. A
// parent reached through a symbolic link to a folder is followed, so the new file appears under
// the link's target.
TEST(AFileMake, WithParentsAndErrorCodes) {
  const std::vector<MakeRow> rows = {
      {"folder without its parent", nullptr, "x/y", true, false, false, ENOENT, {}},
      {"folder with its parents", nullptr, "x/y", true, true, true, 0, {"x", "x/y"}},
      {"deep folder", nullptr, "a/b/c/d", true, true, true, 0, {"a/b/c/d"}},
      {"existing folder",
       [](const tztest::ScratchFolder& t) { ::mkdir(t.File("d").c_str(), 0777); },
       "d",
       true,
       true,
       false,
       EEXIST,
       {"d"}},
      {"parent is a file, with parents",
       [](const tztest::ScratchFolder& t) { t.Write("f", "x"); },
       "f/y",
       true,
       true,
       false,
       EINVAL,
       {}},
      {"parent is a file, without",
       [](const tztest::ScratchFolder& t) { t.Write("f", "x"); },
       "f/y",
       true,
       false,
       false,
       ENOTDIR,
       {}},
      {"ancestor is a file",
       [](const tztest::ScratchFolder& t) { t.Write("f", "x"); },
       "f/g/h",
       true,
       true,
       false,
       EINVAL,
       {}},
      {"file without its parent", nullptr, "p/q/f.txt", false, false, false, ENOENT, {}},
      {"file with its parents", nullptr, "p/q/f.txt", false, true, true, 0, {"p/q/f.txt"}},
      {"existing file",
       [](const tztest::ScratchFolder& t) { t.Write("keep.txt", "contents"); },
       "keep.txt",
       false,
       true,
       false,
       EEXIST,
       {"keep.txt"}},
      {"parent through a link to a folder",
       [](const tztest::ScratchFolder& t) {
         ::mkdir(t.File("real").c_str(), 0777);
         ::symlink(t.File("real").c_str(), t.File("link").c_str());
       },
       "link/sub/f",
       false,
       true,
       true,
       0,
       {"real/sub/f"}},
  };
  // Each row gets a fresh ScratchFolder, so no row sees files left behind by an earlier one.
  for (const MakeRow& row : rows) {
    SCOPED_TRACE(row.name);
    tztest::ScratchFolder temp;
    if (row.setup) {
      row.setup(temp);
    }
    AFile file = FileAt(temp.File(row.target));
    // Starting at -1 lets the success rows show that the Make calls write 0 on success instead of
    // leaving the variable alone.
    int code = -1;
    const bool ok =
        row.folder ? file.MakeDirectory(row.createParents, &code) : file.MakeFile(row.createParents, &code);
    EXPECT_EQ(ok, row.ok);
    EXPECT_EQ(code, row.code);
    // Checked for failing rows too: "existing folder" expects d to remain after the EEXIST
    // failure.
    for (const std::string& name : row.thenExisting) {
      EXPECT_TRUE(temp.Exists(name)) << name;
    }
    // Only a success is type-checked: the result must be a directory exactly when row.folder is
    // set, and a plain file otherwise.
    if (ok) {
      EXPECT_EQ(file.GetAttribute(AFile::kIsDirectory), row.folder);
      EXPECT_EQ(file.GetAttribute(AFile::kIsFile), !row.folder);
    }
  }
  // MakeFile on an existing file must fail without truncating it. The unchanged contents show that
  // the file was not reopened for writing.
  tztest::ScratchFolder temp;
  temp.Write("keep.txt", "contents");
  AFile existing = FileAt(temp.File("keep.txt"));
  EXPECT_FALSE(existing.MakeFile(false));
  EXPECT_EQ(temp.Read("keep.txt"), "contents");
}

// Names are capped at 255 characters. A 256-character SetName or AppendName fails and leaves the
// path as it was, while 255 characters are accepted. Appending an empty name succeeds and adds
// nothing, so /a/b/d plus "" plus "e" gives /a/b/d/e.
TEST(AFileNames, SetAppendRemove) {
  AFile file = FileAt("/a/b/c.txt");
  EXPECT_EQ(Utf8(file.GetNameStr()), "c.txt");
  EXPECT_EQ(Utf8(file.GetName().GetExtension()), "txt");
  EXPECT_FALSE(file.SetName(Text(std::string(256, 'n'))));
  EXPECT_EQ(Utf8(file.GetPath(false)), "/a/b/c.txt");
  EXPECT_TRUE(file.SetName(Text(std::string(255, 'n'))));
  EXPECT_EQ(file.GetNameStr().CharCount(), 255u);
  EXPECT_TRUE(file.SetName(Text("d")));
  EXPECT_TRUE(file.AppendName(AString()));
  EXPECT_TRUE(file.AppendName(Text("e")));
  EXPECT_FALSE(file.AppendName(Text(std::string(256, 'n'))));
  EXPECT_EQ(Utf8(file.GetPath(false)), "/a/b/d/e");
  EXPECT_TRUE(file.RemoveName());
  EXPECT_EQ(Utf8(file.GetPath(false)), "/a/b/d");
  EXPECT_EQ(Utf8(file.GetParentPath(false)), "/a/b");
  EXPECT_TRUE(file.HasParentPath());
  EXPECT_TRUE(file.HasValidPath());

  // SetName on a pathless AFile yields a bare relative name; SetParentPath then puts the folder in
  // front of it.
  AFile named;
  EXPECT_TRUE(named.SetName(Text("only")));
  EXPECT_EQ(Utf8(named.GetPath(false)), "only");
  EXPECT_TRUE(named.SetParentPath(Text("/srv/data")));
  EXPECT_EQ(Utf8(named.GetPath(false)), "/srv/data/only");

  // "." is dropped and "b/.." folds away, so /a/./b/../c becomes /a/c. A second call returns false
  // because nothing is left to change.
  AFile aliases = FileAt("/a/./b/../c");
  EXPECT_TRUE(aliases.ResolvePathAliases());
  EXPECT_EQ(Utf8(aliases.GetPath(false)), "/a/c");
  EXPECT_FALSE(aliases.ResolvePathAliases());

  // Two 200-character names make a 402-character path. GetPath with true and with false both
  // return it unchanged, so the 255-character limit applies per name, not to the whole path.
  const std::string longPath = "/" + std::string(200, 'a') + "/" + std::string(200, 'b');
  const AFile longFile = FileAt(longPath);
  EXPECT_EQ(Utf8(longFile.GetPath(true)), longPath);
  EXPECT_EQ(Utf8(longFile.GetPath(false)), longPath);
}

// A subclass sees every change of the path through PathChanged.
class WatchedFile : public AFile {
 public:
  using AFile::AFile;
  // Every path text reported to PathChanged, in the order the reports arrive.
  std::vector<std::string> changes;

 protected:
  // Records each newly reported path as UTF-8.
  void PathChanged(const AString& inNewPath) override { changes.push_back(Utf8(inNewPath)); }
};

// Each path change that takes effect is reported once and in order. The rejected 300-character
// SetName reports nothing, while copy-assignment from another AFile reports the new path.
TEST(AFileNames, PathChangedFollowsEveryChange) {
  WatchedFile file;
  file.SetPath(Text("/a/b"));
  file.SetName(Text("c"));
  file.AppendName(Text("d"));
  file.SetName(Text(std::string(300, 'x')));
  file.RemoveName();
  const AFile other = FileAt("/z");
  // The cast sends the assignment through AFile's operator=, and the expected final "/z" shows it
  // still reaches the overridden PathChanged.
  static_cast<AFile&>(file) = other;
  EXPECT_EQ(file.changes, (std::vector<std::string>{"/a/b", "/a/c", "/a/c/d", "/a/c", "/z"}));
}

TEST(AFileAttributes, ReadOnlyHiddenAndSizes) {
  tztest::ScratchFolder temp;
  temp.Write("data.bin", std::string(1234, 'x'));
  temp.Write(".hidden", "h");
  temp.Write("folder/one", "1");
  temp.Write("folder/two", "2");
  AFile data = FileAt(temp.File("data.bin"));
  // For a file, GetSize is its byte count, 1234 here.
  EXPECT_EQ(data.GetSize(), 1234u);
  EXPECT_FALSE(data.IsEmpty());
  // For a folder, GetSize counts its entries: "one" and "two" give 2. A missing path gives 0.
  EXPECT_EQ(FileAt(temp.File("folder")).GetSize(), 2u);
  EXPECT_EQ(FileAt(temp.File("missing")).GetSize(), 0u);

  EXPECT_FALSE(data.GetAttribute(AFile::kIsReadOnly));
  EXPECT_TRUE(data.SetAttribute(AFile::kIsReadOnly, true));
  EXPECT_TRUE(data.GetAttribute(AFile::kIsReadOnly));
  struct stat info;
  ASSERT_EQ(::stat(temp.File("data.bin").c_str(), &info), 0);
  // 0222 covers the owner, group and other write bits; read-only leaves none of them set.
  EXPECT_EQ(info.st_mode & 0222, 0u);
  // Setting read-only again on an already read-only file still returns true.
  EXPECT_TRUE(data.SetAttribute(AFile::kIsReadOnly, true));
  // A read-only object is protected from Delete, whoever runs the test.
  EXPECT_FALSE(data.Delete());
  EXPECT_TRUE(temp.Exists("data.bin"));
  // Read-only is cleared here so that the Delete at the end of the test can succeed.
  EXPECT_TRUE(data.SetAttribute(AFile::kIsReadOnly, false));
  EXPECT_FALSE(data.GetAttribute(AFile::kIsReadOnly));

  // A leading dot marks a name as hidden. Setting hidden to true on data.bin, which has no leading
  // dot, fails, while setting it to false succeeds.
  EXPECT_TRUE(FileAt(temp.File(".hidden")).GetAttribute(AFile::kIsHidden));
  EXPECT_FALSE(data.GetAttribute(AFile::kIsHidden));
  EXPECT_FALSE(data.SetAttribute(AFile::kIsHidden, true));
  EXPECT_TRUE(data.SetAttribute(AFile::kIsHidden, false));
  // The none attribute reads as false, and kIsFile cannot be changed, so setting it fails.
  EXPECT_FALSE(data.GetAttribute(AFile::kBoolAttributeNone));
  EXPECT_FALSE(data.SetAttribute(AFile::kIsFile, true));
  // Preset to 77 so the test can show that a failing GetAttribute leaves its output untouched.
  uint32_t type = 77;
  EXPECT_FALSE(data.GetAttribute(AFile::kOSTypeType, type));
  EXPECT_EQ(type, 77u);

  // GetAttributes fills every flag in one call. For a missing path it fails and clears the struct,
  // which is why isFile turns false after having been true.
  AFile::BoolAttributes all;
  ASSERT_TRUE(data.GetAttributes(all, true, true));
  EXPECT_TRUE(all.isFile);
  EXPECT_FALSE(all.isDirectory);
  EXPECT_FALSE(all.isAlias);
  EXPECT_TRUE(all.isReadable);
  EXPECT_TRUE(all.isWritable);
  EXPECT_FALSE(FileAt(temp.File("missing")).GetAttributes(all, true, true));
  EXPECT_FALSE(all.isFile);

  // Valid access and share pairs are accepted, including read-write with no sharing. An
  // out-of-range access mode (9) or a zero share mode is rejected, and a folder can be opened for
  // reading.
  EXPECT_TRUE(data.CanOpen(AFile::kAccessRead, AFile::kShareRead));
  EXPECT_TRUE(data.CanOpen(AFile::kAccessReadWrite, AFile::kShareNone));
  EXPECT_FALSE(data.CanOpen(static_cast<AFile::AccessMode>(9), AFile::kShareRead));
  EXPECT_FALSE(data.CanOpen(AFile::kAccessRead, static_cast<AFile::ShareMode>(0)));
  EXPECT_TRUE(FileAt(temp.File("folder")).CanOpen(AFile::kAccessRead, AFile::kShareReadWrite));

  // With read-only cleared, Delete now removes the file, but the folder, which still holds two
  // entries, is not deleted.
  EXPECT_TRUE(data.Delete());
  EXPECT_FALSE(temp.Exists("data.bin"));
  EXPECT_FALSE(FileAt(temp.File("folder")).Delete());
}

// IsOpen is true while another descriptor holds an exclusive flock on the file. It is false again
// once that descriptor is closed, because closing releases the lock.
TEST(AFileAttributes, IsOpenSeesALock) {
  tztest::ScratchFolder temp;
  temp.Write("locked", "x");
  const AFile file = FileAt(temp.File("locked"));
  EXPECT_FALSE(file.IsOpen());
  // O_CLOEXEC keeps the descriptor from being inherited across exec.
  const int fd = ::open(temp.File("locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(file.IsOpen());
  ::close(fd);
  EXPECT_FALSE(file.IsOpen());
}

TEST(AFileAttributes, Times) {
  tztest::ScratchFolder temp;
  temp.Write("t", "x");
  AFile file = FileAt(temp.File("t"));
  // 2001-09-09 01:46:40 UTC as a file time.
  const uint64_t when = (1000000000ULL + 11644473600ULL) * 10000000ULL + 1234500;
  ASSERT_TRUE(file.SetAttribute(AFile::kTimeModified, when));
  // The stat check below shows that ten million units make one second, so the accessed time is one
  // second after the modified time.
  ASSERT_TRUE(file.SetAttribute(AFile::kTimeAccessed, when + 10000000));
  // The creation time cannot be set, so this call fails, yet reading it below still gives a
  // non-zero value.
  EXPECT_FALSE(file.SetAttribute(AFile::kTimeCreated, when));
  uint64_t value = 0;
  // The value read back equals when exactly, so the extra 1234500 sub-second units survive the
  // round trip through the file system.
  ASSERT_TRUE(file.GetAttribute(AFile::kTimeModified, value));
  EXPECT_EQ(value, when);
  struct stat info;
  ASSERT_EQ(::stat(temp.File("t").c_str(), &info), 0);
  // stat sees whole seconds only: 1000000000, with the offset that was added to build when removed
  // again.
  EXPECT_EQ(info.st_mtime, 1000000000);
  AFile::TimeAttributes times;
  ASSERT_TRUE(file.GetAttributes(times));
  EXPECT_EQ(times.modified, when);
  EXPECT_EQ(times.accessed, when + 10000000);
  EXPECT_NE(times.created, 0u);
  // Touch moves the modified time to the present. The check only requires it to be more than 365
  // days of units past when.
  ASSERT_TRUE(file.Touch());
  ASSERT_TRUE(file.GetAttribute(AFile::kTimeModified, value));
  EXPECT_GT(value, when + 10000000ULL * 3600 * 24 * 365);
  // For a missing file, GetAttributes fails and zeroes the modified time, and Touch does not
  // create the file.
  EXPECT_FALSE(FileAt(temp.File("none")).GetAttributes(times));
  EXPECT_EQ(times.modified, 0u);
  EXPECT_FALSE(FileAt(temp.File("none")).Touch());
}

// A link to a file is an alias and a file alias but not isFile. A link to a folder also reports
// isDirectory. A dangling link still Exists and counts only as an alias.
TEST(AFileAliases, SymbolicLinks) {
  tztest::ScratchFolder temp;
  temp.Write("target.txt", "t");
  ::mkdir(temp.File("dir").c_str(), 0777);
  ASSERT_EQ(::symlink(temp.File("target.txt").c_str(), temp.File("to-file").c_str()), 0);
  ASSERT_EQ(::symlink(temp.File("dir").c_str(), temp.File("to-dir").c_str()), 0);
  ASSERT_EQ(::symlink(temp.File("gone").c_str(), temp.File("dangling").c_str()), 0);

  struct Row {
    std::string name;
    bool isFile, isDirectory, isAlias, isFileAlias, isFolderAlias;
  };
  const std::vector<Row> rows = {
      {"target.txt", true, false, false, false, false}, {"dir", false, true, false, false, false},
      {"to-file", false, false, true, true, false},     {"to-dir", false, true, true, false, true},
      {"dangling", false, false, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AFile file = FileAt(temp.File(row.name));
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.GetAttribute(AFile::kIsFile), row.isFile);
    EXPECT_EQ(file.GetAttribute(AFile::kIsDirectory), row.isDirectory);
    EXPECT_EQ(file.GetAttribute(AFile::kIsAlias), row.isAlias);
    EXPECT_EQ(file.GetAttribute(AFile::kIsFileAlias), row.isFileAlias);
    EXPECT_EQ(file.GetAttribute(AFile::kIsFolderAlias), row.isFolderAlias);
  }
  // ResolveAlias replaces the path with the link's target. For a dangling link it fails and keeps
  // the original name.
  AFile link = FileAt(temp.File("to-file"));
  ASSERT_TRUE(link.ResolveAlias());
  EXPECT_EQ(link, FileAt(temp.File("target.txt")));
  AFile dangling = FileAt(temp.File("dangling"));
  EXPECT_FALSE(dangling.ResolveAlias());
  EXPECT_EQ(Utf8(dangling.GetNameStr()), "dangling");
  // Deleting a link removes the link, not its target.
  AFile dirLink = FileAt(temp.File("to-dir"));
  EXPECT_TRUE(dirLink.Delete());
  EXPECT_TRUE(temp.Exists("dir"));
  EXPECT_FALSE(temp.Exists("to-dir"));
}

// The delete-on-destroy flag travels with the move: the file is still there after the move and is
// gone once both objects have left the block.
TEST(AFileLifetime, DeleteOnDestroyAndParentExists) {
  tztest::ScratchFolder temp;
  temp.Write("scratch", "x");
  {
    AFile file = FileAt(temp.File("scratch"));
    file.DeleteOnDestroy(true);
    AFile moved(std::move(file));
    EXPECT_TRUE(temp.Exists("scratch"));
  }
  EXPECT_FALSE(temp.Exists("scratch"));
  // ParentExists is true only when the parent is an existing folder. A missing folder, a plain
  // file, or a bare name with no parent all give false.
  EXPECT_TRUE(FileAt(temp.File("child")).ParentExists());
  EXPECT_FALSE(FileAt(temp.File("missing/child")).ParentExists());
  temp.Write("plain", "x");
  EXPECT_FALSE(FileAt(temp.File("plain/child")).ParentExists());
  EXPECT_FALSE(FileAt("single").ParentExists());
}

}  // namespace
