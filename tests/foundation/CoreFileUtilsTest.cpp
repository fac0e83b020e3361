// CoreFileUtils on real files: recursive delete with read-only entries and links, unique names,
// copy and move, rename, alias resolution, volumes and equivalence.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tarsel/orn/CoreFileUtils.h>
#include <tarsel/orn/CorePathUtils.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FoundationTestUtil.h"

using tarsel::orn::AFile;
using tarsel::orn::APath;
using tarsel::orn::AString;
using tarsel::orn::CoreFileUtils;
using tarsel::orn::CorePathUtils;

namespace {

// A tree with a read-only file, a read-only folder, and a link to a folder outside the tree.
void BuildTree(const tztest::ScratchFolder& inTemp) {
  inTemp.Write("tree/a.txt", "a");
  inTemp.Write("tree/sub/ro.txt", "read-only");
  inTemp.Write("tree/locked/inner.txt", "i");
  inTemp.Write("outside/precious.txt", "keep me");
  ::symlink(inTemp.File("outside").c_str(), inTemp.File("tree/sub/link-out").c_str());
  // The read-only attributes are set only after every write, because the locked folder would
  // refuse inner.txt if it were locked first.
  FileAt(inTemp.File("tree/sub/ro.txt")).SetAttribute(AFile::kIsReadOnly, true);
  FileAt(inTemp.File("tree/locked")).SetAttribute(AFile::kIsReadOnly, true);
}

TEST(CoreFileUtilsDelete, ReadOnlyEntriesNeedForce) {
  tztest::ScratchFolder temp;
  BuildTree(temp);
  const AFile tree = FileAt(temp.File("tree"));
  ASSERT_TRUE(FileAt(temp.File("tree/sub/ro.txt")).GetAttribute(AFile::kIsReadOnly));

  // Without force the call fails but keeps going. It deletes what it may and leaves the read-only
  // file and folder behind.
  EXPECT_FALSE(CoreFileUtils::DeleteDirectory(tree, false));
  EXPECT_TRUE(temp.Exists("tree/sub/ro.txt"));
  EXPECT_TRUE(temp.Exists("tree/locked"));
  EXPECT_FALSE(temp.Exists("tree/a.txt"));  // what could go, went

  EXPECT_TRUE(CoreFileUtils::DeleteDirectory(tree, true));
  EXPECT_FALSE(temp.Exists("tree"));
  // The link was removed, not followed.
  EXPECT_EQ(temp.Read("outside/precious.txt"), "keep me");

  // The tree is gone, so a second forced delete reports failure.
  EXPECT_FALSE(CoreFileUtils::DeleteDirectory(tree, true));
  temp.Write("file", "x");
  // A plain file is not a folder, so it is refused and left in place.
  EXPECT_FALSE(CoreFileUtils::DeleteDirectory(FileAt(temp.File("file")), true));
  EXPECT_TRUE(temp.Exists("file"));
  ::symlink(temp.File("outside").c_str(), temp.File("link-to-outside").c_str());
  // A link to a folder is refused as well, and nothing behind it is touched.
  EXPECT_FALSE(CoreFileUtils::DeleteDirectory(FileAt(temp.File("link-to-outside")), true));
  EXPECT_EQ(temp.Read("outside/precious.txt"), "keep me");
}

// The system's own refusal to delete inside a folder without write bits. Root writes there
// anyway, so as root the checks run in a child that has dropped to the unprivileged "nobody"
// (65534), in a scratch folder that it owns.
TEST(CoreFileUtilsDelete, ReadOnlyFolderWithoutWriteAccessAsUser) {
  const bool root = ::geteuid() == 0;
  // The named scratch folder gives a path the child can reach too. As root, that folder also has
  // to belong to the dropped user, since removing ro needs write access to its parent.
  const tztest::ScratchFolder scratch("orn-ro");
  const std::string folder = scratch.Path();
  const std::string ro = folder + "/ro";
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  std::ofstream(ro + "/inner.txt") << "x";
  const uid_t kNobody = 65534;
  if (root) {
    // ro and its file belong to nobody, so the child may chmod the folder and remove the file.
    for (const std::string& path : {folder, ro, ro + "/inner.txt"}) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
    }
  }
  // Each failed check sets one bit of the result.
  const auto checks = [&]() -> int {
    int failed = 0;
    // Mode 0555 takes away the write bits, so the system refuses to unlink inner.txt.
    if (::chmod(ro.c_str(), 0555) != 0) failed |= 1;
    if (CoreFileUtils::DeleteDirectory(FileAt(ro), false)) failed |= 2;
    if (::access((ro + "/inner.txt").c_str(), F_OK) != 0) failed |= 4;
    // The forced delete must succeed even though the folder has no write bits.
    if (!CoreFileUtils::DeleteDirectory(FileAt(ro), true)) failed |= 8;
    if (::access(ro.c_str(), F_OK) == 0) failed |= 16;
    return failed;
  };
  int failed = 0;
  if (root) {
    // Done in a child so the test process keeps root after the checks.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Groups and gid are dropped before the uid, because after setuid(nobody) the process can no
      // longer change them. A setuid(0) that succeeds means root was never really dropped. Exit
      // code 64 stays clear of the check bits, whose total is at most 31.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
          ::setuid(0) == 0) {
        ::_exit(64);
      }
      ::_exit(checks());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The exit status carries the check bits from the child.
    failed = WEXITSTATUS(status);
    ASSERT_NE(failed, 64) << "could not drop to nobody";
  } else {
    failed = checks();
  }
  EXPECT_EQ(failed, 0)
      << "failed checks (bits): 1 chmod, 2 delete without force succeeded, 4 inner file gone, "
         "8 forced delete failed, 16 folder still there";
}

