// Unzip on several threads: archives large enough to be split between threads extract like
// Info-ZIP unzip's; a damaged entry fails the call, names that entry and leaves no partial file;
// calls run side by side. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include "PkgTestUtil.h"
#include "pkg/zip/ZipLayout.h"
#include "pkg/zip/ZipPackageFactory.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ziputils/TZInternalZipUtils.h"

namespace {

namespace fs = std::filesystem;
using pkgtest::Fixture;
using pkgtest::ScratchDir;

// many_files.zip: 240 files of 6,875,386 bytes, and 4 directory entries.
constexpr uint64_t kManyBytes = 6875386;
constexpr std::size_t kManyFiles = 240;
constexpr std::size_t kManyEntries = 244;

int Unzip(const std::string& inZip, const fs::path& inDestination, std::string& outFailure,
          unsigned inWorkers) {
  return TZInternalZipUtils::Unzip(TZPath(TZString(inZip.c_str())), TZPath(TZString(inDestination.c_str())),
                                   outFailure, inWorkers);
}

// Info-ZIP unzip's extraction of the undamaged archive, made once.
const std::map<std::string, std::string>& Reference() {
  static const std::map<std::string, std::string> reference = [] {
    ScratchDir dir("unzip_threads_ref");
    const std::string command =
        "unzip -qq -o '" + Fixture("many_files.zip") + "' -d '" + dir.Path().string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return pkgtest::Tree(dir.Path());
  }();
  return reference;
}

TEST(UnzipThreads, WorkerCount) {
  const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 4u));
  constexpr uint64_t kLarge = 500u << 20;
  struct Row {
    unsigned maxWorkers;
    uint64_t bytes;
    std::size_t files;
    std::size_t entries;
    unsigned expected;
  };
  const Row rows[] = {
      {0, kLarge, 100, 100, cores},                    // the machine's cores, at most 4
      {0, kLarge, 16000, 16500, std::min(cores, 2u)},  // one extra package of 16,500 entries
      {8, kLarge, 100, 100, 4},                        // never more than 4
      {3, kLarge, 100, 100, 3},
      {1, kLarge, 100, 100, 1},
      {4, kLarge, 7, 7, 1},  // too few files
      {4, kLarge, 8, 8, 4},
      {4, kLarge, 3, 8, 1},
      {4, (4u << 20) - 1, 1000, 1000, 1},  // too few bytes
      {4, 4u << 20, 1000, 1000, 4},
      {4, kLarge, 10000, 10000, 3},  // extra packages hold at most 20,000 entries
      {4, kLarge, 10000, 10001, 2},
      {4, kLarge, 19000, 20000, 2},
      {4, kLarge, 19000, 20001, 1},
      {4, 0, 0, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.maxWorkers << " " << row.bytes << " " << row.files << " " << row.entries);
    EXPECT_EQ(TZInternalZipUtils::WorkerCount(row.maxWorkers, row.bytes, row.files, row.entries),
              row.expected);
  }
}

// Byte-identical to unzip on one, two and four threads, and with the machine's choice.
TEST(UnzipThreads, ManyFilesExtractLikeInfoZip) {
  ASSERT_EQ(Reference().size(), 253u);  // 240 files, 13 folders
  for (const unsigned workers : {1u, 2u, 4u, 0u}) {
    SCOPED_TRACE(workers);
    if (workers > 1) {
      // The archive is large enough to be split between threads.
      ASSERT_EQ(TZInternalZipUtils::WorkerCount(workers, kManyBytes, kManyFiles, kManyEntries), workers);
    }
    ScratchDir dir("unzip_threads");
    std::string failure;
    ASSERT_EQ(Unzip(Fixture("many_files.zip"), dir.Path() / "out", failure, workers), 0) << failure;
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_TRUE(pkgtest::Tree(dir.Path() / "out") == Reference());
  }
}

// A damaged entry in the middle: the call fails naming it, its file is absent, every file that
// stays is complete (threads stopped mid-file removed theirs), nothing lies outside the
// destination, and the destination holds every folder.
TEST(UnzipThreads, DamagedEntryFailsTheCallAndLeavesNoPartialFile) {
  struct Row {
    const char* fixture;
    std::vector<std::string> damaged;  // the failure names one of these
  };
  const Row rows[] = {
      {"many_files_bad_crc.zip", {"pkg/d05/f09.txt"}},
      {"many_files_bad_deflate.zip", {"pkg/d06/f07.bin"}},
      {"many_files_two_bad.zip", {"pkg/d05/f09.txt", "pkg/d05/f10.bin"}},
  };
  const auto& reference = Reference();
  for (const auto& row : rows) {
    for (const unsigned workers : {1u, 2u, 4u}) {
      SCOPED_TRACE(::testing::Message() << row.fixture << " on " << workers);
      ScratchDir dir("unzip_threads_bad");
      std::string failure;
      ASSERT_EQ(Unzip(Fixture(row.fixture), dir.Path() / "a" / "out", failure, workers), 1);
      const auto named = std::find_if(row.damaged.begin(), row.damaged.end(), [&](const std::string& inName) {
        return failure.rfind("entry \"" + inName + "\": ", 0) == 0;
      });
      EXPECT_NE(named, row.damaged.end()) << failure;
      if (workers == 1) {
        // One thread stops at the first damaged entry in archive order.
        EXPECT_EQ(failure.rfind("entry \"" + row.damaged.front() + "\": ", 0), 0u) << failure;
      }
      std::size_t files = 0;
      std::size_t folders = 0;
      for (const auto& item : pkgtest::Tree(dir.Path())) {
        ASSERT_TRUE(item.first == "a" || item.first.rfind("a/out", 0) == 0) << item.first;
        if (item.first.rfind("a/out/", 0) != 0) {
          continue;
        }
        const std::string rel = item.first.substr(6);
        EXPECT_EQ(std::count(row.damaged.begin(), row.damaged.end(), rel), 0) << rel;
        const auto expected = reference.find(rel);
        ASSERT_NE(expected, reference.end()) << rel;
        EXPECT_TRUE(expected->second == item.second) << rel << " differs";
        (item.second == "<dir>" ? folders : files) += 1;
      }
      EXPECT_EQ(folders, 13u);
      EXPECT_LT(files, kManyFiles);
    }
  }
}

