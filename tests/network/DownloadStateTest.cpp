// The state record of a resumable download (its layout, writer and reader) and the resumable
// working file (its lock, its record kept as blocks are written, what stays and what goes).
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "network/TZBKDownloadFile.h"
#include "network/TZBKDownloadState.h"
#include "platform/TZFile.h"
#include "platform/TZString.h"

namespace {

using tztest::ReadFile;

// A record's bytes with the trailing checksum made right again after an edit.
std::string Resealed(std::string inBytes) {
  inBytes.resize(inBytes.size() - 4);
  const uint32_t crc = TZBKDownloadState::Crc32(inBytes.data(), inBytes.size());
  for (int i = 0; i < 4; ++i) inBytes.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  return inBytes;
}

// 2500 bytes in parts of 1000, blocks of 384: three blocks a part (384, 384, 232), the last part
// 500 bytes (384, 116) and no third block.
TZBKDownloadState Sample() {
  return TZBKDownloadState("http://127.0.0.1/p.bin", 2500, 1000, 384, "\"abc-9c4\"", "");
}

}  // namespace

TEST(DownloadState, BlocksFollowThePartsAndOnlyExactBlocksAreFound) {
  const TZBKDownloadState state = Sample();
  ASSERT_TRUE(state.Valid());
  EXPECT_EQ(state.PartCount(), 3u);
  EXPECT_EQ(state.BlocksPerPart(), 3u);
  EXPECT_EQ(state.BlockCount(), 9u);
  struct Row {
    uint64_t index;
    bool bytes;
    uint64_t start, length;
  };
  const Row rows[] = {{0, true, 0, 384},    {2, true, 768, 232}, {3, true, 1000, 384}, {6, true, 2000, 384},
                      {7, true, 2384, 116}, {8, false, 0, 0},    {9, false, 0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    uint64_t start = 0, length = 0;
    ASSERT_EQ(state.BlockBounds(r.index, start, length), r.bytes);
    if (!r.bytes) continue;
    EXPECT_EQ(start, r.start);
    EXPECT_EQ(length, r.length);
    uint64_t found = 99;
    EXPECT_TRUE(state.FindBlock(start, length, found));
    EXPECT_EQ(found, r.index);
  }
  // A write that is not one whole block marks nothing: a stream from offset 0 crosses parts.
  uint64_t found = 0;
  EXPECT_FALSE(state.FindBlock(768, 384, found));
  EXPECT_FALSE(state.FindBlock(0, 383, found));
  EXPECT_FALSE(state.FindBlock(384 * 3, 384, found));
}

TEST(DownloadState, WrittenAndReadBackWithTheCompletePrefixOfEachPart) {
  TZBKDownloadState state = Sample();
  state.SetComplete(0, 11);
  state.SetComplete(1, 22);
  state.SetComplete(5, 33);  // part 1's last block, after a gap
  state.SetComplete(6, 44);
  state.SetComplete(7, 55);
  TZBKDownloadState back;
  ASSERT_TRUE(TZBKDownloadState::Parse(state.Serialize(), back));
  EXPECT_TRUE(back.SameDownload(state));
  EXPECT_EQ(back.Serialize(), state.Serialize());
  EXPECT_EQ(back.Crc(5), 33u);
  EXPECT_EQ(back.PartPrefixBytes(0), 768u);
  EXPECT_EQ(back.PartPrefixBytes(1), 0u);
  EXPECT_EQ(back.PartPrefixBytes(2), 500u);
  back.Clear(6);
  EXPECT_EQ(back.PartPrefixBytes(2), 0u);
}

// Anything but a whole record of this format is refused.
TEST(DownloadState, ReaderRefusesAnythingButAWholeRecord) {
  TZBKDownloadState state = Sample();
  state.SetComplete(3, 7);
  const std::string good = state.Serialize();
  auto at = [&](size_t inOffset, char inValue) {
    std::string bytes = good;
    bytes[inOffset] = inValue;
    return bytes;
  };
  // Offsets: magic 0, format 8, total 12, part size 20, block size 28, URL length 32.
  const size_t countAt = 32 + 4 + 22 + 4 + 9 + 4;  // after the URL, ETag and an empty date
  const size_t bitsAt = countAt + 8;
  struct Row {
    const char* why;
    std::string bytes;
  };
  const Row rows[] = {
      {"empty", ""},
      {"another magic", Resealed(at(0, 'X'))},
      {"a newer format", Resealed(at(8, 2))},
      {"the checksum wrong", at(good.size() / 2, static_cast<char>(good[good.size() / 2] ^ 1))},
      {"truncated by a byte", Resealed(good.substr(0, good.size() - 1))},
      {"a byte more", Resealed(good.substr(0, good.size() - 4) + "\x01" + good.substr(good.size() - 4))},
      {"a count the sizes do not make", Resealed(at(countAt, 10))},
      {"block size 0", Resealed(at(28, 0).replace(29, 1, 1, '\0'))},
      {"a bit for a block with no bytes", Resealed(at(bitsAt + 1, 0x01))},
      {"a checksum for an incomplete block",
       Resealed(at(bitsAt + 2, 0).replace(bitsAt + 2 + 4, 1, 1, '\x05'))},
      {"a URL longer than a record holds", Resealed(at(34, 0x7f))},
  };
  TZBKDownloadState out;
  ASSERT_TRUE(TZBKDownloadState::Parse(good, out));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_FALSE(TZBKDownloadState::Parse(r.bytes, out));
  }
  // A layout of too many blocks is never made.
  EXPECT_FALSE(TZBKDownloadState("u", uint64_t{1} << 40, 1000, 1, "\"e\"", "").Valid());
}