TEST(CoreFileUtilsUnique, CreateUniqueDirAndFile) {
  tztest::ScratchFolder temp;
  // The parent does not exist yet, so creating the unique folder must create it too.
  const APath parent(Text(temp.File("nested/parent")));
  AFile first;
  ASSERT_TRUE(CoreFileUtils::CreateUniqueDir(parent, Text("dl"), AString(), first));
  const std::string name = Utf8(first.GetNameStr());
  const std::string thread = std::to_string(::syscall(SYS_gettid));
  // The name starts with the prefix followed by the calling thread's id, and more characters
  // follow. For a thread id of 4242, "dl4242" plus at least one more character.
  EXPECT_EQ(name.rfind("dl" + thread, 0), 0u) << name;
  EXPECT_GT(name.size(), 2 + thread.size());
  EXPECT_TRUE(first.GetAttribute(AFile::kIsDirectory));
  EXPECT_EQ(first.GetParentPath(), parent);

  AFile second;
  ASSERT_TRUE(CoreFileUtils::CreateUniqueDir(parent, Text("dl"), AString(), second));
  EXPECT_NE(first, second);

  AFile file;
  // The suffix ".tmp" becomes the extension "tmp", and the new file is empty.
  ASSERT_TRUE(CoreFileUtils::CreateUniqueFile(parent, Text("part"), Text(".tmp"), file));
  EXPECT_TRUE(file.GetAttribute(AFile::kIsFile));
  EXPECT_EQ(Utf8(file.GetName().GetExtension()), "tmp");
  EXPECT_EQ(file.GetSize(), 0u);

  temp.Write("plain", "x");
  // The output is preset to a path, so the test can see that a failure clears it.
  AFile refused = FileAt("/left/as/it/was");
  EXPECT_FALSE(
      CoreFileUtils::CreateUniqueDir(APath(Text(temp.File("plain"))), Text("dl"), AString(), refused));
  EXPECT_FALSE(refused.HasPath());
}

TEST(CoreFileUtilsUnique, TempNames) {
  tztest::ScratchFolder temp;
  // TMPDIR is redirected to the scratch folder. All results are kept and checked only after it is
  // restored, so the environment is put back whatever the outcome.
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved == nullptr ? "" : saved;
  ::setenv("TMPDIR", temp.Path().c_str(), 1);
  AFile unique;
  const bool madeUnique = CoreFileUtils::CreateUniqueTempFile(Text("u"), Text(".dat"), unique);
  AFile named;
  const bool madeNamed = CoreFileUtils::CreateTempDir(Text("fixed/name"), named);
  AFile again;
  // The same fixed name a second time fails because the folder already exists.
  const bool madeAgain = CoreFileUtils::CreateTempDir(Text("fixed/name"), again);
  const std::string tempDir = Utf8(CoreFileUtils::GetTempDir().GetPath(false));
  if (saved == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", previous.c_str(), 1);
  }
  EXPECT_EQ(tempDir, temp.Path());
  EXPECT_TRUE(madeUnique);
  EXPECT_EQ(Utf8(unique.GetParentPath(false)), temp.Path());
  EXPECT_TRUE(madeNamed);
  EXPECT_TRUE(temp.Exists("fixed/name"));
  EXPECT_FALSE(madeAgain);
  // As with CreateUniqueDir, the failed call leaves the output without a path.
  EXPECT_FALSE(again.HasPath());
}

