// A resumed download takes over a working file and record made here, so that each case knows
// exactly which bytes it keeps: every block it keeps stays as the working file has it, every block
// it fetches is the server's. A kept block the server does not have (the same length, other bytes,
// recorded with their own checksum) shows which blocks were not fetched again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "network/TZBKCurlFileDownloader.h"
#include "network/TZBKCurlMultipartFileDownloader.h"
#include "network/TZBKDownloadFile.h"
#include "network/TZBKDownloadState.h"
#include "network/TZBKPrefixHasher.h"
#include "platform/TZCustomExceptionHandler.h"

using nettest::LoopbackParams;
using nettest::ScratchFolder;
using nettest::T;

namespace {

const uint64_t kBlock = TZBKRegionWriter::kBlockBytes;

std::string Slurp(const std::string& inPath) {
  std::string bytes(static_cast<size_t>(TZBKDownloadFile::SizeOf(inPath)), '\0');
  TZBKDownloadFile::ReadAt(inPath, 0, &bytes[0], bytes.size());
  return bytes;
}

}  // namespace

// Parts of two blocks and a bit (three blocks, the third short), five of them and a sixth of a
// block and 17 bytes; four threads. Block 1 (in part
// 0) always holds other bytes than the server's, recorded as complete, so it must survive.
TEST(KeptBlocks, OnlyMissingAndDamagedBlocksAreFetched) {
  TZ_REQUIRE_TEST_SERVERS();
  TZBKCloudParams params = LoopbackParams();
  params.m_partSizeBytes = 2 * kBlock + 4000;
  params.m_numDownloadThreads = 4;
  TZBKCurlFileDownloader::Initialize(params);
  const uint64_t size = 5 * params.m_partSizeBytes + kBlock + 17;
  tztest::TestServers& servers = tztest::TestServers::Shared();
  const std::string source = Slurp(servers.MakeFile("kept.bin", size, 77));
  const std::string url = servers.NginxHttps("/kept.bin");
  TZBKCurlFileDownloader query;
  ASSERT_EQ(query.GetFileSizeBytesFromURL(T(url), params, {}, nullptr), size);
  const TZBKDownloadState layout(url, size, params.m_partSizeBytes, static_cast<uint32_t>(kBlock),
                                 query.GetETag(), query.GetLastModified());
  ASSERT_TRUE(layout.Valid());
  const uint64_t perPart = layout.BlocksPerPart();  // 3

  struct Row {
    const char* why;
    std::vector<uint64_t> missing;  // blocks the record does not hold
    std::vector<uint64_t> damaged;  // blocks recorded, then changed in the working file
  };
  const Row rows[] = {
      {"every block kept and good: nothing is fetched", {}, {}},
      {"every block kept, one damaged: the rest of its part is fetched", {}, {2 * perPart + 1}},
      {"the last, short block damaged", {}, {5 * perPart + 1}},
      {"parts left in pieces, one with a damaged block",
       {4, 5, 3 * perPart + 1, 3 * perPart + 2},
       {3 * perPart}},
      {"damaged blocks in a whole part and one left in pieces", {perPart + 2}, {perPart + 1, 4 * perPart}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    ScratchFolder scratch;
    const std::string target = scratch.File("pkg");
    auto has = [](const std::vector<uint64_t>& inList, uint64_t inIndex) {
      return std::find(inList.begin(), inList.end(), inIndex) != inList.end();
    };
    // The working file: the server's bytes, block 1 replaced; the record: every block not missing.
    std::string working = source;
    uint64_t start = 0, length = 0;
    ASSERT_TRUE(layout.BlockBounds(1, start, length));
    for (uint64_t i = start; i < start + length; ++i) working[i] = static_cast<char>(working[i] ^ 0x5a);
    std::string expected = working;
    std::unique_ptr<TZBKDownloadState> state(new TZBKDownloadState(layout));
    for (uint64_t index = 0; index < layout.BlockCount(); ++index) {
      if (!layout.BlockBounds(index, start, length)) continue;  // past the short last part's end
      if (!has(r.missing, index))
        state->SetComplete(index, TZBKDownloadState::Crc32(&working[start], length));
    }
    // Of each part, what follows its first missing or damaged block comes from the server.
    for (uint64_t part = 0; part < layout.PartCount(); ++part) {
      bool fetched = false;
      for (uint64_t k = 0; k < perPart; ++k) {
        if (!layout.BlockBounds(part * perPart + k, start, length)) break;
        fetched = fetched || has(r.missing, part * perPart + k) || has(r.damaged, part * perPart + k);
        if (fetched) expected.replace(start, length, source, start, length);
      }
    }
    for (uint64_t index : r.damaged) {
      ASSERT_TRUE(layout.BlockBounds(index, start, length));
      working[start + length / 2] = static_cast<char>(working[start + length / 2] ^ 1);
    }
    {
      TZBKDownloadFile::Error error = TZBKDownloadFile::kErrorNone;
      auto file = TZBKDownloadFile::OpenResumable(TZFile(T(target)), error);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->Reset(size));
      ASSERT_TRUE(file->WriteAt(0, working.data(), working.size()));
      file->AttachState(std::move(state));
    }

    std::atomic<bool> cancel{false};
    InstallerCustomExceptionHandler handler;
    TZBKCurlMultipartFileDownloader downloader(&params, &handler, &cancel, TZFile(T(target)), T(url));
    downloader.SetResumeMode(TZBKResumeMode::kResume);
    // The hash covers the kept blocks as well as the fetched ones.
    downloader.SetExpectedSha256(TZBKPrefixHasher::HashText(expected));
    ASSERT_TRUE(downloader.DownloadFile()) << downloader.GetResult().Describe();
    EXPECT_GT(downloader.GetResumedBytes(), 0u);
    EXPECT_TRUE(Slurp(target) == expected);
    EXPECT_EQ(tztest::ListFolder(scratch.Path()), std::vector<std::string>{"pkg"});
  }
}