TEST(DownloadState, SameDownloadNeedsTheSameUrlSizesAndVersion) {
  const TZBKDownloadState base = Sample();
  const TZBKDownloadState dated("http://127.0.0.1/p.bin", 2500, 1000, 384, "",
                                "Sun, 13 Dec 2026 10:00:00 GMT");
  struct Row {
    const char* why;
    TZBKDownloadState other;
    const TZBKDownloadState* against;
    bool same;
  };
  const Row rows[] = {
      {"the same", Sample(), &base, true},
      {"another URL", {"http://127.0.0.1/q.bin", 2500, 1000, 384, "\"abc-9c4\"", ""}, &base, false},
      {"another size", {"http://127.0.0.1/p.bin", 2501, 1000, 384, "\"abc-9c4\"", ""}, &base, false},
      {"another part size", {"http://127.0.0.1/p.bin", 2500, 1200, 384, "\"abc-9c4\"", ""}, &base, false},
      {"another ETag", {"http://127.0.0.1/p.bin", 2500, 1000, 384, "\"abd-9c4\"", ""}, &base, false},
      {"an ETag against none", {"http://127.0.0.1/p.bin", 2500, 1000, 384, "\"x\"", ""}, &dated, false},
      {"the same date", dated, &dated, true},
      {"another date",
       {"http://127.0.0.1/p.bin", 2500, 1000, 384, "", "Sun, 13 Dec 2026 10:00:01 GMT"},
       &dated,
       false},
      {"no version at all", {"http://127.0.0.1/p.bin", 2500, 1000, 384, "", ""}, nullptr, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(r.other.SameDownload(r.against ? *r.against : r.other), r.same);
  }
}

// The resumable file is locked for its owner: a second open fails with kErrorBusy until the
// first is gone, and then takes the file over with its record. Blocks a region writer completes
// are in the record with their checksums; Discard removes both names, Commit leaves the target.
TEST(DownloadState, ResumableFileIsLockedRecordedAndTakenOver) {
  const tztest::ScratchFolder scratch("tzstate");
  const std::string folder = scratch.Path();
  const std::string target = folder + "/pkg";
  const TZFile file{TZString(target.c_str())};
  const size_t block = TZBKRegionWriter::kBlockBytes;
  const uint64_t size = 2 * block + 100;
  std::string source(size, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 7919) >> 5);

  TZBKDownloadFile::Error error = TZBKDownloadFile::kErrorNone;
  auto first = TZBKDownloadFile::OpenResumable(file, error);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetPath(), target + ".tzdl");
  EXPECT_FALSE(TZBKDownloadFile::OpenResumable(file, error));
  EXPECT_EQ(error, TZBKDownloadFile::kErrorBusy);
  ASSERT_TRUE(first->Reset(size));
  first->AttachState(std::unique_ptr<TZBKDownloadState>(
      new TZBKDownloadState("http://h/pkg", size, size, static_cast<uint32_t>(block), "\"v\"", "")));
  {
    TZBKRegionWriter region(*first, 0);
    ASSERT_TRUE(region.Write(source.data(), block + 10));  // one block complete, ten bytes gathered
  }
  TZBKDownloadState recorded;
  ASSERT_TRUE(TZBKDownloadState::Parse(ReadFile(target + ".tzdl-state"), recorded));
  EXPECT_TRUE(recorded.IsComplete(0));
  EXPECT_FALSE(recorded.IsComplete(1));
  EXPECT_EQ(recorded.Crc(0), TZBKDownloadState::Crc32(source.data(), block));
  first.reset();  // as a run that stopped: both stay
  EXPECT_EQ(std::filesystem::file_size(target + ".tzdl"), size);

  auto second = TZBKDownloadFile::OpenResumable(file, error);
  ASSERT_TRUE(second);
  TZBKDownloadState taken;
  ASSERT_TRUE(TZBKDownloadState::Parse(second->ReadRecord(), taken));
  EXPECT_EQ(taken.Serialize(), recorded.Serialize());
  std::string back(block, '\0');
  ASSERT_TRUE(second->ReadBack(0, &back[0], block));
  EXPECT_EQ(back, source.substr(0, block));
  // A reused file is not sparse where zeros arrive: old bytes must go.
  taken.Clear(0);
  second->AttachState(std::unique_ptr<TZBKDownloadState>(new TZBKDownloadState(taken)));
  {
    TZBKRegionWriter region(*second, 0);
    const std::string zeros(block, '\0');
    ASSERT_TRUE(region.Write(zeros.data(), zeros.size()));
    ASSERT_TRUE(region.Write(source.data() + block, size - block));
    ASSERT_TRUE(region.Finish());
  }
  ASSERT_TRUE(second->ReadBack(0, &back[0], block));
  EXPECT_EQ(back, std::string(block, '\0'));
  ASSERT_TRUE(second->Commit());
  second.reset();
  EXPECT_EQ(ReadFile(target).substr(block), source.substr(block));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            1);

  auto third = TZBKDownloadFile::OpenResumable(file, error);
  ASSERT_TRUE(third);
  third->Discard();
  third.reset();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            1);
}