TEST(CoreFileUtilsTransfer, CopyAndMove) {
  tztest::ScratchFolder temp;
  temp.Write("src.txt", "source");
  temp.Write("dst.txt", "old destination");
  const AFile source = FileAt(temp.File("src.txt"));
  const AFile destination = FileAt(temp.File("dst.txt"));
  // Copying a file onto itself succeeds.
  EXPECT_TRUE(CoreFileUtils::CopyFileW(source, source, true));
  // When the third argument is true an existing destination is refused and left intact. When it is
  // false the destination is overwritten. A fresh name is fine either way.
  EXPECT_FALSE(CoreFileUtils::FileCopy(source, destination, true));
  EXPECT_EQ(temp.Read("dst.txt"), "old destination");
  EXPECT_TRUE(CoreFileUtils::FileCopy(source, destination, false));
  EXPECT_EQ(temp.Read("dst.txt"), "source");
  EXPECT_TRUE(CoreFileUtils::FileCopy(source, FileAt(temp.File("new.txt")), true));
  EXPECT_EQ(temp.Read("new.txt"), "source");
  // A missing source, a missing destination folder and an empty AFile all fail, and the source
  // survives each of them.
  EXPECT_FALSE(CoreFileUtils::FileCopy(FileAt(temp.File("missing")), destination, false));
  EXPECT_FALSE(CoreFileUtils::FileCopy(source, FileAt(temp.File("no/such/dir/x")), false));
  EXPECT_FALSE(CoreFileUtils::FileCopy(source, AFile(), false));
  EXPECT_EQ(temp.Read("src.txt"), "source");

  EXPECT_TRUE(CoreFileUtils::MoveFileW(FileAt(temp.File("new.txt")), FileAt(temp.File("moved.txt")), true));
  EXPECT_FALSE(temp.Exists("new.txt"));
  EXPECT_EQ(temp.Read("moved.txt"), "source");
  // Moving onto the now existing moved.txt is refused with the flag set and allowed without it.
  EXPECT_FALSE(CoreFileUtils::FileMove(source, FileAt(temp.File("moved.txt")), true));
  EXPECT_TRUE(CoreFileUtils::FileMove(source, FileAt(temp.File("moved.txt")), false));
  EXPECT_FALSE(temp.Exists("src.txt"));

  temp.Write("dir1/f", "1");
  temp.Write("dir2/g", "2");
  // A folder cannot replace an existing non-empty folder, even without the flag. A fresh name
  // works, and the folder's contents move with it.
  EXPECT_FALSE(CoreFileUtils::FileMove(FileAt(temp.File("dir1")), FileAt(temp.File("dir2")), false));
  EXPECT_TRUE(CoreFileUtils::FileMove(FileAt(temp.File("dir1")), FileAt(temp.File("dir3")), false));
  EXPECT_EQ(temp.Read("dir3/f"), "1");
}

TEST(CoreFileUtilsTransfer, RenameFile) {
  tztest::ScratchFolder temp;
  temp.Write("before.txt", "b");
  AFile file = FileAt(temp.File("before.txt"));
  // Empty names, names with a separator, and ".." are refused.
  EXPECT_FALSE(CoreFileUtils::RenameFile(file, AString()));
  EXPECT_FALSE(CoreFileUtils::RenameFile(file, Text("a/b")));
  EXPECT_FALSE(CoreFileUtils::RenameFile(file, Text("..")));
  // Renaming to the current name succeeds without doing anything.
  EXPECT_TRUE(CoreFileUtils::RenameFile(file, Text("before.txt")));
  temp.Write("taken.txt", "other");
  EXPECT_FALSE(CoreFileUtils::RenameFile(file, Text("taken.txt")));
  EXPECT_EQ(temp.Read("taken.txt"), "other");
  // The refused rename leaves the AFile's own name unchanged.
  EXPECT_EQ(Utf8(file.GetNameStr()), "before.txt");
  EXPECT_TRUE(CoreFileUtils::RenameFile(file, Text("after.txt")));
  // A successful rename also updates the path inside the AFile.
  EXPECT_EQ(Utf8(file.GetPath(false)), temp.File("after.txt"));
  EXPECT_EQ(temp.Read("after.txt"), "b");
  EXPECT_FALSE(temp.Exists("before.txt"));
  AFile ghost = FileAt(temp.File("ghost"));
  // A file that does not exist can still be renamed: only the AFile's path changes, and nothing is
  // created.
  EXPECT_TRUE(CoreFileUtils::RenameFile(ghost, Text("spirit")));
  EXPECT_EQ(Utf8(ghost.GetPath(false)), temp.File("spirit"));
  EXPECT_FALSE(temp.Exists("spirit"));
}

