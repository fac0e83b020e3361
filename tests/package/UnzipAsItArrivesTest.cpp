// Unzip while the archive arrives: an archive copied into a zero-filled working file piece by
// piece, in the orders a multipart download writes it (its end first, then ranges in any order,
// an entry's halves swapped), must unpack to the tree Info-ZIP unzip makes, and every broken or
// hostile fixture must get Unzip's verdict, with nothing written outside the destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "PkgTestUtil.h"
#include "WaitFor.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ziputils/TZInternalZipUtils.h"
#include "ziputils/TZUnzipAsItArrives.h"

namespace {

namespace fs = std::filesystem;
using pkgtest::Fixture;
using pkgtest::ScratchDir;
using Tree = std::map<std::string, std::string>;

TZPath PathOf(const fs::path& inPath) { return TZPath(TZString(inPath.c_str())); }

struct Range {
  uint64_t offset;
  uint64_t bytes;
};

// The ranges of an archive of inSize bytes in a download's order: the last inTail bytes first,
// then the rest cut into inBlock-byte pieces, in order, reversed, or shuffled by inSeed.
enum class Order { kForward, kReverse, kShuffled };
std::vector<Range> DownloadOrder(uint64_t inSize, uint64_t inTail, uint64_t inBlock, Order inOrder,
                                 unsigned inSeed = 1) {
  const uint64_t tailStart = inSize > inTail ? inSize - inTail : 0;
  std::vector<Range> rest;
  for (uint64_t at = 0; at < tailStart; at += inBlock)
    rest.push_back({at, std::min(inBlock, tailStart - at)});
  if (inOrder == Order::kReverse) std::reverse(rest.begin(), rest.end());
  if (inOrder == Order::kShuffled) std::shuffle(rest.begin(), rest.end(), std::mt19937(inSeed));
  std::vector<Range> order{{tailStart, inSize - tailStart}};
  order.insert(order.end(), rest.begin(), rest.end());
  return order;
}

// A working file of the archive's size, all zeros, that the archive's bytes are copied into.
class WorkingFile {
 public:
  WorkingFile(const std::string& inArchive, const fs::path& inPath)
      : m_bytes(tztest::ReadFile(inArchive)), m_path(inPath.string()) {
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(m_fd, 0);
    EXPECT_EQ(::ftruncate(m_fd, static_cast<off_t>(m_bytes.size())), 0);
  }
  ~WorkingFile() { ::close(m_fd); }
  uint64_t Size() const { return m_bytes.size(); }
  const std::string& Path() const { return m_path; }
  std::string& Bytes() { return m_bytes; }
  // Copies one range in and tells the unzip.
  void Put(const Range& inRange, TZUnzipAsItArrives& ioUnzip) {
    ASSERT_EQ(
        ::pwrite(m_fd, m_bytes.data() + inRange.offset, inRange.bytes, static_cast<off_t>(inRange.offset)),
        static_cast<ssize_t>(inRange.bytes));
    ioUnzip.OnRegion(inRange.offset, inRange.bytes);
  }

 private:
  std::string m_bytes;
  std::string m_path;
  int m_fd = -1;
};

struct Outcome {
  int result = -1;
  std::string failure;
  bool handlerCalled = false;
  bool afterDownload = false;  // unpacked by Unzip once every byte was there
};

// Feeds inArchive into a working file in inOrder, unzipping into inDestination, and finishes.
Outcome FeedAndFinish(const std::string& inArchive, const fs::path& inWork, const fs::path& inDestination,
                      const std::vector<Range>& inOrder, uint64_t inTailStart, unsigned inWorkers = 0) {
  WorkingFile file(inArchive, inWork);
  Outcome run;
  std::atomic<bool> called{false};
  TZUnzipAsItArrives unzip(file.Path(), file.Size(), inTailStart, PathOf(inDestination), inWorkers);
  unzip.SetFailureHandler([&] { called = true; });
  unzip.Start();
  for (const Range& range : inOrder) file.Put(range, unzip);
  run.result = unzip.Finish(file.Path(), run.failure);
  run.handlerCalled = called;
  run.afterDownload = unzip.UnpackedAfterDownload();
  return run;
}

Tree InfoZipTree(const std::string& inZip, const fs::path& inDestination) {
  const std::string command =
      "unzip -qq -o '" + inZip + "' -d '" + inDestination.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return pkgtest::Tree(inDestination);
}

// An archive with entries large enough to span many ranges: incompressible and compressible
// files of 300 KB to 1.5 MB, small files between them, folders, made by Info-ZIP zip (every
// entry stored with inStored).
std::string MakeLargeArchive(const fs::path& inFolder, bool inStored = false) {
  const fs::path source = inFolder / "src";
  fs::create_directories(source / "bin");
  fs::create_directories(source / "doc/deep");
  std::mt19937 random(7);
  for (int i = 0; i < 6; ++i) {
    std::string data(300000 + 250000 * static_cast<std::size_t>(i), '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(source / "bin" / ("blob" + std::to_string(i) + ".bin"), std::ios::binary) << data;
    std::string text;
    while (text.size() < 400000) text += "line " + std::to_string(text.size()) + " of a text file\n";
    std::ofstream(source / "doc/deep" / ("text" + std::to_string(i) + ".txt"), std::ios::binary) << text;
    std::ofstream(source / ("small" + std::to_string(i) + ".txt"), std::ios::binary) << "small " << i << "\n";
  }
  const fs::path zip = inFolder / "large.zip";
  const std::string command = "cd '" + source.string() + "' && zip -q -r " + (inStored ? "-0 '" : "'") +
                              zip.string() + "' . >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return zip.string();
}

// Where the archive's local headers start (their signature; the test archives' data hold none).
std::vector<uint64_t> LocalOffsets(const std::string& inZip) {
  std::vector<uint64_t> offsets;
  const std::string bytes = tztest::ReadFile(inZip);
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
       at = bytes.find("PK\x03\x04", at + 4))
    offsets.push_back(at);
  return offsets;
}

}  // namespace

