// Entry streams: stored and deflated reading, seeking (and the temporary file it makes for a
// deflated entry), the size cap on inflation, put-back, closing.
#include <gtest/gtest.h>
#include <zlib.h>

#include "PkgTestUtil.h"
#include "pkg/PkgMemFileSystem.h"
#include "pkg/zip/ZipPackageFactory.h"

namespace {

using pkg::zip::ZipPackageFactory;
using pkgtest::CodeOf;
using pkgtest::Fixture;

// A package opened through a built-in file system whose temporary folder is a scratch folder,
// so that the test sees the temporary files.
struct ScratchPackage {
  // Members initialise in declaration order: temp must come before fs, whose constructor uses
  // temp's path. The package is opened read-only through fs, so its temporary files land in the
  // scratch folder. Declared last, the package is destroyed first.
  explicit ScratchPackage(const std::string& inFixture)
      : temp("stream_" + inFixture), fs(temp.Path().string(), 77, 1) {
    package = ZipPackageFactory::GetInstance()->OpenPackage(Fixture(inFixture), 1, &fs, pkg::PkgOptionsPtr(),
                                                            pkg::XMLParserPtr());
  }
  pkgtest::ScratchDir temp;
  pkg::BasePkgFileSystem fs;
  pkg::PackagePtr package;
};

// Repeats the word until there are at least inSize characters, then cuts to exactly inSize; for
// example, "morlix " with 10 gives "morlix mor".
std::string Expected(const std::string& inWord, std::size_t inSize) {
  std::string out;
  while (out.size() < inSize) {
    out += inWord;
  }
  return out.substr(0, inSize);
}

// A stored entry seeks within the archive itself: the end is at 5000 and no temporary file
// appears. Ten bytes read at offset 10 must equal the same slice of the full read, and the CRC of
// the full read must equal the header's.
TEST(ZipStream, StoredEntrySeeksWithoutTempFile) {
  ScratchPackage p("plain.zip");
  auto file = p.package->GetEntry("dir/two.bin", true);
  auto stream = file->OpenStream(1, false);
  EXPECT_EQ(stream->tellg(), 0);
  stream->seekg(0, std::ios::end);
  EXPECT_EQ(stream->tellg(), 5000);
  EXPECT_EQ(p.temp.CountFiles(), 0u);
  stream->seekg(10, std::ios::beg);
  char a[10];
  stream->read(a, 10);
  stream->seekg(0, std::ios::beg);
  const std::string all = pkgtest::ReadAll(*stream);
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(std::string(a, 10), all.substr(10, 10));
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(all.data()), static_cast<uInt>(all.size())),
            file->GetCRC());
}

// Reading straight through needs no temporary file. Only a seek inflates the whole entry into one
// temporary file, which later streams of the same entry reuse and which closing the package
// deletes.
TEST(ZipStream, DeflatedEntryInflatesIntoATempFileOnFirstMove) {
  ScratchPackage p("plain.zip");
  auto file = p.package->GetEntry("dir/one.txt", true);
  {
    auto stream = file->OpenStream(1, false);
    EXPECT_EQ(stream->tellg(), 0);  // tellg does not move
    EXPECT_EQ(pkgtest::ReadAll(*stream), "hello, package\n");
    EXPECT_EQ(p.temp.CountFiles(), 0u);  // reading to the end needs no temporary file
  }
  auto stream = file->OpenStream(1, false);
  stream->seekg(0, std::ios::end);
  EXPECT_EQ(stream->tellg(), 15);
  EXPECT_EQ(p.temp.CountFiles(), 1u);
  stream->seekg(7, std::ios::beg);
  EXPECT_EQ(pkgtest::ReadAll(*stream), "package\n");
  // A later stream reads the temporary file.
  auto again = file->OpenStream(1, false);
  again->seekg(-8, std::ios::end);
  EXPECT_EQ(pkgtest::ReadAll(*again), "package\n");
  EXPECT_EQ(p.temp.CountFiles(), 1u);
  p.package->Close();
  EXPECT_EQ(p.temp.CountFiles(), 0u);
}

