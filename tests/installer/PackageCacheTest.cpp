// The package cache's folder rules: where it is, how it is made and checked (mode, owner,
// links), the entry's name, and what a sweep removes (other packages, week-old entries, never a
// file that is not the cache's).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "InstallerTestSupport.h"
#include "installer/BKPackageCache.h"

using namespace tzinstalltest;

namespace {

// Fixture that gives each test a folder named after it below TestTmp(), emptied in SetUp and
// removed in TearDown; m_env puts back every variable a test sets or unsets when the fixture is
// destroyed.
class PackageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = TestTmp() + "/cache-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(m_root);
    fs::create_directories(m_root);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // Uses lstat, so a link reports its own bits and not its target's; masks to permission and
  // special bits (07777) and gives 0 for a missing path, e.g. a folder made private reads 0700u.
  static unsigned Mode(const std::string& inPath) {
    struct stat info;
    return ::lstat(inPath.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  // Sets inPath's change time inDaysAgo days back.
  static void Age(const std::string& inPath, double inDaysAgo) {
    // Fractional days become whole seconds: 6.9 days is 596160 seconds back. lutimes sets both
    // access and modification time, on a link itself rather than its target.
    const time_t when = std::time(nullptr) - static_cast<time_t>(inDaysAgo * 86400);
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::lutimes(inPath.c_str(), times), 0) << inPath;
  }
  // Direct entries only, in a set, so comparisons ignore directory order.
  std::set<std::string> Names(const std::string& inFolder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(inFolder)) names.insert(entry.path().filename().string());
    return names;
  }

  ScopedEnv m_env;
  std::string m_root;
};