// Archives that extract: in every order the ranges may arrive, the tree equals Info-ZIP unzip's.
TEST(UnzipAsItArrives, ExtractsLikeInfoZipInAnyOrder) {
  ScratchDir dir("arrives_like");
  const std::string large = MakeLargeArchive(dir.Path());
  std::vector<std::string> archives = {large};
  for (const char* fixture : {"plain.zip", "zip64_entries.zip", "data_descriptor.zip", "dirs_after_files.zip",
                              "mimetype_first.zip", "stored_1MiB_plus1.zip", "tool_infozip_deflate.zip",
                              "tool_infozip_stream.zip", "tool_bsdtar.zip", "tool_pyzipfile_zip64.zip"})
    archives.push_back(Fixture(fixture));
  int round = 0;
  for (const std::string& archive : archives) {
    const Tree reference = InfoZipTree(archive, dir.Path() / ("ref" + std::to_string(round)));
    const uint64_t size = fs::file_size(archive);
    struct Feed {
      const char* why;
      uint64_t tail, block;
      Order order;
    } feeds[] = {
        {"end first, then forward", 1 << 20, 65536, Order::kForward},
        {"end first, then backward", 1 << 20, 100000, Order::kReverse},
        {"end first, then shuffled", 700000, 33333, Order::kShuffled},
        {"small end, shuffled", 5000, 77777, Order::kShuffled},
    };
    for (const Feed& feed : feeds) {
      SCOPED_TRACE(archive + ": " + feed.why);
      ++round;
      const fs::path out = dir.Path() / ("out" + std::to_string(round));
      const uint64_t tailStart = size > feed.tail ? size - feed.tail : 0;
      const Outcome run =
          FeedAndFinish(archive, dir.Path() / ("work" + std::to_string(round)), out,
                        DownloadOrder(size, feed.tail, feed.block, feed.order, round), tailStart);
      ASSERT_EQ(run.result, 0) << run.failure;
      EXPECT_FALSE(run.handlerCalled);
      EXPECT_FALSE(run.afterDownload);
      EXPECT_TRUE(pkgtest::Tree(out) == reference);
    }
  }
}

// An entry whose second half arrives before its first must not be written from the zeros in
// between: with every entry's halves swapped, the tree is still Info-ZIP's (a premature entry
// would fail its CRC-32).
TEST(UnzipAsItArrives, EntriesSplitAcrossRangesArrivingOutOfOrder) {
  ScratchDir dir("arrives_split");
  const std::string archive = MakeLargeArchive(dir.Path());
  const uint64_t size = fs::file_size(archive);
  const std::vector<uint64_t> starts = LocalOffsets(archive);
  ASSERT_GT(starts.size(), 10u);
  std::vector<Range> order{{starts.back(), size - starts.back()}};
  std::vector<Range> firstHalves;
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const uint64_t half = (starts[i + 1] - starts[i]) / 2;
    order.push_back({starts[i] + half, starts[i + 1] - starts[i] - half});
    firstHalves.push_back({starts[i], half});
  }
  std::reverse(firstHalves.begin(), firstHalves.end());
  order.insert(order.end(), firstHalves.begin(), firstHalves.end());
  if (starts.front() != 0) order.push_back({0, starts.front()});
  const Outcome run =
      FeedAndFinish(archive, dir.Path() / "work", dir.Path() / "out", order, starts.back(), 4);
  ASSERT_EQ(run.result, 0) << run.failure;
  EXPECT_FALSE(run.afterDownload);
  EXPECT_TRUE(pkgtest::Tree(dir.Path() / "out") == InfoZipTree(archive, dir.Path() / "ref"));
}