TEST(CoreFileUtilsAliases, ResolveAlias) {
  tztest::ScratchFolder temp;
  temp.Write("real/file.txt", "x");
  ::symlink(temp.File("real").c_str(), temp.File("dir-link").c_str());
  ::symlink(temp.File("dir-link/file.txt").c_str(), temp.File("chain").c_str());
  ::symlink(temp.File("nowhere").c_str(), temp.File("dangling").c_str());
  // realpath gives the fully resolved form that resolved links are expected to come back as.
  char real[PATH_MAX];
  ASSERT_NE(::realpath(temp.File("real").c_str(), real), nullptr);

  struct Row {
    std::string name;
    int result;
    std::string target;
    bool isFolder;
    bool wasAlias;
  };
  const std::vector<Row> rows = {
      {"dir-link", 0, std::string(real), true, true},
      {"chain", 0, std::string(real) + "/file.txt", false, true},
      {"real/file.txt", 0, temp.File("real/file.txt"), false, false},
      {"dangling", ENOENT, "", false, false},
      {"missing", ENOENT, "", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AFile out;
    // Both outputs start opposite to the expected values, to prove that the call writes them.
    bool isFolder = !row.isFolder;
    bool wasAlias = !row.wasAlias;
    EXPECT_EQ(CoreFileUtils::ResolveAlias(FileAt(temp.File(row.name)), out, &isFolder, &wasAlias),
              row.result);
    // On ENOENT the outputs are not checked.
    if (row.result == 0) {
      EXPECT_EQ(Utf8(out.GetPath(false)), row.target);
      EXPECT_EQ(isFolder, row.isFolder);
      EXPECT_EQ(wasAlias, row.wasAlias);
    }
  }
}

TEST(CoreFileUtilsVolumes, NamesSpaceAndEquivalence) {
  tztest::ScratchFolder temp;
  temp.Write("f", "x");
  // Windows-typed paths are parsed as such whatever the host. The drive path yields "C:", and the
  // UNC path yields "\\server\share" as written in the source.
  const AFile windowsDrive(APath(Text("C:\\dir\\f"), APath::kPathTypeWindows));
  const AFile unc(APath(Text("\\\\server\\share\\dir"), APath::kPathTypeWindows));
  EXPECT_EQ(Utf8(CoreFileUtils::GetVolumeName(windowsDrive)), "C:");
  EXPECT_EQ(Utf8(CoreFileUtils::GetVolumeName(unc)), "\\\\server\\share");
  EXPECT_TRUE(CoreFileUtils::GetVolumeName(FileAt("relative/x")).IsEmpty());
  EXPECT_EQ(Utf8(CoreFileUtils::GetVolumeName(FileAt("/"))), "/");
  EXPECT_FALSE(CoreFileUtils::GetVolumeName(FileAt(temp.File("f"))).IsEmpty());
  EXPECT_TRUE(CoreFileUtils::OnSameVolume(FileAt(temp.File("f")), FileAt(temp.Path())));
  EXPECT_FALSE(CoreFileUtils::OnSameVolume(windowsDrive, unc));
  EXPECT_TRUE(CoreFileUtils::OnServerVolume(unc));
  EXPECT_FALSE(CoreFileUtils::OnServerVolume(FileAt(temp.File("f"))));

  EXPECT_GT(CoreFileUtils::GetFileFreeSpace(FileAt(temp.File("f"))), 0u);
  // A file not yet made still reports free space when its folder exists. A path under a missing
  // folder, or an empty AFile, gives 0.
  EXPECT_GT(CoreFileUtils::GetFileFreeSpace(FileAt(temp.File("not-yet-made"))), 0u);
  EXPECT_EQ(CoreFileUtils::GetFileFreeSpace(FileAt(temp.File("missing/deeper"))), 0u);
  EXPECT_EQ(CoreFileUtils::GetFileFreeSpace(AFile()), 0u);
  {
    AFile scratch = FileAt(temp.File("f"));
    scratch.DeleteOnDestroy(true);
    EXPECT_GT(CoreFileUtils::GetFileFreeSpace(scratch), 0u);
    EXPECT_TRUE(temp.Exists("f"));  // the query's own copies do not delete it
    // Switched off before the scope ends, so this AFile's own destruction does not delete "f"
    // either.
    scratch.DeleteOnDestroy(false);
  }
  EXPECT_GT(CorePathUtils::GetPathFreeSpace(APath(Text(temp.Path()))), 0u);

  const AFile upper(APath(Text("C:\\A\\b.txt"), APath::kPathTypeWindows));
  const AFile lower(APath(Text("c:\\a\\B.TXT"), APath::kPathTypeWindows));
  const AFile other(APath(Text("C:\\b"), APath::kPathTypeWindows));
  // Windows paths compare case-insensitively whether or not links are resolved.
  for (bool resolve : {false, true}) {
    EXPECT_TRUE(CoreFileUtils::PathsEquivalent(upper, lower, resolve)) << resolve;
    EXPECT_FALSE(CoreFileUtils::PathsEquivalent(upper, other, resolve)) << resolve;
  }
  ::symlink(temp.File("f").c_str(), temp.File("F-LINK").c_str());
  EXPECT_TRUE(CoreFileUtils::PathsEquivalent(FileAt(temp.File("F-LINK")), FileAt(temp.File("f")), true));
  // The link matches its target only when links are resolved.
  EXPECT_FALSE(CoreFileUtils::PathsEquivalent(FileAt(temp.File("F-LINK")), FileAt(temp.File("f")), false));
}

TEST(CoreFileUtilsText, UTF8AndShowLocation) {
  AFile file;
  // The bytes C3 A9 are the UTF-8 for U+00E9. The name must survive the trip into an AFile and
  // back to the same bytes.
  ASSERT_TRUE(CoreFileUtils::UTF8ToAFile(tarsel::orn::AString8("/srv/caf\xC3\xA9.txt"), file));
  EXPECT_EQ(Utf8(file.GetNameStr()), "caf\xC3\xA9.txt");
  tarsel::orn::AString8 text;
  ASSERT_TRUE(CoreFileUtils::AFileToUTF8(file, text));
  EXPECT_EQ(text, "/srv/caf\xC3\xA9.txt");
  // An AFile with no path cannot be shown.
  EXPECT_FALSE(CoreFileUtils::ShowFileLocation(AFile()));
}

// The file browser is asked through xdg-open; a stand-in records the folder it was given.
TEST(CoreFileUtilsText, ShowFileLocationOpensTheFolder) {
  tztest::ScratchFolder temp;
  // The script writes its first argument into a temporary file, then renames it. The wait loop
  // below therefore never reads a half-written answer. dirname "$0" puts the answer beside the
  // script whatever the working folder.
  temp.Write("bin/xdg-open",
             "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/asked.tmp\"\n"
             "mv \"$(dirname \"$0\")/asked.tmp\" \"$(dirname \"$0\")/asked\"\n");
  ASSERT_EQ(::chmod(temp.File("bin/xdg-open").c_str(), 0755), 0);
  temp.Write("docs/report.pdf", "x");
  const char* saved = std::getenv("PATH");
  const std::string previous = saved == nullptr ? "" : saved;
  ::setenv("PATH", (temp.File("bin") + ":" + previous).c_str(), 1);
  const bool shown = CoreFileUtils::ShowFileLocation(FileAt(temp.File("docs/report.pdf")));
  ::setenv("PATH", previous.c_str(), 1);
  ASSERT_TRUE(shown);
  // The opener may still be running when the call returns, so the test polls for up to 500 × 10 ms
  // = 5 s.
  for (int i = 0; i < 500 && !temp.Exists("bin/asked"); ++i) {
    ::usleep(10000);
  }
  // The opener is given the containing folder, not the file itself.
  EXPECT_EQ(temp.Read("bin/asked"), temp.File("docs"));
}

}  // namespace