// Rows run in sequence in one fixture; each row sets or unsets all three variables, so nothing
// leaks from the row before. The table pins the order: a non-empty TZ_CACHE_ROOT, then the system
// folder, then a non-empty XDG_CACHE_HOME, then HOME/.cache, else an empty string.
TEST_F(PackageCacheTest, FolderComesFromTheEnvironmentOrTheInstallKind) {
  const struct {
    const char* why;
    const char* root;  // TZ_CACHE_ROOT; null: unset
    const char* xdg;   // XDG_CACHE_HOME
    const char* home;
    bool system;
    std::string folder;
  } rows[] = {
      {"override, user", "/srv/c", "/x", "/home/u", false, "/srv/c"},
      {"override, system", "/srv/c", nullptr, nullptr, true, "/srv/c"},
      {"empty override counts as unset", "", "/x", "/home/u", false, "/x/morlix-installer"},
      {"system", nullptr, "/x", "/home/u", true, "/var/cache/morlix-installer"},
      {"XDG cache home", nullptr, "/x", "/home/u", false, "/x/morlix-installer"},
      {"home", nullptr, nullptr, "/home/u", false, "/home/u/.cache/morlix-installer"},
      {"empty XDG cache home", nullptr, "", "/home/u", false, "/home/u/.cache/morlix-installer"},
      {"nothing says where", nullptr, nullptr, nullptr, false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    // A null value means the variable is unset, not set to empty; the empty-string rows test that
    // case separately.
    const std::pair<const char*, const char*> vars[] = {
        {"TZ_CACHE_ROOT", r.root}, {"XDG_CACHE_HOME", r.xdg}, {"HOME", r.home}};
    for (const auto& var : vars) {
      if (var.second == nullptr)
        m_env.Unset(var.first);
      else
        m_env.Set(var.first, var.second);
    }
    EXPECT_EQ(BKPackageCache::Folder(r.system), r.folder);
  }
}

// Sets up one case per refusal: an open folder (mode 0777), a link to a folder, and a plain file.
TEST_F(PackageCacheTest, PrepareMakesAPrivateFolderAndRefusesLinksAndOthersFolders) {
  fs::create_directories(m_root + "/open");
  fs::permissions(m_root + "/open", fs::perms::all);
  fs::create_directories(m_root + "/target");
  fs::create_directory_symlink(m_root + "/target", m_root + "/link");
  WriteAll(m_root + "/file", "x");
  // A folder of another user: made so as root; otherwise one of the system's.
  std::string others = "/";
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    others = m_root + "/others";
    fs::create_directories(others);
    ASSERT_EQ(::chown(others.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  const struct {
    const char* why;
    std::string folder;
    bool ok;
    const char* says;  // in the reason
  } rows[] = {
      {"missing, with missing parents", m_root + "/a/b/cache", true, ""},
      {"there, open to all: tightened", m_root + "/open", true, ""},
      {"a link to a folder", m_root + "/link", false, "is a link"},
      {"a file", m_root + "/file", false, "is not a folder"},
      {"another user's", others, false, "belongs to uid"},
      {"relative", "cache", false, "no absolute folder"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    std::string why;
    EXPECT_EQ(BKPackageCache::Prepare(r.folder, why), r.ok);
    // Rows that succeed expect "", which find always matches at 0, so only failures check the
    // reason's text.
    EXPECT_NE(why.find(r.says), std::string::npos) << why;
    if (r.ok) {
      EXPECT_EQ(Mode(r.folder), 0700u);
    }
  }
  // Missing parents are made private too, not only the last folder.
  EXPECT_EQ(Mode(m_root + "/a"), 0700u);
  // The link's target was left as it was.
  EXPECT_EQ(Mode(m_root + "/target"), Mode(m_root + "/link/."));
  // Prepare did not tighten the target through the link.
  EXPECT_NE(Mode(m_root + "/target"), 0700u);
}

TEST_F(PackageCacheTest, EntryNameSaysBuildAndUrl) {
  const std::string a = BKPackageCache::EntryName("11.0.3", "https://h/p.zip");
  EXPECT_EQ(a.rfind("morlix-package-11.0.3-", 0), 0u) << a;
  // The name is the prefix, the build, a dash, then 16 characters and 4 more, e.g. 22 + 16 + 4 =
  // 42 for this build.
  EXPECT_EQ(a.size(), std::string("morlix-package-11.0.3-").size() + 16 + 4) << a;
  EXPECT_EQ(a, BKPackageCache::EntryName("11.0.3", "https://h/p.zip"));
  EXPECT_NE(a, BKPackageCache::EntryName("11.0.3", "https://h/q.zip"));
  EXPECT_NE(a, BKPackageCache::EntryName("11.0.4", "https://h/p.zip"));
  // Nothing of the build number leaves the folder or hides the prefix.
  const std::string odd = BKPackageCache::EntryName("../x y/" + std::string(40, 'z'), "u");
  EXPECT_EQ(odd.rfind("morlix-package-.._x_y_" + std::string(25, 'z') + "-", 0), 0u) << odd;
  EXPECT_EQ(odd.find('/'), std::string::npos);
}

// Rows are files; Sweep is expected to return how many it removed and to leave folders and names
// not made by the cache.
TEST_F(PackageCacheTest, SweepKeepsOnlyTheCurrentPackageAndNothingOlderThanAWeek) {
  const std::string keep = BKPackageCache::EntryName("42", "https://h/p.zip");
  const struct {
    std::string name;
    double daysOld;
    bool kept;
  } rows[] = {
      {keep, 6.9, true},
      {keep + ".tzdl-0123456789ab", 0, true},
      {keep + ".tzdl.state", 1, true},
      {BKPackageCache::EntryName("41", "https://h/p.zip"), 0, false},
      {BKPackageCache::EntryName("42", "https://h/other.zip") + ".tzdl-aaaaaaaaaaaa", 0, false},
      {"morlix-package-anything", 0, false},
      // Not the cache's: never touched, however old.
      {"notes.txt", 30, true},
      {"morlix-other.zip", 30, true},
  };
  for (const auto& r : rows) {
    WriteAll(m_root + "/" + r.name, "x");
    Age(m_root + "/" + r.name, r.daysOld);
  }
  fs::create_directories(m_root + "/morlix-package-folder");
  std::set<std::string> expected = {"morlix-package-folder"};
  int removed = 0;
  for (const auto& r : rows) {
    if (r.kept)
      expected.insert(r.name);
    else
      ++removed;
  }
  // Three rows are removed at once: the older build, another URL's working file and the bare
  // "morlix-package-anything"; the kept entry and its working files stay.
  EXPECT_EQ(BKPackageCache::Sweep(m_root, keep, std::time(nullptr)), removed);
  EXPECT_EQ(Names(m_root), expected);

  // A week on, the kept package and its working files go too.
  EXPECT_EQ(BKPackageCache::Sweep(m_root, keep, std::time(nullptr) + 86400), 1);
  // One day on, the 6.9-day entry passes a week (count 1); eight days on, its two working files
  // follow (count 2), while 30-day foreign files still stay.
  EXPECT_EQ(BKPackageCache::Sweep(m_root, keep, std::time(nullptr) + 8 * 86400), 2);
  EXPECT_EQ(Names(m_root), (std::set<std::string>{"morlix-package-folder", "notes.txt", "morlix-other.zip"}));
}

}  // namespace
