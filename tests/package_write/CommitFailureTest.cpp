// A commit that fails while the package is rewritten (a full disk, a write error) leaves the
// package file as it was. The file system below fails on demand: after a budget of written
// bytes, or when asked to replace a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "PkgFSFileName.h"
#include "WriteTestUtil.h"
#include "pkg/PkgMemFileSystem.h"

namespace {

using pkg::PkgFSFileNamePtr;
using pkg::PkgFSFilePtr;
using pkgtest::ScratchDir;

// Wraps another file system; every file it opens counts the bytes written through it against
// one shared budget, and the write that exceeds the budget writes what fits and then fails as
// a full disk does (code 29).
class FailingFileSystem : public pkg::IPkgFileSystem {
 public:
  explicit FailingFileSystem(pkg::IPkgFileSystem& inInner) : m_inner(inInner) {}

  uint64_t budget = UINT64_MAX;
  bool failReplace = false;

  PkgFSFilePtr OpenFile(const PkgFSFileNamePtr& inName, int inMode) override {
    return Wrap(m_inner.OpenFile(Inner(inName), inMode));
  }
  PkgFSFilePtr CreateTempFile() override { return Wrap(m_inner.CreateTempFile()); }
  PkgFSFilePtr CreateFileBeside(const PkgFSFileNamePtr& inName) override {
    return Wrap(m_inner.CreateFileBeside(Inner(inName)));
  }
  void ReplaceFile(const PkgFSFileNamePtr& inReplacement, const PkgFSFileNamePtr& inTarget) override {
    if (failReplace) {
      throw pkg::PackageIOException(pkg::kPkgErrRuntime);
    }
    m_inner.ReplaceFile(Inner(inReplacement), Inner(inTarget));
  }
  void RemoveFile(const PkgFSFileNamePtr& inName) override { m_inner.RemoveFile(Inner(inName)); }
  PkgFSFileNamePtr MakeFileName(const std::string& inPath) override {
    return PkgFSFileNamePtr(new pkg::PkgFSFileName(this, inPath));
  }

 private:
  class File : public pkg::IPkgFSFile {
   public:
    File(FailingFileSystem& inOwner, PkgFSFilePtr inInner) : m_owner(inOwner), m_file(std::move(inInner)) {}
    int GetMode() const override { return m_file->GetMode(); }
    void Close() override { m_file->Close(); }
    std::size_t Read(void* outBuffer, std::size_t inCount) override {
      return m_file->Read(outBuffer, inCount);
    }
    void Write(const void* inBuffer, std::size_t inCount) override {
      const std::size_t fits = static_cast<std::size_t>(std::min<uint64_t>(inCount, m_owner.budget));
      m_owner.budget -= fits;
      m_file->Write(inBuffer, fits);
      if (fits < inCount) {
        throw pkg::PackageIOException(pkg::kPkgErrWriteFile);
      }
    }
    void Seek(int64_t inOffset, int inOrigin) override { m_file->Seek(inOffset, inOrigin); }
    int64_t Tell() override { return m_file->Tell(); }
    void Flush() override { m_file->Flush(); }
    void Truncate(int64_t inSize) override { m_file->Truncate(inSize); }
    int GetCapabilities() const override { return m_file->GetCapabilities(); }
    pkg::IPkgFileSystem* GetFileSystem() const override { return &m_owner; }
    PkgFSFileNamePtr GetFileName() const override {
      return m_owner.MakeFileName(m_file->GetFileName()->GetPath());
    }

   private:
    FailingFileSystem& m_owner;
    PkgFSFilePtr m_file;
  };

  PkgFSFileNamePtr Inner(const PkgFSFileNamePtr& inName) { return m_inner.MakeFileName(inName->GetPath()); }
  PkgFSFilePtr Wrap(PkgFSFilePtr inFile) { return PkgFSFilePtr(new File(*this, std::move(inFile))); }