// Every broken and hostile fixture gets Unzip's verdict through the arriving path, and nothing
// appears outside the destination. Refusals the central directory shows (names, counts, links,
// encryption, overlapping entries) come before anything is written, as with Unzip; a local
// header can only be read when its entry has arrived, so the entries it refuses may follow
// others already written.
TEST(UnzipAsItArrives, FaultFixturesGetUnzipsVerdict) {
  const char* fixtures[] = {"not_a_zip.bin",
                            "split_marker.zip",
                            "no_end_record.zip",
                            "zip64_no_locator.zip",
                            "bad_local_header.zip",
                            "method12.zip",
                            "truncated_deflate.zip",
                            "wrong_crc.zip",
                            "wrong_crc_stored.zip",
                            "inflates_past_size.zip",
                            "inflates_short.zip",
                            "stored_short.zip",
                            "stored_long.zip",
                            "traversal_dotdot.zip",
                            "traversal_dotdot_nested.zip",
                            "traversal_dotdot_backslash.zip",
                            "traversal_absolute.zip",
                            "traversal_drive_letter.zip",
                            "traversal_dotdot_dir.zip",
                            "name_overlong_dotdot.zip",
                            "name_overlong_nul.zip",
                            "name_surrogate.zip",
                            "name_dot_file.zip",
                            "name_overlong_cp437.zip",
                            "name_cp437.zip",
                            "count_lower.zip",
                            "count_higher.zip",
                            "overlap_quoted.zip",
                            "overlap_same_header.zip",
                            "local_name_differs.zip",
                            "data_into_central.zip",
                            "encrypted_then_plain.zip",
                            "encrypted_strong.zip",
                            "method99_after_ok.zip",
                            "link_absolute.zip",
                            "link_climbing.zip",
                            "link_through_link.zip",
                            "link_over_folder.zip",
                            "link_over_file.zip",
                            "link_folder_entry.zip",
                            "link_target_nul.zip",
                            "link_wrong_crc.zip",
                            "duplicate_names.zip",
                            "empty_name.zip",
                            "empty_files.zip"};
  // Refused by their local headers, which Unzip reads up front and the arriving path at the entry.
  const std::set<std::string> refusedAtTheEntry = {"bad_local_header.zip", "local_name_differs.zip"};
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    ScratchDir dir("arrives_faults");
    const fs::path landed = dir.Path() / "landed" / "a" / "b" / "out";
    std::string landedFailure;
    const int expected = TZInternalZipUtils::Unzip(PathOf(Fixture(fixture)), PathOf(landed), landedFailure);
    const Tree landedTree = pkgtest::Tree(landed);
    const uint64_t size = fs::file_size(Fixture(fixture));
    for (Order order : {Order::kForward, Order::kShuffled}) {
      const fs::path top = dir.Path() / (order == Order::kForward ? "fwd" : "shuf");
      const fs::path out = top / "a" / "b" / "out";
      fs::create_directories(top / "a" / "b");
      // Forward: an end too short for the directory (read when the whole archive is there);
      // shuffled: half the archive first.
      const uint64_t tail = order == Order::kForward ? 100 : size / 2 + 1;
      const Outcome run =
          FeedAndFinish(Fixture(fixture), dir.Path() / "work", out, DownloadOrder(size, tail, 37, order, 5),
                        size > tail ? size - tail : 0);
      EXPECT_EQ(run.result, expected) << run.failure;
      EXPECT_EQ(run.failure.empty(), expected == 0) << run.failure;
      EXPECT_EQ(run.handlerCalled, expected != 0);
      // Nothing beside or above the destination.
      for (const auto& item : pkgtest::Tree(top)) {
        EXPECT_TRUE(item.first == "a" || item.first == "a/b" || item.first.rfind("a/b/out", 0) == 0)
            << item.first;
      }
      if (expected == 0) {
        EXPECT_TRUE(pkgtest::Tree(out) == landedTree);
      } else if (landedTree.empty() && refusedAtTheEntry.count(fixture) == 0) {
        EXPECT_EQ(pkgtest::Tree(out), Tree{});
      }
      if (expected != 0 && refusedAtTheEntry.count(fixture) == 0) {
        // Every file written is whole: the same as Unzip wrote before it stopped.
        for (const auto& item : pkgtest::Tree(out)) {
          EXPECT_TRUE(landedTree.count(item.first) && landedTree.at(item.first) == item.second) << item.first;
        }
      }
    }
  }
}

