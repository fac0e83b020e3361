// tzfetch --unzip end to end, as a separate process against the loopback nginx and the fault
// server: the package unpacked while it downloads must give the tree Info-ZIP unzip gives, every
// hostile or broken package the verdict tzunzip gives, every lying or failing server a failed
// run, and a failed run nothing of the package behind it (only whole entries in the destination).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "TzfetchProcess.h"

namespace {

namespace fs = std::filesystem;
using nettest::ScratchFolder;
using nettest::Slurp;
using Tree = std::map<std::string, std::string>;

tztest::TestServers& Servers() { return tztest::TestServers::Shared(); }

std::string Fixture(const std::string& inName) { return TZ_BINARY_DIR "/tests/package/fixtures/" + inName; }

// Every file and folder below inRoot: relative path -> contents ("<dir>" for a folder).
Tree TreeOf(const fs::path& inRoot) {
  Tree tree;
  if (!fs::exists(inRoot)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(inRoot)) {
    const std::string rel = fs::relative(entry.path(), inRoot).string();
    tree[rel] = entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
                : entry.is_directory() ? "<dir>"
                                       : Slurp(entry.path().string());
  }
  return tree;
}

Tree InfoZipTree(const std::string& inZip, const fs::path& inDestination) {
  const std::string command =
      "unzip -qq -o '" + inZip + "' -d '" + inDestination.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return TreeOf(inDestination);
}

struct Outcome {
  int exitCode = -1;
  std::string err;
  double seconds = 0;
};

// Runs tzfetch with inArgs (no proxy settings, TMPDIR inTmp), standard error captured.
Outcome Fetch(const std::vector<std::string>& inArgs, const std::string& inTmp,
              const std::string& inErrFile) {
  Outcome run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = nettest::StartTzfetch(inArgs, inTmp, inErrFile);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.err = Slurp(inErrFile);
  return run;
}

// A package of many entries spanning many ranges: random files of 0.3 to 1.5 MB (stored or
// deflated as zip chooses, or all stored with inStored), text files, small files and folders,
// made by Info-ZIP zip into the document root as inName. inScale multiplies the sizes.
std::string MakePackage(const std::string& inName, const fs::path& inWork, int inScale = 1,
                        bool inStored = false) {
  const fs::path source = inWork / ("src-" + inName);
  fs::remove_all(source);
  fs::create_directories(source / "bin");
  fs::create_directories(source / "doc/deep");
  std::mt19937 random(11);
  for (int i = 0; i < 6; ++i) {
    std::string data(static_cast<std::size_t>(inScale) * (300000 + 250000 * static_cast<std::size_t>(i)),
                     '\0');
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(source / "bin" / ("blob" + std::to_string(i) + ".bin"), std::ios::binary) << data;
    std::string text;
    while (text.size() < 400000) text += "line " + std::to_string(text.size()) + "\n";
    std::ofstream(source / "doc/deep" / ("text" + std::to_string(i) + ".txt"), std::ios::binary) << text;
    std::ofstream(source / ("small" + std::to_string(i) + ".txt"), std::ios::binary) << "small " << i << "\n";
  }
  const std::string zip = Servers().DocRoot() + "/" + inName;
  fs::remove(zip);
  // The text files first, then the random ones, then the small ones.
  const std::string command = "cd '" + source.string() + "' && zip -q -r " + (inStored ? "-0 '" : "'") + zip +
                              "' doc bin small*.txt >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return zip;
}

// Where the package's local headers start (their signature; the test packages' data hold none).
std::vector<uint64_t> LocalOffsets(const std::string& inZip) {
  std::vector<uint64_t> offsets;
  const std::string bytes = Slurp(inZip);
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
       at = bytes.find("PK\x03\x04", at + 4))
    offsets.push_back(at);
  return offsets;
}

class TzfetchUnzip : public ::testing::Test {
 protected:
  void SetUp() override {
    TZ_REQUIRE_TEST_SERVERS();
    fs::create_directories(Tmp());
    fs::create_directories(Out());
  }
  std::string Tmp() const { return m_scratch.File("tmp"); }
  std::string Out() const { return m_scratch.File("out"); }
  std::string Target() const { return Out() + "/package.zip"; }
  // The destination, three levels down, so that anything written beside or above it shows.
  fs::path Top() const { return m_scratch.File("dest"); }
  fs::path Dest() const { return Top() / "a" / "b" / "out"; }
  Outcome Run(const std::vector<std::string>& inArgs, const std::string& inUrl) {
    std::vector<std::string> args = inArgs;
    args.insert(args.end(), {"--unzip", Dest().string(), inUrl, Target()});
    return Fetch(args, Tmp(), m_scratch.File("stderr.txt"));
  }
  void Fresh() {
    fs::remove_all(Top());
    fs::create_directories(Top() / "a" / "b");
    fs::remove_all(Out());
    fs::create_directories(Out());
  }
  // Nothing beside or above the destination; no session folder.
  void ExpectNothingOutside() {
    for (const auto& item : TreeOf(Top()))
      EXPECT_TRUE(item.first == "a" || item.first == "a/b" || item.first.rfind("a/b/out", 0) == 0)
          << item.first;
    EXPECT_EQ(tztest::ListFolder(Tmp()), std::vector<std::string>{});
  }