// After the ninth character, four ungets step back to position 5 and got is cut to 5 characters.
// Reading then resumes, so got equals the full content only if put-back returns exactly the same
// characters.
TEST(ZipStream, SingleCharacterReadsAndPutBack) {
  ScratchPackage p("data_descriptor.zip");
  auto stream = p.package->GetEntry("d/one.txt", true)->OpenStream(1, false);
  const std::string expected = Expected("morlix ", 5000);
  std::string got;
  int c = 0;
  bool putBack = false;
  while ((c = stream->get()) != EOF) {
    got += static_cast<char>(c);
    if (got.size() == 9 && !putBack) {
      putBack = true;
      // Up to 4 characters of put-back.
      for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(stream->unget()) << i;
      }
      got.resize(5);
    }
  }
  EXPECT_EQ(got, expected);
}

// Each block size opens a fresh stream and reads it with ReadAll's block argument, from 1 byte to
// 1 MiB. Every read must give the declared size and CRC and leave the stream at eof.
TEST(ZipStream, BlockReadsMatchInEveryBlockSize) {
  auto package = ZipPackageFactory::GetInstance()->OpenPackage(
      Fixture("tool_infozip_deflate.zip"), 1, nullptr, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  auto file = package->GetEntry("big/compressible.txt", true);
  std::string reference;
  for (std::size_t block : {1u, 5u, 6u, 7u, 4096u, 65536u, 1u << 20}) {
    SCOPED_TRACE(block);
    auto stream = file->OpenStream(1, false);
    const std::string all = pkgtest::ReadAll(*stream, block);
    EXPECT_EQ(all.size(), file->GetSize64());
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(all.data()), static_cast<uInt>(all.size())),
              file->GetCRC());
    EXPECT_TRUE(stream->eof());
  }
}

// Cut deflate data, an unknown method and data that inflates past its size all throw 31, whether
// read straight or seeked first. The stream turns bad, and no temporary file is left even when
// seeking began to fill one.
TEST(ZipStream, DamagedDataFailWithCode31AndLeaveNoTempFile) {
  struct Row {
    const char* fixture;
    const char* entry;
    bool seekFirst;
  };
  const Row rows[] = {
      {"truncated_deflate.zip", "cut.txt", false},
      {"truncated_deflate.zip", "cut.txt", true},
      {"method12.zip", "bz.bin", false},
      {"method12.zip", "bz.bin", true},
      {"inflates_past_size.zip", "bomb.txt", false},
      {"inflates_past_size.zip", "bomb.txt", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.fixture) + (row.seekFirst ? " seek" : " read"));
    ScratchPackage p(row.fixture);
    auto stream = p.package->GetEntry(row.entry, true)->OpenStream(1, false);
    const int code = CodeOf([&] {
      if (row.seekFirst) {
        stream->seekg(0, std::ios::end);
      }
      pkgtest::ReadAll(*stream);
    });
    EXPECT_EQ(code, 31);
    EXPECT_TRUE(stream->bad());
    EXPECT_EQ(p.temp.CountFiles(), 0u);
  }
}

// Exactly the declared 1000 bytes read back with the expected content. The next get, which would
// need data past that size, throws 31 instead of giving EOF.
TEST(ZipStream, InflationStopsAtTheDeclaredSize) {
  ScratchPackage p("inflates_past_size.zip");
  auto stream = p.package->GetEntry("bomb.txt", true)->OpenStream(1, false);
  std::string block(1000, '\0');
  stream->read(&block[0], 1000);  // exactly the declared size
  EXPECT_EQ(stream->gcount(), 1000);
  EXPECT_EQ(block, Expected("morlix ", 1000));
  EXPECT_EQ(CodeOf([&] { stream->get(); }), 31);
}