  pkg::IPkgFileSystem& m_inner;
};

std::string Text(std::size_t inCount, char inSeed) {
  std::string text(inCount, '\0');
  for (std::size_t i = 0; i < inCount; ++i) {
    text[i] = static_cast<char>(inSeed + (i * 7 + i / 13) % 23);
  }
  return text;
}

// Makes the original package: three entries.
void MakeOriginal(pkg::IPkgFileSystem& inFileSystem, const std::string& inPath) {
  auto package = pkg::zip::ZipPackageFactory::GetInstance()->CreatePackage(
      inPath, "text/plain", true, &inFileSystem, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  writetest::WriteEntry(package, "a.txt", Text(30000, 'a'));
  writetest::WriteEntry(package, "b.bin", Text(20000, 'b'), pkg::kPkgCompressionStored);
  writetest::WriteEntry(package, "c/d.txt", Text(5000, 'd'));
  package->CommitUpdate();
  package->Close();
}

// name -> data of every file entry.
std::map<std::string, std::string> ReadBack(pkg::IPkgFileSystem& inFileSystem, const std::string& inPath) {
  auto package = pkg::zip::ZipPackageFactory::GetInstance()->OpenPackage(
      inPath, pkg::kPkgModeIn, &inFileSystem, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
  std::map<std::string, std::string> entries;
  for (const pkg::PkgEntryPtr& entry : package->GetEntries(pkg::PkgDirectoryPtr(), "")) {
    if (entry->GetType() == pkg::kPkgEntryFile) {
      auto stream = entry->AsFile()->OpenStream(pkg::kPkgModeIn, false);
      entries[entry->GetName()] = pkgtest::ReadAll(*stream);
    }
  }
  return entries;
}

// Rewrites the package (one entry removed, one added) with the file system failing after each
// budget in turn: every commit either succeeds with the new contents or fails and leaves the
// package file's bytes exactly as they were, with no file left beside it.
void RunBudgets(pkg::IPkgFileSystem& inInner, const std::string& inPath,
                const std::function<std::vector<uint8_t>()>& inReadPackage,
                const std::function<std::size_t()>& inCountFiles, bool inFailReplace) {
  std::size_t failures = 0;
  std::size_t successes = 0;
  for (uint64_t budget = 0; budget < 120000; budget += 2999) {
    SCOPED_TRACE(budget);
    MakeOriginal(inInner, inPath);
    const std::vector<uint8_t> before = inReadPackage();
    const std::size_t filesBefore = inCountFiles();
    FailingFileSystem failing(inInner);
    auto package = pkg::zip::ZipPackageFactory::GetInstance()->OpenPackage(
        inPath, pkg::kPkgModeIn | pkg::kPkgModeOut, &failing, pkg::PkgOptionsPtr(), pkg::XMLParserPtr());
    package->BeginUpdate();
    package->GetEntry("b.bin", true)->Remove();
    writetest::WriteEntry(package, "e.txt", Text(40000, 'e'), pkg::kPkgCompressionStored);
    failing.budget = budget;
    failing.failReplace = inFailReplace;
    bool committed = true;
    try {
      package->CommitUpdate();
    } catch (const pkg::PackageException&) {
      committed = false;
    }
    package.reset();
    EXPECT_EQ(inCountFiles(), filesBefore);
    if (committed) {
      ++successes;
      const auto entries = ReadBack(inInner, inPath);
      EXPECT_EQ(entries.count("b.bin"), 0u);
      EXPECT_EQ(entries.at("e.txt"), Text(40000, 'e'));
      EXPECT_EQ(entries.at("a.txt"), Text(30000, 'a'));
    } else {
      ++failures;
      EXPECT_TRUE(inReadPackage() == before) << "the package file changed";
    }
  }
  EXPECT_GT(failures, 0u);
  if (!inFailReplace) {
    EXPECT_GT(successes, 0u);
  }
}

TEST(CommitFailure, InMemoryPackageStaysIntact) {
  pkg::MemPkgFileSystem memory;
  for (const bool failReplace : {false, true}) {
    SCOPED_TRACE(failReplace);
    RunBudgets(
        memory, "pkg.zip", [&] { return memory.GetFile("pkg.zip"); }, [&] { return memory.GetFileCount(); },
        failReplace);
  }
}

TEST(CommitFailure, PackageFileOnDiskStaysIntact) {
  ScratchDir dir("commit_failure");
  const std::string path = (dir.Path() / "pkg.zip").string();
  for (const bool failReplace : {false, true}) {
    SCOPED_TRACE(failReplace);
    RunBudgets(
        *pkg::BasePkgFileSystem::GetInstance(), path, [&] { return pkgtest::ReadFileBytes(path); },
        [&] { return dir.CountFiles(); }, failReplace);
  }
}

}  // namespace