// The block checksum is zlib's CRC-32 whatever the length and the alignment of the bytes (the
// fast path takes whole 16-byte steps from 64 bytes on, zlib the rest).
TEST(DownloadState, BlockChecksumIsZlibsCrc32) {
  std::string bytes(TZBKRegionWriter::kBlockBytes + 200, '\0');
  uint32_t seed = 12345;
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  const size_t lengths[] = {0,
                            1,
                            15,
                            16,
                            17,
                            63,
                            64,
                            65,
                            79,
                            80,
                            127,
                            128,
                            129,
                            1000,
                            4096 + 3,
                            TZBKRegionWriter::kBlockBytes,
                            TZBKRegionWriter::kBlockBytes + 13};
  for (size_t at = 0; at < 4; ++at) {
    for (size_t length : lengths) {
      SCOPED_TRACE("at " + std::to_string(at) + ", " + std::to_string(length) + " bytes");
      const uLong zlib = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + at),
                               static_cast<uInt>(length));
      EXPECT_EQ(TZBKDownloadState::Crc32(bytes.data() + at, length), static_cast<uint32_t>(zlib));
    }
  }
  const std::string ones(1000, '\xff');
  EXPECT_EQ(TZBKDownloadState::Crc32(ones.data(), ones.size()),
            static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(ones.data()), 1000)));
}

