// The prefix hasher: regions reported in any order give the whole file's SHA-256 (checked against
// sha256sum), a missing region gives no digest, a restart after a rewrite hashes the new bytes,
// and the hash follows the prefix while regions are still missing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NetTestUtil.h"
#include "network/TZBKPrefixHasher.h"

namespace {

using nettest::ScratchFolder;

// sha256sum's digest of inPath: the reference, independent of the code under test.
std::string Sha256sum(const std::string& inPath) {
  const std::string command = "sha256sum '" + inPath + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line, 64) : std::string();
}

std::string WriteRandom(const std::string& inPath, size_t inSize, uint32_t inSeed) {
  std::vector<char> bytes(inSize);
  std::mt19937 random(inSeed);
  for (char& b : bytes) b = static_cast<char>(random());
  std::ofstream(inPath, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return inPath;
}

// Waits up to 10 s for the hasher to reach inBytes.
bool WaitHashed(const TZBKPrefixHasher& inHasher, uint64_t inBytes) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (inHasher.GetHashedBytes() != inBytes && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return inHasher.GetHashedBytes() == inBytes;
}

TEST(PrefixHasher, KnownDigests) {
  ScratchFolder folder;
  std::ofstream(folder.File("abc"), std::ios::binary) << "abc";
  std::ofstream(folder.File("empty"), std::ios::binary).close();
  struct Row {
    const char* name;
    uint64_t size;
    const char* digest;
  } rows[] = {
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"empty", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(TZBKPrefixHasher::HashFile(folder.File(r.name), r.size), r.digest);
    TZBKPrefixHasher hasher(folder.File(r.name), r.size, nullptr);
    hasher.OnRegionDone(0, r.size);
    EXPECT_EQ(hasher.Finish(), r.digest);
  }
  // A file shorter than the size asked for cannot be hashed.
  EXPECT_EQ(TZBKPrefixHasher::HashFile(folder.File("abc"), 4), "");
}

TEST(PrefixHasher, RegionsInAnyOrder) {
  ScratchFolder folder;
  const size_t size = (size_t{9} << 20) + 12345;  // pieces of the read-back and a short tail
  const std::string path = WriteRandom(folder.File("data"), size, 7);
  const std::string expected = Sha256sum(path);
  ASSERT_EQ(expected.size(), 64u);
  const uint64_t part = uint64_t{1} << 20;
  struct Row {
    const char* name;
    std::vector<uint64_t> order;  // part indexes, in the order they complete
  } rows[] = {
      {"in order", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"reversed", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"shuffled", {3, 0, 9, 1, 2, 8, 4, 7, 5, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TZBKPrefixHasher hasher(path, size, nullptr);
    for (uint64_t index : r.order) {
      const uint64_t offset = index * part;
      hasher.OnRegionDone(offset, std::min<uint64_t>(part, size - offset));
    }
    EXPECT_EQ(hasher.Finish(), expected);
  }
}

TEST(PrefixHasher, FollowsThePrefixAndStopsAtAGap) {
  ScratchFolder folder;
  const size_t size = 6 << 20;
  const std::string path = WriteRandom(folder.File("data"), size, 11);
  const uint64_t mb = uint64_t{1} << 20;
  TZBKPrefixHasher hasher(path, size, nullptr);
  hasher.OnRegionDone(2 * mb, mb);
  hasher.OnRegionDone(0, mb);
  // [0,1) and [2,3): only the first megabyte is a prefix.
  EXPECT_TRUE(WaitHashed(hasher, mb));
  hasher.OnRegionDone(mb, mb);
  EXPECT_TRUE(WaitHashed(hasher, 3 * mb));
  hasher.OnRegionDone(4 * mb, 2 * mb);
  // [3,4) never arrives: no digest, and Finish does not wait for it.
  EXPECT_EQ(hasher.Finish(), "");
  EXPECT_EQ(hasher.GetHashedBytes(), 3 * mb);
}

TEST(PrefixHasher, RestartHashesTheRewrittenBytes) {
  ScratchFolder folder;
  const size_t size = 5 << 20;
  const std::string path = WriteRandom(folder.File("data"), size, 1);
  const std::string fresh = WriteRandom(folder.File("fresh"), size, 2);
  const std::string expected = Sha256sum(fresh);
  TZBKPrefixHasher hasher(path, size, nullptr);
  hasher.OnRegionDone(0, 3 << 20);
  ASSERT_TRUE(WaitHashed(hasher, 3 << 20));
  // The file is rewritten from its start (a stream of the whole file), then reported.
  std::filesystem::copy_file(fresh, path, std::filesystem::copy_options::overwrite_existing);
  hasher.Restart();
  hasher.OnRegionDone(0, size);
  EXPECT_EQ(hasher.Finish(), expected);
}

// Regions reported again, overlapping or inside others (a part whose first blocks an earlier run
// left, then the whole part), change nothing: the digest is the file's.
TEST(PrefixHasher, RegionsReportedAgainChangeNothing) {
  ScratchFolder folder;
  const size_t size = 5 << 20;
  const std::string path = WriteRandom(folder.File("data"), size, 4);
  const uint64_t mb = uint64_t{1} << 20;
  TZBKPrefixHasher hasher(path, size, nullptr);
  hasher.OnRegionDone(0, mb / 2);
  hasher.OnRegionDone(2 * mb, mb / 3);
  ASSERT_TRUE(WaitHashed(hasher, mb / 2));
  hasher.OnRegionDone(0, 2 * mb);
  hasher.OnRegionDone(2 * mb, 3 * mb);
  hasher.OnRegionDone(mb, 2 * mb);
  EXPECT_EQ(hasher.Finish(), Sha256sum(path));
}

// A transfer reported blocks, was hashed past them, then failed: its blocks are withdrawn, the
// retry writes other bytes there (a server that lied the first time) and reports them, and the
// digest is that of the file as it ends, not of the bytes first read.
TEST(PrefixHasher, WithdrawnBlocksAreHashedAgainAfterTheRetry) {
  ScratchFolder folder;
  const size_t size = 4 << 20;
  const uint64_t mb = uint64_t{1} << 20;
  const std::string path = WriteRandom(folder.File("data"), size, 8);
  const std::string fresh = WriteRandom(folder.File("fresh"), size, 9);
  TZBKPrefixHasher hasher(path, size, nullptr);
  hasher.OnRegionDone(0, 2 * mb);
  hasher.OnRegionDone(2 * mb, mb);  // the failing transfer's first block
  ASSERT_TRUE(WaitHashed(hasher, 3 * mb));
  hasher.Withdraw(2 * mb, 2 * mb);
  // Only what stays complete is hashed again, and nothing past the gap.
  ASSERT_TRUE(WaitHashed(hasher, 2 * mb));
  // The retry rewrites the part's range with the bytes the file ends with.
  {
    std::ifstream in(fresh, std::ios::binary);
    std::vector<char> tail(2 * mb);
    in.seekg(static_cast<std::streamoff>(2 * mb));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(2 * mb));
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  hasher.OnRegionDone(2 * mb, 2 * mb);
  EXPECT_EQ(hasher.Finish(), Sha256sum(path));
  EXPECT_NE(Sha256sum(path), Sha256sum(fresh));  // the first half is still the old bytes
}

TEST(PrefixHasher, UnreadableFileGivesNoDigest) {
  ScratchFolder folder;
  TZBKPrefixHasher hasher(folder.File("missing"), 100, nullptr);
  hasher.OnRegionDone(0, 100);
  EXPECT_EQ(hasher.Finish(), "");
}

TEST(PrefixHasher, StopEndsAWaitingHasher) {
  ScratchFolder folder;
  const std::string path = WriteRandom(folder.File("data"), 1000, 3);
  TZBKPrefixHasher hasher(path, 1000, nullptr);
  hasher.OnRegionDone(500, 500);
  hasher.Stop();
  EXPECT_EQ(hasher.Finish(), "");
}

TEST(PrefixHasher, HexCheck) {
  const std::string good(64, 'a');
  struct Row {
    std::string text;
    bool ok;
  } rows[] = {
      {good, true},
      {std::string(32, '0') + std::string(32, 'F'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(TZBKPrefixHasher::IsSha256Hex(r.text), r.ok);
  }
  EXPECT_EQ(TZBKPrefixHasher::Lower("AbC0f"), "abc0f");
}

}  // namespace