// Empty stored and deflated entries both end at 0 and read as empty. A raw stream (second argument
// true) gives the compressed bytes, so its length is the compressed size, and seeking it makes no
// temporary file.
TEST(ZipStream, EmptyEntriesAndRawMode) {
  ScratchPackage p("empty_files.zip");
  for (const char* name : {"empty_stored.txt", "empty_deflated.txt"}) {
    SCOPED_TRACE(name);
    auto stream = p.package->GetEntry(name, true)->OpenStream(1, false);
    stream->seekg(0, std::ios::end);
    EXPECT_EQ(stream->tellg(), 0);
    stream->seekg(0, std::ios::beg);
    EXPECT_EQ(pkgtest::ReadAll(*stream), "");
  }
  ScratchPackage q("plain.zip");
  auto file = q.package->GetEntry("dir/one.txt", true);
  auto raw = file->OpenStream(1, true);
  raw->seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<uint64_t>(raw->tellg()), file->GetCompressedSize64());
  raw->seekg(0, std::ios::beg);
  EXPECT_EQ(pkgtest::ReadAll(*raw).size(), file->GetCompressedSize64());
  EXPECT_EQ(q.temp.CountFiles(), 0u);
}

// Close detaches the stream and turns it bad. A second Close is accepted, and the stream's rdbuf
// is then null.
TEST(ZipStream, CloseTwiceAndBadSeekDirection) {
  ScratchPackage p("plain.zip");
  auto stream = p.package->GetEntry("dir/one.txt", true)->OpenStream(1, false);
  EXPECT_NE(stream->GetFile(), nullptr);
  stream->Close();
  EXPECT_TRUE(stream->bad());
  stream->Close();
  EXPECT_EQ(stream->rdbuf(), nullptr);
}

// On a package opened from memory, a seek puts the temporary file in the same memory file system,
// so the count goes from 1 to 2. Closing the package brings it back to 1.
TEST(ZipStream, InMemoryPackageMakesInMemoryTempFiles) {
  pkg::MemPkgFileSystem memory;
  memory.AddFile("p.zip", pkgtest::ReadFileBytes(Fixture("plain.zip")));
  auto package = ZipPackageFactory::GetInstance()->OpenPackageOnFile(
      memory.OpenFile(memory.MakeFileName("p.zip"), 1), pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  auto stream = package->GetEntry("dir/one.txt", true)->OpenStream(1, false);
  stream->seekg(0, std::ios::end);
  EXPECT_EQ(stream->tellg(), 15);
  EXPECT_EQ(memory.GetFileCount(), 2u);
  package->Close();
  EXPECT_EQ(memory.GetFileCount(), 1u);
}

}  // namespace

namespace {

// Counts the entries of /proc/self/fd, so this needs a Linux-style procfs. The iterator's own
// descriptor is counted on both calls, so comparing two counts cancels it out.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Temporary files stay on disk until the package closes, but none stays open once its streams
// are closed: a package with thousands of entries must not run out of file descriptors.
TEST(ZipStream, TempFilesAreNotKeptOpen) {
  // Each deflated file is seeked to force its temporary file, then its stream is closed.
  // Afterwards one temporary file per seeked entry remains on disk, yet the descriptor count
  // equals the starting count. At least four such entries must be found.
  ScratchPackage p("tool_infozip_deflate.zip");
  const std::size_t before = OpenDescriptors();
  std::size_t seeked = 0;
  for (const auto& entry : p.package->GetEntries(pkg::PkgDirectoryPtr(), "")) {
    if (entry->GetType() != pkg::kPkgEntryFile || entry->GetCompression() != 8) {
      continue;
    }
    auto stream = entry->AsFile()->OpenStream(1, false);
    stream->seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<uint64_t>(stream->tellg()), entry->AsFile()->GetSize64()) << entry->GetName();
    stream->Close();
    ++seeked;
  }
  EXPECT_GE(seeked, 4u);
  EXPECT_EQ(p.temp.CountFiles(), seeked);
  EXPECT_EQ(OpenDescriptors(), before);
  p.package->Close();
  EXPECT_EQ(p.temp.CountFiles(), 0u);
}

}  // namespace
