/*
 * Runs the tzpack tool on a folder holding a text file, a 300,000-byte binary file, an empty file
 * and an empty directory. It packs the folder three times: plainly, with --mimetype, and with
 * --store. Each result is checked with our reader, unzip and Python's zipfile. It then checks the
 * tool's exit codes: 2 when the output argument is missing and 1 when the input folder does not
 * exist.
 */
#include <gtest/gtest.h>

#include "WriteTestUtil.h"

namespace {

using pkgtest::ScratchDir;
namespace fs = std::filesystem;

void WriteFile(const fs::path& inPath, const std::string& inData) {
  fs::create_directories(inPath.parent_path());
  std::ofstream out(inPath, std::ios::binary);
  out << inData;
}

TEST(Tzpack, PacksAFolderThatOtherToolsAccept) {
  ScratchDir scratch("tzpack");
  const fs::path root = scratch.Path() / "in";
  std::string binary;
  // Values cycle through 0 to 250; since 7919 mod 251 is 138, no two neighbouring bytes are equal.
  for (uint32_t i = 0; i < 300000; ++i) {
    binary += static_cast<char>((i * 7919u) % 251u);
  }
  WriteFile(root / "readme.txt", "read me\n");
  WriteFile(root / "sub/deeper/data.bin", binary);
  WriteFile(root / "sub/empty.txt", "");
  // An empty directory, which must still appear in the package as its own entry.
  fs::create_directories(root / "hollow");
  const fs::path zip = scratch.Path() / "out.zip";
  const fs::path log = scratch.Path() / "tool.log";

  struct Row {
    const char* args;
    bool mimetype;
  };
  for (const Row& row :
       {Row{"", false}, Row{"--mimetype application/x-morlix ", true}, Row{"--store ", false}}) {
    SCOPED_TRACE(row.args);
    ASSERT_EQ(
        writetest::Run(
            std::string(TZPACK) + " " + row.args + writetest::Quote(root) + " " + writetest::Quote(zip), log),
        0)
        << writetest::ReadText(log);
    // Directories appear with a trailing slash and empty data, and intermediate ones such as sub/
    // are listed too.
    std::map<std::string, std::string> expected{
        {"hollow/", ""},     {"readme.txt", "read me\n"},     {"sub/", ""},
        {"sub/deeper/", ""}, {"sub/deeper/data.bin", binary}, {"sub/empty.txt", ""}};
    if (row.mimetype) {
      expected["mimetype"] = "application/x-morlix";
    }
    EXPECT_EQ(writetest::ReadBack(zip.string()), expected);
    EXPECT_EQ(writetest::Run("unzip -t " + writetest::Quote(zip), log), 0) << writetest::ReadText(log);
    EXPECT_EQ(writetest::PythonTestZip(zip, scratch.Path() / "names.txt", log), 0)
        << writetest::ReadText(log);
    if (row.mimetype) {
      const auto bytes = pkgtest::ReadFileBytes(zip);
      // A local header is 30 bytes before its name, so bytes 30 to 37 spell mimetype only if that
      // entry comes first in the file.
      EXPECT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 38), "mimetype");
    }
  }
  EXPECT_EQ(writetest::Run(std::string(TZPACK) + " " + writetest::Quote(root), log), 2);
  EXPECT_EQ(writetest::Run(std::string(TZPACK) + " " + writetest::Quote(root / "missing") + " " +
                               writetest::Quote(scratch.Path() / "x.zip"),
                           log),
            1);
}

}  // namespace