// A failure of the download after most entries were written (the last range never comes): the
// unpacking stops at once, reports no failure of its own, and leaves only whole files.
TEST(UnzipAsItArrives, DownloadFailureInTheLastRangeStopsTheUnpacking) {
  ScratchDir dir("arrives_stop");
  const std::string archive = MakeLargeArchive(dir.Path());
  const Tree reference = InfoZipTree(archive, dir.Path() / "ref");
  WorkingFile file(archive, dir.Path() / "work");
  const uint64_t size = file.Size();
  const std::vector<uint64_t> starts = LocalOffsets(archive);
  std::size_t files = 0;
  for (const auto& item : reference) files += item.second != "<dir>";
  // Everything but the middle of the entry before the last, which never arrives.
  const uint64_t holeStart = starts[starts.size() - 2] + 100;
  std::atomic<bool> called{false};
  TZUnzipAsItArrives unzip(file.Path(), size, starts.back(), PathOf(dir.Path() / "out"), 2);
  unzip.SetFailureHandler([&] { called = true; });
  unzip.Start();
  file.Put({starts.back(), size - starts.back()}, unzip);
  file.Put({0, holeStart}, unzip);
  ASSERT_TRUE(tztest::WaitFor([&] { return unzip.EntriesWritten() >= files / 2; }))
      << unzip.EntriesWritten() << " of " << files;
  unzip.Stop();
  std::string failure;
  EXPECT_FALSE(unzip.Abandon(failure)) << failure;
  EXPECT_FALSE(called);
  const Tree out = pkgtest::Tree(dir.Path() / "out");
  std::size_t written = 0;
  for (const auto& item : out) {
    ASSERT_TRUE(reference.count(item.first)) << item.first;  // no half-written file under another name
    EXPECT_EQ(item.second, reference.at(item.first)) << item.first;
    written += item.second != "<dir>";
  }
  EXPECT_GE(written, files / 2);
  EXPECT_LT(written, files);
}

// A CRC-32 failure in the first entry while most ranges are still to come: the failure handler
// (which stops the download) is called at once, not when the last byte arrives, and the entry
// leaves nothing.
TEST(UnzipAsItArrives, CrcFailureInTheFirstEntryStopsEarly) {
  ScratchDir dir("arrives_crc");
  const std::string archive = MakeLargeArchive(dir.Path(), true);
  WorkingFile file(archive, dir.Path() / "work");
  const uint64_t size = file.Size();
  const std::vector<uint64_t> starts = LocalOffsets(archive);
  // One byte in the middle of the first file entry's stored data changed (folders come first).
  std::size_t first = 0;
  while (first + 1 < starts.size() && starts[first + 1] - starts[first] < 100000) ++first;
  ASSERT_LT(first + 2, starts.size());
  file.Bytes()[static_cast<std::size_t>(starts[first] + (starts[first + 1] - starts[first]) / 2)] ^= 0x20;
  std::atomic<bool> called{false};
  // The end arrives first, a megabyte of it, as the part holding it would.
  const uint64_t tailStart = size - (1 << 20);
  TZUnzipAsItArrives unzip(file.Path(), size, tailStart, PathOf(dir.Path() / "out"), 2);
  unzip.SetFailureHandler([&] { called = true; });
  unzip.Start();
  file.Put({tailStart, size - tailStart}, unzip);
  // The first entry and a megabyte beyond it arrive; the rest never does.
  const uint64_t arrived = std::min<uint64_t>(starts.back(), starts[first + 1] + (1 << 20));
  ASSERT_LT(arrived, tailStart);
  file.Put({0, arrived}, unzip);
  EXPECT_TRUE(tztest::WaitFor([&] { return called.load(); }, std::chrono::seconds(2)));
  std::string failure;
  EXPECT_TRUE(unzip.Abandon(failure));
  EXPECT_NE(failure.find("CRC-32 differs"), std::string::npos) << failure;
  // The entry that failed left nothing; what was written before it is whole.
  const std::string& bytes = file.Bytes();
  const std::size_t nameLength = static_cast<unsigned char>(bytes[starts[first] + 26]) +
                                 256 * static_cast<unsigned char>(bytes[starts[first] + 27]);
  const std::string failed = bytes.substr(starts[first] + 30, nameLength);
  EXPECT_NE(failure.find(failed), std::string::npos) << failure;
  const Tree reference = InfoZipTree(archive, dir.Path() / "ref");
  for (const auto& item : pkgtest::Tree(dir.Path() / "out")) {
    EXPECT_NE(item.first, failed);
    EXPECT_TRUE(reference.count(item.first) && reference.at(item.first) == item.second) << item.first;
  }
}
