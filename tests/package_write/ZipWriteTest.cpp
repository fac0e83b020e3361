/*
 * Exercises the zip package writer end to end. Each case creates or updates a package through
 * ZipPackageFactory, then reads it back with the package's own reader and, for the round-trip
 * table, with unzip, bsdtar and Python's zipfile. The kRoundTrips table pairs a writing lambda
 * with the entries it must produce, and one test loops over it. The other tests cover cancel,
 * error codes, staging during the first update, iteration, record properties and Unix modes.
 * Packages made by Create are already inside an update, so callers write without BeginUpdate and
 * end with CommitUpdate or CancelUpdate, then Close.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "PkgPropertyMgr.h"
#include "WriteTestUtil.h"
#include "ZpByteReader.h"
#include "pkg/PkgMemFileSystem.h"
#include "pkg/PkgOptions.h"
#include "pkg/zip/ZipLayout.h"

namespace {

using pkg::PackagePtr;
using pkg::zip::ZipPackageFactory;
using pkgtest::CodeOf;
using pkgtest::ScratchDir;
using writetest::WriteEntry;

using Entries = std::map<std::string, std::string>;

// Seeding mt19937 with inSeed makes the bytes repeatable, so a lambda rebuilds its expected
// content by calling RandomBytes again with the same count and seed instead of keeping the first
// copy. Each byte is the low 8 bits of one draw, and such bytes hardly compress, unlike Repeated
// text.
std::string RandomBytes(std::size_t inCount, unsigned inSeed) {
  std::mt19937 random(inSeed);
  std::string bytes(inCount, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random() & 0xFF);
  }
  return bytes;
}

// Appends the fixed sentence until at least inCount characters exist, then truncates, so the
// result has exactly inCount characters and compresses well. For inCount 0 the loop never runs and
// the text is empty. Like RandomBytes it is deterministic, so expected entries call it again.
std::string Repeated(std::size_t inCount) {
  std::string text;
  while (text.size() < inCount) {
    text += "the quick brown fox jumps over the lazy dog; ";
  }
  text.resize(inCount);
  return text;
}

// Passes nullptr where the in-memory tests pass a file system, and true, which leaves the new
// package inside an update: ErrorCodesOfTheWriter sees kPkgErrUpdateInProgress from an immediate
// BeginUpdate.
PackagePtr Create(const std::string& inPath, const std::string& inMimeType = std::string(),
                  const pkg::PkgOptionsPtr& inOptions = pkg::PkgOptionsPtr()) {
  return ZipPackageFactory::GetInstance()->CreatePackage(inPath, inMimeType, true, nullptr, inOptions,
                                                         pkg::XMLParserPtr());
}

// Opens an existing package for reading and writing; every caller follows it with BeginUpdate or
// BeginUpdateInPlace before changing entries.
PackagePtr OpenForUpdate(const std::string& inPath) {
  return ZipPackageFactory::GetInstance()->OpenPackage(inPath, pkg::kPkgModeIn | pkg::kPkgModeOut, nullptr,
                                                       pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
}

// One row of the round-trip table: a name for SCOPED_TRACE, a lambda that writes the package and
// returns name-to-content pairs for every entry (directories as names ending in '/' with empty
// content), and whether our own reader should accept the result.
struct RoundTrip {
  const char* name;
  // Writes the package at the path and returns the entries it must hold.
  std::function<Entries(const std::string&)> write;
  bool oursReads;  // an empty archive does not start with a local header: ours refuses it (code 20)
};

// Each lambda builds its expected Entries separately from what it wrote, so lost, renamed or extra
// entries show up in the comparison. The map is ordered by name, which the name-list check below
// relies on.
const RoundTrip kRoundTrips[] = {
    {"small",
     [](const std::string& inPath) {
       // Mixes tiny, empty, stored, compressible and incompressible entries in one first update,
       // so several compression paths and the zero-length case go through one CommitUpdate.
       auto package = Create(inPath);
       WriteEntry(package, "hello.txt", "Hello, world\n");
       // kPkgCompressionStored forces this entry to be stored; the other entries pass no
       // compression argument.
       WriteEntry(package, "stored.bin", RandomBytes(5000, 1), pkg::kPkgCompressionStored);
       WriteEntry(package, "text.txt", Repeated(200000));
       WriteEntry(package, "random.bin", RandomBytes(100000, 2));
       WriteEntry(package, "zero.txt", "");
       // More than the write buffer holds: its local header is written first and completed in place.
       WriteEntry(package, "large.bin", RandomBytes(700000, 5));
       WriteEntry(package, "after.txt", "after");
       package->CommitUpdate();
       package->Close();
       return Entries{{"hello.txt", "Hello, world\n"},
                      {"stored.bin", RandomBytes(5000, 1)},
                      {"text.txt", Repeated(200000)},
                      {"random.bin", RandomBytes(100000, 2)},
                      {"zero.txt", ""},
                      {"large.bin", RandomBytes(700000, 5)},
                      {"after.txt", "after"}};
     },
     true},
    {"empty",
     [](const std::string& inPath) {
       // An archive with no entries. The empty expected map makes the test skip unzip -t, and the
       // false flag makes it expect kPkgErrNotPackage from our reader.
       auto package = Create(inPath);
       package->CommitUpdate();
       package->Close();
       return Entries{};
     },
     false},
    {"directories",
     [](const std::string& inPath) {
       // Directory paths are given with and without leading and trailing slashes and with a '.'
       // segment. The expected names show them normalized to 'a/', 'a/b/' and 'a/d.txt', with no
       // leading slash.
       auto package = Create(inPath);
       package->GetDirectory("a", false)->Create();
       package->GetDirectory("/a/b/", false)->Create();
       package->GetDirectory("empty", false)->Create();
       // c.txt goes under directories created just above. The sorted tool listing would show a
       // second 'a/' or 'a/b/' line if the writer duplicated them, even though the map cannot hold
       // duplicates.
       WriteEntry(package, "a/b/c.txt", "c");
       WriteEntry(package, "/a/./d.txt", "d");
       package->CommitUpdate();
       package->Close();
       return Entries{{"a/", ""}, {"a/b/", ""}, {"empty/", ""}, {"a/b/c.txt", "c"}, {"a/d.txt", "d"}};
     },
     true},
    {"mimetype",
     [](const std::string& inPath) {
       // Passing a MIME type to Create yields a 'mimetype' entry holding that text. The test later
       // checks that this entry comes first in the file and is stored.
       auto package = Create(inPath, "application/x-morlix-test");
       WriteEntry(package, "content.txt", Repeated(3000));
       package->CommitUpdate();
       package->Close();
       return Entries{{"mimetype", "application/x-morlix-test"}, {"content.txt", Repeated(3000)}};
     },
     true},
    {"update",
     [](const std::string& inPath) {
       // After a first commit and Close, reopening and BeginUpdate removes drop.txt, replaces
       // change.txt and adds a file under a new folder, while keep.txt and mimetype must survive.
       // Writing 'added/new.bin' must create no 'added/' entry: the expected map has none, and the
       // name listing would reveal one.
       auto package = Create(inPath, "application/x-morlix-test");
       WriteEntry(package, "keep.txt", Repeated(1000));
       WriteEntry(package, "drop.txt", "drop me");
       WriteEntry(package, "change.txt", "old");
       package->CommitUpdate();
       package->Close();
       package = OpenForUpdate(inPath);
       package->BeginUpdate();
       package->GetEntry("drop.txt", true)->Remove();
       WriteEntry(package, "change.txt", "new text");
       WriteEntry(package, "added/new.bin", RandomBytes(70000, 3));
       package->CommitUpdate();
       package->Close();
       return Entries{{"mimetype", "application/x-morlix-test"},
                      {"keep.txt", Repeated(1000)},
                      {"change.txt", "new text"},
                      {"added/new.bin", RandomBytes(70000, 3)}};
     },
     true},
    {"update in place",
     [](const std::string& inPath) {
       // Same shape as the update case but with BeginUpdateInPlace. A removal plus an addition
       // must still leave an archive that our reader and every tool accept.
       auto package = Create(inPath, "application/x-morlix-test");
       WriteEntry(package, "keep.txt", Repeated(1000));
       WriteEntry(package, "drop.txt", "drop me");
       package->CommitUpdate();
       package->Close();
       package = OpenForUpdate(inPath);
       package->BeginUpdateInPlace();
       package->GetEntry("drop.txt", true)->Remove();
       WriteEntry(package, "added.txt", Repeated(5000));
       package->CommitUpdate();
       package->Close();
       return Entries{{"mimetype", "application/x-morlix-test"},
                      {"keep.txt", Repeated(1000)},
                      {"added.txt", Repeated(5000)}};
     },
     true},
    {"save as",
     [](const std::string& inPath) {
       // Three files are involved. The first commit goes to inPath.first, BeginUpdateTo redirects
       // the next update to inPath.second, and SaveAs copies the result to inPath, which the test
       // then checks.
       const std::string first = inPath + ".first";
       auto package = Create(first);
       WriteEntry(package, "one.txt", "one");
       package->CommitUpdate();
       package->BeginUpdateTo(inPath + ".second", pkg::kPkgModeOut | pkg::kPkgModeTrunc);
       // two.txt is written after BeginUpdateTo, so it exists only in .second and in the final
       // copy. Both also carry one.txt from the source package.
       WriteEntry(package, "two.txt", Repeated(100));
       package->CommitUpdate();
       // The package now is the new file, and SaveAs copies it on.
       EXPECT_EQ(package->GetFileName(), inPath + ".second");
       package->SaveAs(inPath, pkg::kPkgModeOut | pkg::kPkgModeTrunc);
       EXPECT_EQ(package->GetFileName(), inPath);
       package->Close();
       // The file the update started from still holds only one.txt: the redirected update left it
       // alone.
       EXPECT_EQ(writetest::ReadBack(first), (Entries{{"one.txt", "one"}}));
       return Entries{{"one.txt", "one"}, {"two.txt", Repeated(100)}};
     },
     true},
    {"first update: entry written twice, one removed, mimetype last",
     [](const std::string& inPath) {
       // Within one first update, a.txt is written twice, b.txt is written then removed, and the
       // MIME type is set only at the end. The committed archive must keep just the second a.txt
       // text and no b.txt. The mimetype check in the test requires it first in the file even
       // though it was set last.
       auto package = Create(inPath);
       WriteEntry(package, "a.txt", Repeated(3000));
       WriteEntry(package, "b.txt", "gone");
       WriteEntry(package, "a.txt", "second text");
       package->GetEntry("b.txt", true)->Remove();
       package->SetMimeType("application/x-morlix-test");
       package->CommitUpdate();
       package->Close();
       return Entries{{"mimetype", "application/x-morlix-test"}, {"a.txt", "second text"}};
     },
     true},
    {"first update: directory created while a stream is open",
     [](const std::string& inPath) {
       auto package = Create(inPath);
       // The output stream to f.bin stays open while a directory is created between two
       // 100000-byte writes. f.bin must still hold all 200000 bytes in order, and d/ must be its
       // own entry.
       auto stream = package->GetEntry("f.bin", false)->OpenStream(pkg::kPkgModeOut, false);
       const std::string data = RandomBytes(200000, 4);
       stream->write(data.data(), 100000);
       package->GetDirectory("d", false)->Create();
       stream->write(data.data() + 100000, 100000);
       stream->Close();
       WriteEntry(package, "d/g.txt", "g");
       package->CommitUpdate();
       package->Close();
       return Entries{{"f.bin", RandomBytes(200000, 4)}, {"d/", ""}, {"d/g.txt", "g"}};
     },
     true},
    {"data descriptors (option 0)",
     [](const std::string& inPath) {
       boost::shared_ptr<pkg::BasePkgOptions> options(new pkg::BasePkgOptions());
       // Setting kOptionDataDescriptor to 1 is checked below through the raw bytes of the archive.
       options->SetOption(pkg::IPkgOptions::kOptionDataDescriptor, 1);
       auto package = Create(inPath, std::string(), options);
       WriteEntry(package, "described.txt", Repeated(20000));
       WriteEntry(package, "large.bin", RandomBytes(700000, 6));
       WriteEntry(package, "stored.txt", "plain", pkg::kPkgCompressionStored);
       package->CommitUpdate();
       package->Close();
       const auto bytes = pkgtest::ReadFileBytes(inPath);
       // Offset 6 of the first local header (described.txt's, since no mimetype precedes it) is
       // the general-purpose flag. Bit 3 (0x0008) means the CRC and sizes follow the data in a
       // descriptor.
       EXPECT_NE(pkg::zip::ZpByteReader::U16At(bytes.data(), bytes.size(), 6) & 0x0008, 0)
           << "bit 3 in the local header";
       return Entries{{"described.txt", Repeated(20000)},
                      {"large.bin", RandomBytes(700000, 6)},
                      {"stored.txt", "plain"}};
     },
     true},
};

// Writes every kRoundTrips row into its own caseN.zip in one scratch folder. Each archive is then
// checked with our reader, unzip -t, Python's zipfile through PythonTestZip (whose name list is
// read from names.txt afterwards) and bsdtar -tf. SCOPED_TRACE names the failing row.
TEST(ZipWrite, RoundTripsReadByUsAndOtherTools) {
  ScratchDir scratch("zipwrite-roundtrip");
  int index = 0;
  for (const RoundTrip& row : kRoundTrips) {
    SCOPED_TRACE(row.name);
    // index gives each row a distinct file name (case0.zip, case1.zip, ...), so side files such as
    // the save-as row's .first and .second never collide with another row's.
    const auto zip = scratch.Path() / ("case" + std::to_string(index++) + ".zip");
    // One log file serves every tool run; each failure message reads it right after its run,
    // before the next run reuses it.
    const auto log = scratch.Path() / "tool.log";
    const Entries expected = row.write(zip.string());

    if (row.oursReads) {
      EXPECT_EQ(writetest::ReadBack(zip.string()), expected);
    } else {
      // Rows flagged false must be rejected with kPkgErrNotPackage rather than read as an empty
      // package.
      EXPECT_EQ(CodeOf([&] { writetest::ReadBack(zip.string()); }), pkg::kPkgErrNotPackage);
    }
    if (!expected.empty()) {
      // unzip calls an archive without entries a warning (status 1); the others accept it.
      EXPECT_EQ(writetest::Run("unzip -t " + writetest::Quote(zip), log), 0) << writetest::ReadText(log);
    }
    const auto names = scratch.Path() / "names.txt";
    EXPECT_EQ(writetest::PythonTestZip(zip, names, log), 0) << writetest::ReadText(log);
    std::string expectedNames;
    // std::map iterates in key order, so expectedNames is already sorted. For the directories row
    // it is 'a/', 'a/b/', 'a/b/c.txt', 'a/d.txt', 'empty/', each followed by a newline.
    for (const auto& entry : expected) {
      expectedNames += entry.first + "\n";
    }
    std::vector<std::string> listed;
    {
      std::ifstream in(names);
      for (std::string line; std::getline(in, line);) {
        listed.push_back(line);
      }
    }
    // Sorting discards the archive's order but keeps duplicates, so a name present twice in the
    // central directory still fails the comparison.
    std::sort(listed.begin(), listed.end());
    std::string listedNames;
    for (const auto& name : listed) {
      listedNames += name + "\n";
    }
    EXPECT_EQ(listedNames, expectedNames);
    EXPECT_EQ(writetest::Run("bsdtar -tf " + writetest::Quote(zip), log), 0) << writetest::ReadText(log);
    // Only rows whose expected map holds a mimetype entry are checked against the packaging
    // convention.
    if (expected.count("mimetype") != 0) {
      // The stored "mimetype" file comes first: the package meets the convention.
      auto package = ZipPackageFactory::GetInstance()->OpenPackage(zip.string(), pkg::kPkgModeIn, nullptr,
                                                                   pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
      EXPECT_EQ(package->GetConformanceError(), 0);
      EXPECT_EQ(package->GetMimeType(), "application/x-morlix-test");
      const auto bytes = pkgtest::ReadFileBytes(zip);
      // A local header's fixed part is 30 bytes, so bytes 30 to 37 are the first entry's name and
      // 38 bytes are needed to compare the 8 characters 'mimetype'. Offset 8 is that header's
      // compression method, 0 for stored.
      ASSERT_GT(bytes.size(), 38u);
      EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 38), "mimetype");
      EXPECT_EQ(pkg::zip::ZpByteReader::U16At(bytes.data(), bytes.size(), 8), 0) << "stored";
    }
  }
}

// Commits a first version and snapshots its bytes. It then makes one change of each kind (remove,
// overwrite, add a file, add a directory, change the package comment) and cancels. The file, the
// property and every entry type must be back to the committed state.
TEST(ZipWrite, CancelledUpdateLeavesThePackageAsItWas) {
  ScratchDir scratch("zipwrite-cancel");
  const std::string path = (scratch.Path() / "p.zip").string();
  auto package = Create(path);
  WriteEntry(package, "a.txt", "alpha");
  WriteEntry(package, "b.txt", "beta");
  package->SetPackageProperty(pkg::PkgPropertyMgr::kKeyComment, "first");
  package->CommitUpdate();
  const auto before = pkgtest::ReadFileBytes(path);

  package->BeginUpdate();
  package->GetEntry("a.txt", true)->Remove();
  WriteEntry(package, "b.txt", "changed");
  WriteEntry(package, "c.txt", "new");
  package->GetDirectory("d", false)->Create();
  package->SetPackageProperty(pkg::PkgPropertyMgr::kKeyComment, "second");
  // The removal is visible inside the update, so the later kPkgEntryFile check shows that cancel
  // restores it.
  EXPECT_EQ(package->GetEntryType("a.txt"), pkg::kPkgEntryNone);
  package->CancelUpdate();

  // Byte equality shows the cancelled update never wrote into the committed file.
  EXPECT_EQ(pkgtest::ReadFileBytes(path), before);
  EXPECT_EQ(package->GetPackageProperty(pkg::PkgPropertyMgr::kKeyComment), "first");
  EXPECT_EQ(package->GetEntryType("a.txt"), pkg::kPkgEntryFile);
  EXPECT_EQ(package->GetEntryType("c.txt"), pkg::kPkgEntryNone);
  EXPECT_EQ(package->GetEntryType("d/"), pkg::kPkgEntryNone);
  // Nothing of the cancelled update is written by a later commit.
  package->BeginUpdate();
  package->CommitUpdate();
  package->Close();
  // An empty update committed after the cancel must reproduce exactly the first version, without
  // c.txt, d/ or the changed b.txt.
  EXPECT_EQ(writetest::ReadBack(path), (Entries{{"a.txt", "alpha"}, {"b.txt", "beta"}}));
}

// Data written in the still-open first update must be readable through the same package: its size,
// its content through an input stream, and the MIME type given to Create.
TEST(ZipWrite, WrittenDataReadBackInsideTheUpdate) {
  ScratchDir scratch("zipwrite-inside");
  auto package = Create((scratch.Path() / "p.zip").string(), "application/x-morlix-test");
  const std::string text = Repeated(50000);
  WriteEntry(package, "t.txt", text);
  auto file = package->GetEntry("t.txt", true);
  EXPECT_EQ(file->GetSize64(), text.size());
  auto stream = file->OpenStream(pkg::kPkgModeIn, false);
  EXPECT_EQ(pkgtest::ReadAll(*stream), text);
  EXPECT_EQ(package->GetMimeType(), "application/x-morlix-test");
  package->CommitUpdate();
  package->Close();
}

// Drives the writer through calls made in the wrong state; each call is wrapped in CodeOf and
// compared with the expected error code.
TEST(ZipWrite, ErrorCodesOfTheWriter) {
  ScratchDir scratch("zipwrite-errors");
  auto package = Create((scratch.Path() / "p.zip").string());
  // Create left an update open, so a second BeginUpdate is refused.
  EXPECT_EQ(CodeOf([&] { package->BeginUpdate(); }), pkg::kPkgErrUpdateInProgress);
  auto directory = package->GetDirectory("d", false);
  directory->Create();
  EXPECT_EQ(CodeOf([&] { directory->Create(); }), pkg::kPkgErrDirectoryExists);
  // The root directory counts as existing, so creating it gives the same code as creating d again.
  EXPECT_EQ(CodeOf([&] { package->GetRootDirectory()->Create(); }), pkg::kPkgErrDirectoryExists);
  auto first = package->GetEntry("one.txt", false)->OpenStream(pkg::kPkgModeOut, false);
  // One write stream at a time, and no commit while it is open.
  EXPECT_EQ(CodeOf([&] { package->GetEntry("two.txt", false)->OpenStream(pkg::kPkgModeOut, false); }),
            pkg::kPkgErrUnsupportedOperation);
  EXPECT_EQ(CodeOf([&] { package->CommitUpdate(); }), pkg::kPkgErrIllegalState);
  first->Close();
  package->CommitUpdate();
  // After the commit no update is open. Commit, cancel, opening an output stream and creating a
  // directory all report kPkgErrUpdateNotInProgress.
  EXPECT_EQ(CodeOf([&] { package->CommitUpdate(); }), pkg::kPkgErrUpdateNotInProgress);
  EXPECT_EQ(CodeOf([&] { package->CancelUpdate(); }), pkg::kPkgErrUpdateNotInProgress);
  EXPECT_EQ(CodeOf([&] { package->GetEntry("x.txt", false)->OpenStream(pkg::kPkgModeOut, false); }),
            pkg::kPkgErrUpdateNotInProgress);
  EXPECT_EQ(CodeOf([&] { package->GetDirectory("e", false)->Create(); }), pkg::kPkgErrUpdateNotInProgress);
  // A BeginUpdateTo target opened with only kPkgModeIn is refused with kPkgErrUpdateNeedsWrite.
  EXPECT_EQ(CodeOf([&] { package->BeginUpdateTo("other.zip", pkg::kPkgModeIn); }),
            pkg::kPkgErrUpdateNeedsWrite);
  package->Close();
}

// With kOptionMimetype set to kMimetypeRepair, the mimetype entry can neither be removed nor
// opened for writing while set to deflate: both give kPkgErrConformance. SetCompression itself is
// accepted, and once the entry is set back to stored the update commits normally.
TEST(ZipWrite, RepairOptionGuardsTheMimetypeConvention) {
  ScratchDir scratch("zipwrite-conformance");
  boost::shared_ptr<pkg::BasePkgOptions> options(new pkg::BasePkgOptions());
  options->SetOption(pkg::IPkgOptions::kOptionMimetype, pkg::IPkgOptions::kMimetypeRepair);
  auto package = Create((scratch.Path() / "p.zip").string(), "application/x-morlix-test", options);
  auto mimetype = package->GetEntry("mimetype", true);
  EXPECT_EQ(CodeOf([&] { mimetype->Remove(); }), pkg::kPkgErrConformance);
  mimetype->SetCompression(pkg::kPkgCompressionDeflate);
  EXPECT_EQ(CodeOf([&] { mimetype->OpenStream(pkg::kPkgModeOut, false); }), pkg::kPkgErrConformance);
  mimetype->SetCompression(pkg::kPkgCompressionStored);
  WriteEntry(package, "other.txt", "fine");
  package->CommitUpdate();
  package->Close();
}

// The first update of a new package writes its entries straight into the package file, with no
// staging file; a cancel leaves the file empty, as it was; later updates stage, so that the
// package stays intact until their commit.
TEST(ZipWrite, FirstUpdateWritesIntoThePackageFile) {
  // An in-memory file system lets the test count files. During the first update only mem.zip
  // exists, and it already holds more than one 30-byte local header after one write.
  pkg::MemPkgFileSystem fileSystem;
  auto* factory = ZipPackageFactory::GetInstance();
  auto package =
      factory->CreatePackage("mem.zip", "", true, &fileSystem, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  WriteEntry(package, "a.txt", Repeated(10000));
  EXPECT_EQ(fileSystem.GetFileCount(), 1u) << "no staging file";
  EXPECT_GT(fileSystem.GetFile("mem.zip").size(), 30u);
  package->CancelUpdate();
  // Cancelling the first update leaves mem.zip at zero bytes and forgets a.txt.
  EXPECT_EQ(fileSystem.GetFile("mem.zip").size(), 0u);
  EXPECT_EQ(package->GetEntryType("a.txt"), pkg::kPkgEntryNone);

  package->BeginUpdate();
  WriteEntry(package, "b.txt", Repeated(20000));
  package->CommitUpdate();
  // committed snapshots the bytes after b.txt's commit. The next update must stage into a second
  // file and leave these bytes unchanged, both while it runs and after its cancel.
  const auto committed = fileSystem.GetFile("mem.zip");
  package->BeginUpdate();
  WriteEntry(package, "c.txt", "staged");
  EXPECT_EQ(fileSystem.GetFileCount(), 2u) << "a staging file";
  EXPECT_EQ(fileSystem.GetFile("mem.zip"), committed);
  package->CancelUpdate();
  EXPECT_EQ(fileSystem.GetFile("mem.zip"), committed);
  package->Close();
  // After Close only mem.zip remains.
  EXPECT_EQ(fileSystem.GetFileCount(), 1u);
  auto reopened = factory->OpenPackage("mem.zip", pkg::kPkgModeIn, &fileSystem, pkg::PkgOptionsPtr(),
                                       pkg::XMLParserPtr());
  // Reopening read-only shows the committed b.txt and no trace of the cancelled c.txt.
  EXPECT_EQ(pkgtest::ReadAll(*reopened->GetEntry("b.txt", true)->OpenStream(pkg::kPkgModeIn, false)),
            Repeated(20000));
  EXPECT_EQ(reopened->GetEntryType("c.txt"), pkg::kPkgEntryNone);
}

// Names the iteration yields, in order.
std::vector<std::string> Iterated(const PackagePtr& inPackage, const pkg::PkgDirectoryPtr& inDirectory) {
  // A null directory lists every entry of the package, and a directory lists only its direct
  // children, as the expectations in the next test show.
  std::vector<std::string> names;
  for (const pkg::PkgEntryPtr& entry : inPackage->GetEntries(inDirectory, "")) {
    names.push_back(entry->GetName());
  }
  return names;
}

// GetEntries during an update merges stored and created entries. A rewritten stored entry
// (old.txt) keeps its stored position, a created-then-removed entry vanishes, and after cancel
// only the committed entries remain.
TEST(ZipWrite, IterationYieldsEntriesCreatedInTheUpdate) {
  ScratchDir scratch("zipwrite-iterate");
  const std::string path = (scratch.Path() / "p.zip").string();
  auto package = Create(path);
  WriteEntry(package, "old.txt", "old");
  WriteEntry(package, "sub/old.txt", "old");
  package->CommitUpdate();

  package->BeginUpdate();
  WriteEntry(package, "new.txt", "new");
  WriteEntry(package, "old.txt", "rewritten");
  package->GetDirectory("made", false)->Create();
  WriteEntry(package, "sub/new.txt", "new");
  WriteEntry(package, "gone.txt", "gone");
  package->GetEntry("gone.txt", true)->Remove();
  using Names = std::vector<std::string>;
  // Stored entries first, then the created ones in creation order; removed ones are skipped.
  EXPECT_EQ(Iterated(package, pkg::PkgDirectoryPtr()),
            (Names{"old.txt", "sub/old.txt", "new.txt", "made/", "sub/new.txt"}));
  // From the root only direct children appear: 'sub/' stands for the stored sub/old.txt and the
  // new sub/new.txt, and 'made/' is listed once as a created directory.
  EXPECT_EQ(Iterated(package, package->GetRootDirectory()), (Names{"old.txt", "sub/", "new.txt", "made/"}));
  EXPECT_EQ(Iterated(package, package->GetDirectory("sub", true)), (Names{"sub/old.txt", "sub/new.txt"}));
  package->CancelUpdate();
  EXPECT_EQ(Iterated(package, pkg::PkgDirectoryPtr()), (Names{"old.txt", "sub/old.txt"}));
  package->Close();
}

// Record properties set by the client (keys 0 and 1: the date and time, their stored bytes in
// hexadecimal; key 2: type and creator) go into the headers of new and kept entries, in every
// kind of update.
TEST(ZipWrite, ClientRecordPropertiesGoIntoTheHeaders) {
  // Each row stamps t.txt's date, time and type-creator properties in a different kind of update.
  // The test then reopens the archive and checks the properties and the content, and checks that
  // Python's zipfile and unzip read the same date.
  ScratchDir scratch("zipwrite-dates");
  // 2017-01-01 12:01:02: date 0x4A21, time 0x6021, each stored low byte first.
  const std::string date = "214A";
  const std::string time = "2160";
  const std::string typeCreator = "544558544D4F5258";  // "TEXT", "MORX"
  // For new entries the stamp must come before WriteEntry. After an entry is written, SetProperty
  // fails with kPkgErrUnsupportedOperation, as the end of the test checks.
  auto stamp = [&](const PackagePtr& inPackage, const std::string& inName) {
    auto file = inPackage->GetEntry(inName, false);
    file->SetProperty(pkg::PkgPropertyMgr::kKeyDate, date);
    file->SetProperty(pkg::PkgPropertyMgr::kKeyTime, time);
    file->SetProperty(pkg::PkgPropertyMgr::kKeyTypeCreator, typeCreator);
  };
  struct Row {
    const char* name;
    std::function<void(const std::string&)> write;  // stamps "t.txt" and commits
  };
  const Row rows[] = {
      {"new entry, first update",
       [&](const std::string& inPath) {
         auto package = Create(inPath);
         stamp(package, "t.txt");
         WriteEntry(package, "t.txt", Repeated(5000));
         package->CommitUpdate();
       }},
      {"new entry, later update",
       [&](const std::string& inPath) {
         auto package = Create(inPath);
         WriteEntry(package, "other.txt", "other");
         package->CommitUpdate();
         package->BeginUpdate();
         stamp(package, "t.txt");
         WriteEntry(package, "t.txt", Repeated(5000));
         package->CommitUpdate();
       }},
      {"kept entry, update",
       [&](const std::string& inPath) {
         auto package = Create(inPath);
         WriteEntry(package, "t.txt", Repeated(5000));
         package->CommitUpdate();
         package->BeginUpdate();
         // The kept entry is stamped without being rewritten, so the new values must reach the
         // headers of the copied entry.
         stamp(package, "t.txt");
         package->CommitUpdate();
       }},
      {"kept entry, update in place",
       [&](const std::string& inPath) {
         auto package = Create(inPath);
         WriteEntry(package, "t.txt", Repeated(5000));
         package->CommitUpdate();
         package->BeginUpdateInPlace();
         stamp(package, "t.txt");
         WriteEntry(package, "u.txt", "u");
         package->CommitUpdate();
       }},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto zip = scratch.Path() / ("d" + std::to_string(index++) + ".zip");
    const auto log = scratch.Path() / "tool.log";
    row.write(zip.string());
    auto package = ZipPackageFactory::GetInstance()->OpenPackage(zip.string(), pkg::kPkgModeIn, nullptr,
                                                                 pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
    auto file = package->GetEntry("t.txt", true);
    EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyDate), date);
    EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyTime), time);
    EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyTypeCreator), typeCreator);
    EXPECT_EQ(pkgtest::ReadAll(*file->OpenStream(pkg::kPkgModeIn, false)), Repeated(5000));
    package->Close();
    // The local header carries the same date (checked against the central one).
    EXPECT_EQ(writetest::PythonTestZip(zip, scratch.Path() / "names.txt", log), 0)
        << writetest::ReadText(log);
    // In zipinfo mode, -T prints times as yyyymmdd.hhmmss, so the searched text is the date and
    // time named by the comment on the date constants.
    EXPECT_EQ(writetest::Run("unzip -Z -T " + writetest::Quote(zip) + " t.txt", log), 0);
    EXPECT_NE(writetest::ReadText(log).find("20170101.120102"), std::string::npos)
        << writetest::ReadText(log);
  }
  // Once the entry is written in the update its headers are fixed: code 23.
  auto package = Create((scratch.Path() / "late.zip").string());
  WriteEntry(package, "t.txt", "t");
  EXPECT_EQ(
      CodeOf([&] { package->GetEntry("t.txt", true)->SetProperty(pkg::PkgPropertyMgr::kKeyDate, date); }),
      pkg::kPkgErrUnsupportedOperation);
  package->CommitUpdate();
  package->Close();
}

// An entry's record keys come from its central directory header until the client sets them; a
// cancel brings the header's value back, and after a commit the value is the one the new header
// holds (a text that is no DOS date leaves the header, and so the value, as it was).
TEST(ZipWrite, RecordPropertiesFollowTheHeaders) {
  ScratchDir scratch("zipwrite-records");
  auto package = Create((scratch.Path() / "r.zip").string());
  WriteEntry(package, "t.txt", "t");
  package->CommitUpdate();
  auto file = package->GetEntry("t.txt", true);
  const std::string written = file->GetProperty(pkg::PkgPropertyMgr::kKeyDate);
  ASSERT_EQ(written.size(), 4u);
  // Picks a value that differs from written: if the stored date happens to equal the first choice,
  // the second is used.
  const std::string other = written == "214A" ? "224A" : "214A";

  package->BeginUpdate();
  file->SetProperty(pkg::PkgPropertyMgr::kKeyDate, other);
  EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyDate), other);
  package->CancelUpdate();
  // Cancel brings back the value read from the central header, not the one set during the update.
  EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyDate), written);

  package->BeginUpdate();
  file->SetProperty(pkg::PkgPropertyMgr::kKeyDate, other);
  package->CommitUpdate();
  EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyDate), other);

  package->BeginUpdate();
  // 'no date' cannot be stored as a DOS date, so after the commit the previous value remains.
  file->SetProperty(pkg::PkgPropertyMgr::kKeyDate, "no date");
  package->CommitUpdate();
  EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyDate), other);
  // The type-creator key was never set on this entry and reads as empty.
  EXPECT_EQ(file->GetProperty(pkg::PkgPropertyMgr::kKeyTypeCreator), "");
  package->Close();
}

TEST(ZipWrite, InMemoryFileSystem) {
  pkg::MemPkgFileSystem fileSystem;
  auto* factory = ZipPackageFactory::GetInstance();
  // Passing false here means no update is open yet, unlike Create's true, so BeginUpdate is called
  // before writing. After commit and Close only mem.zip remains, and reopening reads back the MIME
  // type and the entry under x/.
  auto package = factory->CreatePackage("mem.zip", "text/plain", false, &fileSystem, pkg::PkgOptionsPtr(),
                                        pkg::XMLParserPtr());
  package->BeginUpdate();
  WriteEntry(package, "x/y.txt", Repeated(10000));
  package->CommitUpdate();
  package->Close();
  EXPECT_EQ(fileSystem.GetFileCount(), 1u) << "no temporary file is left behind";
  auto reopened = factory->OpenPackage("mem.zip", pkg::kPkgModeIn, &fileSystem, pkg::PkgOptionsPtr(),
                                       pkg::XMLParserPtr());
  EXPECT_EQ(reopened->GetMimeType(), "text/plain");
  auto stream = reopened->GetEntry("x/y.txt", true)->OpenStream(pkg::kPkgModeIn, false);
  EXPECT_EQ(pkgtest::ReadAll(*stream), Repeated(10000));
}

}  // namespace

namespace {

// name -> "host attributes" of every central header, as Python's zipfile reads them (external
// attributes in hexadecimal).
std::map<std::string, std::string> HostsAndAttributes(const std::filesystem::path& inZip,
                                                      const std::filesystem::path& inScratch) {
  // Writes a small Python script into the scratch folder and runs it with the interpreter named by
  // TZ_PYTHON. For each central header the script prints the name, create_system in decimal and
  // external_attr in lowercase hexadecimal without 0x.
  const auto listing = inScratch / "attributes.txt";
  const auto log = inScratch / "python.log";
  const std::string script =
      "import sys, zipfile\n"
      "with open(sys.argv[2], 'w') as out:\n"
      "    for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "        out.write('%s %d %x\\n' % (i.filename, i.create_system, i.external_attr))\n";
  std::ofstream(inScratch / "attributes.py") << script;
  EXPECT_EQ(writetest::Run(std::string(TZ_PYTHON) + " " + writetest::Quote(inScratch / "attributes.py") +
                               " " + writetest::Quote(inZip) + " " + writetest::Quote(listing),
                           log),
            0)
      << writetest::ReadText(log);
  std::map<std::string, std::string> rows;
  std::ifstream in(listing);
  // Each line is read as three whitespace-separated fields, so names are taken up to the first
  // space, which none of the test's names contain. A repeated name keeps its last line.
  for (std::string name, host, attributes; in >> name >> host >> attributes;) {
    rows[name] = host + " " + attributes;
  }
  return rows;
}

// Reads the Unix mode of every entry, folders included, through GetZipEntryUnixMode. Entries
// written without a mode read as 0, as the written map below expects.
std::map<std::string, uint32_t> ModesReadBack(const std::string& inZip) {
  auto package = ZipPackageFactory::GetInstance()->OpenPackage(inZip, pkg::kPkgModeIn, nullptr,
                                                               pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  std::map<std::string, uint32_t> modes;
  for (const pkg::PkgEntryPtr& entry : package->GetEntries(pkg::PkgDirectoryPtr(), "")) {
    modes[entry->GetName()] = pkg::zip::GetZipEntryUnixMode(*entry);
  }
  package->Close();
  return modes;
}

// Entries given a Unix mode are written as made on a Unix host (3) with the mode in the high
// half of the external attributes and the MS-DOS folder (0x10) and read-only (0x01) bits in the
// low half; others as before (host 0, a folder 0x10). Updates keep the modes of entries they
// copy, and a mode set on a kept entry reaches its header in a rewrite and in place alike.
TEST(ZipWrite, UnixModesGoIntoTheCentralHeaders) {
  ScratchDir scratch("zipwrite-modes");
  const std::string zip = (scratch.Path() / "modes.zip").string();
  {
    PackagePtr package = ZipPackageFactory::GetInstance()->CreatePackage(
        zip, "", true, nullptr, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
    WriteEntry(package, "bin/app", "#!/bin/sh\n");
    // 0100755 is a regular file with rwxr-xr-x. In the central header it appears as 0x81ED in the
    // high half, giving '3 81ed0000'.
    pkg::zip::SetZipEntryUnixMode(*package->GetEntry("bin/app", true), 0100755);
    WriteEntry(package, "notes", "plain\n");
    WriteEntry(package, "readonly", "r\n");
    // 0100444 has no write bit, so the low half also gets the read-only bit: 0x8124 in the high
    // half gives '3 81240001'.
    pkg::zip::SetZipEntryUnixMode(*package->GetEntry("readonly", true), 0100444);
    pkg::PkgDirectoryPtr folder = package->GetDirectory("d/", false);
    folder->Create();
    // 040700 is a directory mode (0x41C0), and the folder bit 0x10 joins it: '3 41c00010'.
    pkg::zip::SetZipEntryUnixMode(*folder, 040700);
    package->GetDirectory("plain/", false)->Create();
    WriteEntry(package, "l", "bin/app", pkg::kPkgCompressionStored);
    // 0120777 is the symbolic-link mode, stored as 0xA1FF; Unix unzip tools read the entry's
    // stored content 'bin/app' as the link target.
    pkg::zip::SetZipEntryUnixMode(*package->GetEntry("l", true), 0120777);
    // 0x10000 is one above the largest 16-bit value and is refused with kPkgErrBadArgument.
    EXPECT_EQ(CodeOf([&] { pkg::zip::SetZipEntryUnixMode(*package->GetEntry("l", true), 0x10000); }),
              pkg::kPkgErrBadArgument);
    package->CommitUpdate();
    package->Close();
  }
  // notes and plain/ got no mode and keep host 0, with attributes 0 for the file and the folder
  // bit 0x10 for the directory.
  EXPECT_EQ(HostsAndAttributes(zip, scratch.Path()), (std::map<std::string, std::string>{
                                                         {"bin/app", "3 81ed0000"},
                                                         {"notes", "0 0"},
                                                         {"readonly", "3 81240001"},
                                                         {"d/", "3 41c00010"},
                                                         {"plain/", "0 10"},
                                                         {"l", "3 a1ff0000"},
                                                     }));
  const std::map<std::string, uint32_t> written{{"bin/app", 0100755}, {"notes", 0},  {"readonly", 0100444},
                                                {"d/", 040700},       {"plain/", 0}, {"l", 0120777}};
  EXPECT_EQ(ModesReadBack(zip), written);

  struct Row {
    const char* name;
    void (pkg::IPackage::*begin)();
  };
  // Runs the same changes once with BeginUpdate and once with BeginUpdateInPlace through a
  // member-function pointer. The in-place pass starts from the archive the rewrite left, but sets
  // the same values, so expected is the same both times.
  for (const Row& row :
       {Row{"rewrite", &pkg::IPackage::BeginUpdate}, Row{"in place", &pkg::IPackage::BeginUpdateInPlace}}) {
    SCOPED_TRACE(row.name);
    PackagePtr package = ZipPackageFactory::GetInstance()->OpenPackage(
        zip, pkg::kPkgModeIn | pkg::kPkgModeOut, nullptr, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
    ((*package).*row.begin)();
    // A mode set on a kept entry whose data is not rewritten must still reach its header, and its
    // content must survive, as the ReadBack check on notes shows.
    pkg::zip::SetZipEntryUnixMode(*package->GetEntry("notes", true), 0100600);
    WriteEntry(package, "new", "n\n");
    pkg::zip::SetZipEntryUnixMode(*package->GetEntry("new", true), 0100640);
    package->CommitUpdate();
    package->Close();
    std::map<std::string, uint32_t> expected = written;
    expected["notes"] = 0100600;
    expected["new"] = 0100640;
    EXPECT_EQ(ModesReadBack(zip), expected);
    EXPECT_EQ(writetest::ReadBack(zip)["notes"], "plain\n");
  }
}

}  // namespace