// VerifyKept: from the offset asked, the complete blocks whose bytes still have their checksum,
// each told to the block observer; it stops at the first block that is missing or damaged (and
// clears that block's mark), at the end of the bytes asked, or when told to stop.
TEST(DownloadState, KeptBlocksAreCheckedInOrderUpToTheFirstBadOne) {
  const tztest::ScratchFolder scratch("tzkept");
  const std::string folder = scratch.Path();
  const TZFile file{TZString((folder + "/pkg").c_str())};
  const uint64_t block = TZBKRegionWriter::kBlockBytes;
  // Two parts of three blocks and a half; the second part ends in a short block.
  const uint64_t part = 3 * block + block / 2, size = 2 * part;
  std::string source(size, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 7919) >> 5);
  enum Damage { kNone, kBytes, kUnmarked };
  struct Row {
    const char* why;
    uint64_t from, bytes;
    uint64_t damagedBlock;  // index in the record
    Damage damage;
    bool stop;
    uint64_t good;
  };
  const Row rows[] = {
      {"a whole part, every block good", 0, part, 0, kNone, false, part},
      {"the second part, ending in a short block", part, part, 0, kNone, false, part},
      {"only the bytes asked", 0, 2 * block, 0, kNone, false, 2 * block},
      {"a damaged third block", 0, part, 2, kBytes, false, 2 * block},
      {"a damaged first block of the second part", part, part, 4, kBytes, false, 0},
      {"a block the record does not hold", 0, part, 1, kUnmarked, false, block},
      {"told to stop", 0, part, 0, kNone, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    TZBKDownloadFile::Error error = TZBKDownloadFile::kErrorNone;
    auto working = TZBKDownloadFile::OpenResumable(file, error);
    ASSERT_TRUE(working);
    ASSERT_TRUE(working->Reset(size));
    std::unique_ptr<TZBKDownloadState> state(
        new TZBKDownloadState("http://h/pkg", size, part, static_cast<uint32_t>(block), "\"v\"", ""));
    for (uint64_t index = 0; index < state->BlockCount(); ++index) {
      uint64_t start = 0, length = 0;
      ASSERT_TRUE(state->BlockBounds(index, start, length));
      if (r.damage == kUnmarked && index == r.damagedBlock) continue;
      state->SetComplete(index, TZBKDownloadState::Crc32(source.data() + start, length));
    }
    working->AttachState(std::move(state));
    ASSERT_TRUE(working->WriteAt(0, source.data(), size));
    uint64_t damagedAt = 0, damagedLength = 0;
    TZBKDownloadState layout("http://h/pkg", size, part, static_cast<uint32_t>(block), "\"v\"", "");
    ASSERT_TRUE(layout.BlockBounds(r.damagedBlock, damagedAt, damagedLength));
    if (r.damage == kBytes) {
      ASSERT_TRUE(working->WriteAt(damagedAt + 10, "X", 1));
    }
    std::vector<std::pair<uint64_t, uint64_t>> told;
    working->SetBlockObserver(
        [&](uint64_t inOffset, uint64_t inBytes) { told.emplace_back(inOffset, inBytes); });
    std::atomic<bool> stop{r.stop};
    EXPECT_EQ(working->VerifyKept(r.from, r.bytes, &stop), r.good);
    uint64_t reported = 0;
    for (const auto& entry : told) {
      EXPECT_EQ(entry.first, r.from + reported);
      reported += entry.second;
    }
    EXPECT_EQ(reported, r.good);
    working.reset();
    TZBKDownloadState recorded;
    ASSERT_TRUE(TZBKDownloadState::Parse(ReadFile(folder + "/pkg.tzdl-state"), recorded));
    EXPECT_EQ(recorded.IsComplete(r.damagedBlock), r.damage == kNone);
  }
}