// A small entry that lands on the path of the large one just before it (through backslashes) is
// written after it, as on one thread, whatever number of threads is allowed.
TEST(UnzipThreads, EntriesSharingAPathAreWrittenInArchiveOrder) {
  for (const unsigned workers : {2u, 4u}) {
    SCOPED_TRACE(workers);
    ScratchDir dir("unzip_threads_same");
    std::string failure;
    ASSERT_EQ(Unzip(Fixture("many_files_same_path.zip"), dir.Path() / "out", failure, workers), 0) << failure;
    auto tree = pkgtest::Tree(dir.Path() / "out");
    const std::string& last = tree["pkg/d10/f07.bin"];
    EXPECT_TRUE(last == "last one wins\n") << last.size() << " bytes";
    tree["pkg/d10/f07.bin"] = Reference().at("pkg/d10/f07.bin");
    EXPECT_TRUE(tree == Reference());
  }
}

// Two calls at once, into two destinations, each on two threads.
TEST(UnzipThreads, CallsRunSideBySide) {
  ScratchDir dir("unzip_threads_side");
  int results[2] = {-1, -1};
  std::string failures[2];
  std::thread first(
      [&] { results[0] = Unzip(Fixture("many_files.zip"), dir.Path() / "one", failures[0], 2); });
  std::thread second(
      [&] { results[1] = Unzip(Fixture("many_files.zip"), dir.Path() / "two", failures[1], 2); });
  first.join();
  second.join();
  EXPECT_EQ(results[0], 0) << failures[0];
  EXPECT_EQ(results[1], 0) << failures[1];
  EXPECT_TRUE(pkgtest::Tree(dir.Path() / "one") == Reference());
  EXPECT_TRUE(pkgtest::Tree(dir.Path() / "two") == Reference());
}

// Modes and links when the files are written on several threads: each file gets its own mode
// whichever thread wrote it, and the links, made after every thread has ended, lead to them.
TEST(UnzipThreads, ModesAndLinksOnSeveralThreads) {
  ScratchDir dir("unzip_threads_modes");
  const std::string zip = (dir.Path() / "modes.zip").string();
  const uint32_t modes[] = {0100755, 0100600, 0100644, 0100700, 0104777, 0100640};
  constexpr int kFiles = 12;
  {
    pkg::PackagePtr package = pkg::zip::ZipPackageFactory::GetInstance()->CreatePackage(
        zip, "", true, nullptr, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
    const std::string data(512 * 1024, 'm');
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "bin/f" + std::to_string(i);
      auto file = package->GetEntry(name, false);
      auto stream = file->OpenStream(pkg::kPkgModeOut, false);
      stream->write(data.data(), static_cast<std::streamsize>(data.size()));
      stream->Close();
      pkg::zip::SetZipEntryUnixMode(*file, modes[i % 6]);
      auto link = package->GetEntry("links/l" + std::to_string(i), false);
      link->SetCompression(pkg::kPkgCompressionStored);
      const std::string target = "../bin/f" + std::to_string(i);
      auto linkStream = link->OpenStream(pkg::kPkgModeOut, false);
      linkStream->write(target.data(), static_cast<std::streamsize>(target.size()));
      linkStream->Close();
      pkg::zip::SetZipEntryUnixMode(*link, 0120777);
    }
    package->CommitUpdate();
    package->Close();
  }
  ASSERT_GT(TZInternalZipUtils::WorkerCount(4, kFiles * 512 * 1024, kFiles, 2 * kFiles), 1u);
  std::string failure;
  ASSERT_EQ(Unzip(zip, dir.Path() / "out", failure, 4), 0) << failure;
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const fs::path file = dir.Path() / "out/bin" / ("f" + std::to_string(i));
    struct stat info;
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, modes[i % 6] & 0755);
    const fs::path link = dir.Path() / "out/links" / ("l" + std::to_string(i));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../bin/f" + std::to_string(i)));
    EXPECT_EQ(fs::file_size(link), 512u * 1024u);
  }
}

}  // namespace