  ScratchFolder m_scratch;
};

}  // namespace

// Packages that unpack: the tree equals Info-ZIP unzip's, whatever the server and the ranges, and
// the run leaves the package as OUT and nothing else.
TEST_F(TzfetchUnzip, TreesLikeInfoZipOverEveryKindOfServer) {
  const std::string large = MakePackage("overlap-large.zip", m_scratch.Path());
  const std::string ca = Servers().CaFile();
  for (const char* fixture :
       {"plain.zip", "zip64_entries.zip", "tool_infozip_deflate.zip", "tool_bsdtar.zip"})
    fs::copy_file(Fixture(fixture), Servers().DocRoot() + "/overlap-" + fixture,
                  fs::copy_options::overwrite_existing);
  struct Row {
    std::string why;
    std::string package;  // in the document root
    std::string url;
    std::vector<std::string> args;
  };
  std::vector<Row> rows = {
      {"http, small parts", large, Servers().NginxHttp("/overlap-large.zip"), {"--part-size", "300000"}},
      {"https, one thread",
       large,
       Servers().NginxHttps("/overlap-large.zip"),
       {"--threads", "1", "--part-size", "1000000"}},
      {"one part", large, Servers().NginxHttp("/overlap-large.zip"), {"--part-size", "100000000"}},
      {"no byte ranges",
       large,
       Servers().NginxHttps("/noranges/overlap-large.zip"),
       {"--part-size", "300000"}},
      {"HEAD refused",
       large,
       Servers().FaultHttp("/headstatus/403/overlap-large.zip"),
       {"--part-size", "500000"}},
  };
  for (const char* fixture :
       {"plain.zip", "zip64_entries.zip", "tool_infozip_deflate.zip", "tool_bsdtar.zip"})
    rows.push_back({fixture,
                    Servers().DocRoot() + "/overlap-" + fixture,
                    Servers().NginxHttp(std::string("/overlap-") + fixture),
                    {"--part-size", "1000"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Fresh();
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"--cacert", ca});
    const Outcome run = Run(args, row.url);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(TreeOf(Dest()) ==
                InfoZipTree(row.package, m_scratch.File("ref-" + std::to_string(&row - &rows[0]))));
    EXPECT_EQ(tztest::Sha256OfFile(Target()), tztest::Sha256OfFile(row.package));
    EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{"package.zip"});
    ExpectNothingOutside();
  }
}

