// A download past 4 GiB: offsets, ranges and sizes must hold 64 bits everywhere. The source is a
// sparse file with marks around the 4 GiB boundary and at its end; the working file stays sparse
// where the source is, so the test needs little disk.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "NetTestUtil.h"
#include "network/TZBKCurlFileDownloader.h"
#include "network/TZBKCurlMultipartFileDownloader.h"

TEST(LargeFile, PastFourGiBAsASparseFile) {
  TZ_REQUIRE_TEST_SERVERS();
  const uint64_t kSize = (uint64_t{1} << 32) + 123457;
  const std::string source = tztest::TestServers::Shared().DocRoot() + "/large.bin";
  { std::ofstream f(source, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(source, kSize);
  {
    std::fstream f(source, std::ios::binary | std::ios::in | std::ios::out);
    for (uint64_t at : {uint64_t{0}, (uint64_t{1} << 32) - 5, kSize - 20}) {
      f.seekp(static_cast<std::streamoff>(at));
      f << "mark" << at;
    }
  }
  nettest::ScratchFolder scratch;
  // The download checks up front that the disk could hold the whole file.
  if (std::filesystem::space(scratch.Path()).available < kSize + (uint64_t{64} << 20)) {
    std::filesystem::remove(source);
    GTEST_SKIP() << "the scratch folder's disk has less free space than the file's size";
  }
  const std::string target = scratch.File("large.out");
  TZBKCloudParams params = nettest::LoopbackParams();
  TZBKCurlFileDownloader::Initialize(params);
  std::atomic<bool> cancel{false};
  InstallerCustomExceptionHandler handler;
  TZBKCurlMultipartFileDownloader downloader(
      &params, &handler, &cancel, TZFile(nettest::T(target)),
      nettest::T(tztest::TestServers::Shared().NginxHttp("/large.bin")));
  ASSERT_TRUE(downloader.DownloadFile()) << downloader.GetResult().Describe();
  EXPECT_EQ(downloader.GetFileSizeBytes(), kSize);
  EXPECT_EQ(tztest::FileSize(target), static_cast<long long>(kSize));
  EXPECT_EQ(tztest::Sha256OfFile(target), tztest::Sha256OfFile(source));
  EXPECT_EQ(tztest::ListFolder(scratch.Path()), std::vector<std::string>{"large.out"});
  std::filesystem::remove(source);
}