// Hostile and broken packages get tzunzip's verdict, and lying servers never a success: exit 1,
// one line saying which step failed, no package and no working file left, nothing outside the
// destination, and only whole, right entries inside it.
TEST_F(TzfetchUnzip, HostilePackagesAndLyingServersFail) {
  const std::string large = MakePackage("overlap-lying.zip", m_scratch.Path());
  struct Row {
    std::string why;
    std::string fixture;  // served as overlap-<fixture>; empty: the large package
    std::string path;     // on the server, with %s for the served name
    const char* says;
    bool nothingInside;                 // refused before any entry was written
    const char* failedEntry = nullptr;  // must not be in the destination
  } rows[] = {
      {"name climbing out", "traversal_dotdot.zip", "/%s", "unzip failed: ", true},
      {"absolute name", "traversal_absolute.zip", "/%s", "unzip failed: ", true},
      {"link leaving the destination", "link_absolute.zip", "/%s", "unzip failed: ", true},
      {"count lower than the end record's", "count_lower.zip", "/%s", "unzip failed: ", true},
      {"overlapping entries", "overlap_quoted.zip", "/%s", "unzip failed: ", true},
      {"encrypted entry", "encrypted_then_plain.zip", "/%s", "unzip failed: ", true},
      {"wrong CRC-32", "wrong_crc.zip", "/%s", "unzip failed: entry \"bad.txt\": CRC-32 differs", false,
       "bad.txt"},
      {"not a zip", "not_a_zip.bin", "/%s", "unzip failed: ", true},
      {"missing", "", "/none-%s", "download failed: HTTP status 404", true},
      {"HEAD lies about the size", "", "/f/headsize/100/%s", "download failed: size mismatch", true},
      {"ranges answered with other ranges", "", "/f/badrange/any/1000/%s", "download failed: ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    Fresh();
    std::string name = "overlap-lying.zip";
    std::string package = large;
    if (!row.fixture.empty()) {
      name = "overlap-" + row.fixture;
      package = Servers().DocRoot() + "/" + name;
      fs::copy_file(Fixture(row.fixture), package, fs::copy_options::overwrite_existing);
    }
    std::string path = row.path;
    path.replace(path.find("%s"), 2, name);
    const std::string url =
        path.rfind("/f/", 0) == 0 ? Servers().FaultHttp(path.substr(2)) : Servers().NginxHttp(path);
    const Outcome run = Run({"--part-size", "300000"}, url);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(std::string("tzfetch: ") + row.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{});
    ExpectNothingOutside();
    const Tree written = TreeOf(Dest());
    if (row.nothingInside) {
      EXPECT_EQ(written, Tree{});
    } else {
      // Info-ZIP writes the failed entry too (and exits 2): every other file is whole.
      const std::string ref = m_scratch.File("ref-" + name);
      EXPECT_NE(std::system(("unzip -qq -o '" + package + "' -d '" + ref + "' >/dev/null 2>&1").c_str()), 0);
      const Tree reference = TreeOf(ref);
      EXPECT_EQ(written.count(row.failedEntry), 0u);
      for (const auto& item : written)
        EXPECT_TRUE(reference.count(item.first) && reference.at(item.first) == item.second) << item.first;
    }
  }
}

// What only unpacking while downloading can get wrong. The ranges go one at a time (one
// thread), the end of the package first, then from its start.
//   - The last range fails after most entries were written: the run fails as a download, the
//     entries written are whole, the package and its working file are gone.
//   - A CRC-32 failure in the first entry while most of a package served at 4 MB/s per
//     connection is still to come: the download stops at once (the run ends within 2 s of the
//     failure, long before the download could have ended).
TEST_F(TzfetchUnzip, FailuresWhileTheOtherSideIsStillRunning) {
  {
    SCOPED_TRACE("the last range fails");
    Fresh();
    const std::string package = MakePackage("overlap-last.zip", m_scratch.Path());
    const uint64_t size = fs::file_size(package);
    const uint64_t part = 300000;
    const uint64_t parts = (size + part - 1) / part;
    // The two parts at the end first, then parts 0, 1, ...: the last to come is the third from
    // the end.
    const std::string url =
        Servers().FaultHttp("/badrange/" + std::to_string((parts - 3) * part) + "/1000/overlap-last.zip");
    const Outcome run = Run({"--threads", "1", "--part-size", std::to_string(part)}, url);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("tzfetch: download failed: "), std::string::npos) << run.err;
    EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{});
    ExpectNothingOutside();
    const Tree reference = InfoZipTree(package, m_scratch.File("ref-last"));
    std::size_t files = 0, written = 0;
    for (const auto& item : reference) files += item.second != "<dir>";
    for (const auto& item : TreeOf(Dest())) {
      EXPECT_TRUE(reference.count(item.first) && reference.at(item.first) == item.second) << item.first;
      written += item.second != "<dir>";
    }
    EXPECT_GE(written, files / 2);
    EXPECT_LT(written, files);
  }
  {
    SCOPED_TRACE("CRC-32 failure in the first entry");
    Fresh();
    // About 40 MB stored, served at 4 MB/s per connection over four: ten seconds' download.
    const std::string package = MakePackage("overlap-crc.zip", m_scratch.Path(), 8, true);
    std::string bytes = Slurp(package);
    const std::vector<uint64_t> starts = LocalOffsets(package);
    std::size_t first = 0;
    while (first + 1 < starts.size() && starts[first + 1] - starts[first] < 100000) ++first;
    ASSERT_LT(first + 1, starts.size());
    ASSERT_LT(starts[first + 1], 5000000u);
    bytes[static_cast<std::size_t>(starts[first] + (starts[first + 1] - starts[first]) / 2)] ^= 0x20;
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
    const Outcome run =
        Run({"--threads", "4", "--part-size", "2000000"}, Servers().NginxHttp("/slow/overlap-crc.zip"));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("CRC-32 differs"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tzfetch: unzip failed: "), std::string::npos) << run.err;
    // The entry's bytes come with the first four parts, the tail's and the first three, at once,
    // in about half a second; the whole download would take ten.
    EXPECT_LT(run.seconds, 3.5) << run.err;
    EXPECT_EQ(tztest::ListFolder(Out()), std::vector<std::string>{});
    ExpectNothingOutside();
  }
}
