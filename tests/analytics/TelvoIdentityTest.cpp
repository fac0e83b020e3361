// The analytics identity and ping format: the Telvo folder, the user id file and its rewrite
// rules, the session text, the ping URL and the encoding for the transfer.
#include <gtest/gtest.h>
#include <regex.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "TelvoTestSupport.h"
#include "analytics/BKInstallerAnalytics.h"

namespace {

using namespace telvotest;

// Compiles the pattern as a POSIX extended regex without capture groups and returns false if it
// fails to compile. A match is a whole-string match only because the patterns used here are
// anchored with ^ and $.
bool Matches(const std::string& inText, const std::string& inPattern) {
  regex_t re;
  if (regcomp(&re, inPattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool match = regexec(&re, inText.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return match;
}

// 4 + 14 + 2 + 2 = 22 characters, the same length that IdFileCases treats as a usable stored id.
// TestUserId also fits it: "User", 8 plus 6 digits, "rn" and 2 digits.
const char kIdPattern[] = "^User[0-9]{14}rn[0-9]{2}$";

class TelvoIdentityTest : public ::testing::Test {
 protected:
  // The environment is process-wide. Later tests set the host and port, so both hooks clear them
  // and each test starts with the default service address.
  void SetUp() override {
    unsetenv("TZ_TELVO_HOST");
    unsetenv("TZ_TELVO_PORT");
  }
  void TearDown() override {
    unsetenv("TZ_TELVO_HOST");
    unsetenv("TZ_TELVO_PORT");
  }
  // Each TEST_F builds a new scratch folder and points the logger at its log.txt. That is why
  // FolderIsMadeUnderLocalAppData can assert that the Telvo folder is absent at the start.
  TelvoScratch m_scratch;
};

TEST_F(TelvoIdentityTest, FolderIsMadeUnderLocalAppData) {
  ASSERT_FALSE(fs::exists(m_scratch.TelvoFolder()));
  EXPECT_EQ(m_scratch.TelvoFolder().string(), GetTelvoFolder().ToUTF8());
  EXPECT_TRUE(fs::is_directory(m_scratch.TelvoFolder()));
  // A second call finds it.
  EXPECT_EQ(m_scratch.TelvoFolder().string(), GetTelvoFolder().ToUTF8());
}

TEST_F(TelvoIdentityTest, FirstRunCreatesTheIdFileAndLaterCallsReadItBack) {
  const std::string id = GetTelvoUserId().ToUTF8();
  EXPECT_TRUE(Matches(id, kIdPattern)) << id;
  // The file holds the id and nothing else.
  EXPECT_EQ(id, ReadFile(m_scratch.IdFile()));
  EXPECT_EQ(id, GetTelvoUserId().ToUTF8());
  EXPECT_EQ(id, GetTelvoUserId().ToUTF8());
}

// The rows are run in sequence against the same file. WriteFile truncates it each time, so no row
// inherits content from the previous one.
TEST_F(TelvoIdentityTest, IdFileCases) {
  struct Row {
    const char* m_what;
    std::string m_content;
    bool m_kept;  // the first 22 bytes are used as they are and the file is not touched
  };
  const std::string id = TestUserId(7);
  const Row rows[] = {
      {"exactly an id", id, true},
      {"an id and 8 more bytes (30 in all)", id + "-extra!\n", true},
      {"an id of another form, still 22 letters and digits", "ABCDEFGHIJKLMNOPQRSTUV", true},
      {"empty", "", false},
      {"one byte short", id.substr(0, 21), false},
      {"22 bytes with a space", "User2026 101010101rn11", false},
      {"22 bytes with a line end", id.substr(0, 21) + "\n", false},
      {"22 NUL bytes", std::string(22, '\0'), false},
      {"22 bytes of broken UTF-8 and more", std::string(22, '\xff') + "tail", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.m_what);
    fs::create_directories(m_scratch.TelvoFolder());
    WriteFile(m_scratch.IdFile(), row.m_content);
    const std::string result = GetTelvoUserId().ToUTF8();
    if (row.m_kept) {
      EXPECT_EQ(row.m_content.substr(0, 22), result);
      EXPECT_EQ(row.m_content, ReadFile(m_scratch.IdFile()));
    } else {
      // Rejected contents get a freshly generated id rather than an error.
      EXPECT_TRUE(Matches(result, kIdPattern)) << result;
      // The new id is written over the start of the file; bytes after the 22nd stay.
      const std::string after = ReadFile(m_scratch.IdFile());
      EXPECT_EQ(result, after.substr(0, 22));
      // Trailing bytes exist only when the old content was longer than 22. For example, the row of
      // 22 0xFF bytes plus "tail" must leave "tail" from byte 22 on, after the new id.
      if (row.m_content.size() > 22) {
        EXPECT_EQ(row.m_content.substr(22), after.substr(22));
      }
      // The rewritten id must also be accepted on the next read, not regenerated again.
      EXPECT_EQ(result, GetTelvoUserId().ToUTF8()) << "read back";
    }
  }
}

// The expected order shows that each failed id lookup logs the folder assertion and then the
// missing-folder assertion. GetTelvoFolder logs one line, GetTelvoUserId logs two, and
// BuildTelvoPingUrl, through the id, logs two more, for five in all.
TEST_F(TelvoIdentityTest, FolderThatCannotBeMadeGivesTheAssertionAndNoId) {
  // A file where the "Tarsel" folder belongs: nobody, root included, can make the folder.
  WriteFile(m_scratch.Data() / "Tarsel", "in the way");
  EXPECT_EQ(TZString(), GetTelvoFolder());
  EXPECT_EQ(TZString(), GetTelvoUserId());
  EXPECT_EQ(TZString(), BuildTelvoPingUrl(TZString(u"Launch"), TZString(u"x"), 0));
  const auto messages = m_scratch.LogMessages();
  const std::string dirLine =
      "Assert failed: Telvo Dir could not be created at "
      "..\\..\\..\\source\\application\\installer\\BKInstallerAnalytics:68";
  const std::string missingLine =
      "Assert failed: Telvo Directory not present at "
      "..\\..\\..\\source\\application\\installer\\BKInstallerAnalytics:138";
  // The count is asserted before indexing, so a short log fails the test instead of reading past
  // the vector.
  ASSERT_EQ(5u, messages.size());
  EXPECT_EQ(dirLine, messages[0]);
  EXPECT_EQ(dirLine, messages[1]);
  EXPECT_EQ(missingLine, messages[2]);
  EXPECT_EQ(dirLine, messages[3]);
  EXPECT_EQ(missingLine, messages[4]);
}

TEST_F(TelvoIdentityTest, IdFileThatCannotBeReadOrWrittenGivesTheAssertionsAndNoId) {
  // A folder named "userid.txt": it exists, but no stream opens on it.
  fs::create_directories(m_scratch.IdFile());
  EXPECT_EQ(TZString(), GetTelvoUserId());
  const auto messages = m_scratch.LogMessages();
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(
      "Assert failed: stream creation failed at "
      "..\\..\\..\\source\\application\\installer\\BKInstallerAnalytics:84",
      messages[0]);
  EXPECT_EQ("Assert failed at ..\\..\\..\\source\\application\\installer\\BKInstallerAnalytics:183",
            messages[1]);
  // The failed lookup leaves the directory in place; it neither removes nor replaces it.
  EXPECT_TRUE(fs::is_directory(m_scratch.IdFile()));
}

// The session text is 14 digits followed by "rn".
TEST_F(TelvoIdentityTest, SessionTextIsMadeOnceAndKept) {
  const std::string first = GetTelvoSessionText().ToUTF8();
  EXPECT_TRUE(Matches(first, "^[0-9]{14}rn$")) << first;
  // Its date is today's (local time), within a minute of now.
  std::tm now{};
  const std::time_t seconds = std::time(nullptr);
  localtime_r(&seconds, &now);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &now);
  std::tm earlier{};
  const std::time_t minuteAgo = seconds - 60;
  localtime_r(&minuteAgo, &earlier);
  char dayBefore[16];
  std::strftime(dayBefore, sizeof dayBefore, "%Y%m%d", &earlier);
  // Accepting the date of a minute ago covers a session text made just before midnight and checked
  // just after it.
  EXPECT_TRUE(first.rfind(day, 0) == 0 || first.rfind(dayBefore, 0) == 0) << first;
  // Waiting more than a second means a value rebuilt from the current time would differ, so
  // equality proves the text was kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(first, GetTelvoSessionText().ToUTF8());
}

TEST_F(TelvoIdentityTest, ServiceAddressFromTheEnvironment) {
  struct Row {
    const char* m_host;  // null: unset
    const char* m_port;
    const char* m_address;
  };
  // An empty host falls back to the default host. Ports 0 and 65536, a port with non-digits, and
  // an empty port all drop the port, while 8080 and 81 are appended after a colon.
  const Row rows[] = {
      {nullptr, nullptr, "http://telvo.tarsel.example"},
      {"127.0.0.1", nullptr, "http://127.0.0.1"},
      {"127.0.0.1", "8080", "http://127.0.0.1:8080"},
      {"", "81", "http://telvo.tarsel.example:81"},
      {"localhost", "0", "http://localhost"},
      {"localhost", "65536", "http://localhost"},
      {"localhost", "80x", "http://localhost"},
      {"localhost", "", "http://localhost"},
  };
  for (const Row& row : rows) {
    if (row.m_host)
      setenv("TZ_TELVO_HOST", row.m_host, 1);
    else
      unsetenv("TZ_TELVO_HOST");
    if (row.m_port)
      setenv("TZ_TELVO_PORT", row.m_port, 1);
    else
      unsetenv("TZ_TELVO_PORT");
    EXPECT_EQ(row.m_address, GetTelvoServiceAddress().ToUTF8())
        << (row.m_host ? row.m_host : "(unset)") << " " << (row.m_port ? row.m_port : "(unset)");
  }
}

// Keys come in the order uid, app, name, value, group, version. Values go in unescaped (space, &,
// # and a literal %20 stay raw), and a negative sequence prints as -1. The group is the session,
// the sequence and a seconds timestamp, joined by underscores.
TEST_F(TelvoIdentityTest, PingUrlHasItsKeysInOrderAndValuesAsTheyAre) {
  setenv("TZ_TELVO_HOST", "127.0.0.1", 1);
  setenv("TZ_TELVO_PORT", "8123", 1);
  fs::create_directories(m_scratch.TelvoFolder());
  const std::string id = TestUserId(3);
  WriteFile(m_scratch.IdFile(), id);
  const std::string session = GetTelvoSessionText().ToUTF8();

  struct Row {
    std::u16string m_name, m_value;
    int m_sequence;
    std::string m_nameText, m_valueText;
  };
  const Row rows[] = {
      {u"Launch", u"Linux_6.1.0_64-bit", 0, "Launch", "Linux_6.1.0_64-bit"},
      {u"Launch", u"Win7_6.1.7601_64-bit", 2, "Launch", "Win7_6.1.7601_64-bit"},
      {u"InstallBegin", u"", 17, "InstallBegin", ""},
      {u"InstallExit", u"a b&c=d#e%20", 2147483647, "InstallExit", "a b&c=d#e%20"},
      {u"Test", u"caf\u00e9", -1, "Test", "caf\xc3\xa9"},
  };
  for (const Row& row : rows) {
    // Reading the clock before and after the build brackets the embedded timestamp, even when the
    // call crosses a second boundary.
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    const std::string url =
        BuildTelvoPingUrl(TZString(row.m_name), TZString(row.m_value), row.m_sequence).ToUTF8();
    const uint64_t after = static_cast<uint64_t>(std::time(nullptr));
    const std::string head =
        "http://127.0.0.1:8123/telvo/ping?uid=" + id + "&app=MorlixInstallerTelvo&name=" + row.m_nameText +
        "&value=" + row.m_valueText + "&group=" + session + "_" + std::to_string(row.m_sequence) + "_";
    ASSERT_EQ(head, url.substr(0, head.size())) << url;
    const std::string tail = url.substr(head.size());
    const size_t amp = tail.find("&version=1.0.0.1");
    ASSERT_NE(std::string::npos, amp) << url;
    EXPECT_EQ(tail.size(), amp + 16) << url;
    // std::stoull throws on a non-numeric timestamp, which fails the test.
    const uint64_t seconds = std::stoull(tail.substr(0, amp));
    EXPECT_LE(before, seconds);
    EXPECT_GE(after, seconds);
  }
  // Nothing to send without a name.
  EXPECT_EQ(TZString(), BuildTelvoPingUrl(TZString(), TZString(u"value"), 0));
}

// Only control characters, space, NUL, DEL and # are percent-encoded, with uppercase hex (\r
// becomes %0D). Reserved characters, an existing %20 and non-ASCII characters, written as UTF-8
// bytes, pass through unchanged.
TEST_F(TelvoIdentityTest, OnlyWhatLibcurlRefusesIsEncodedForTheTransfer) {
  struct Row {
    std::u16string m_in;
    std::string m_out;
  };
  const Row rows[] = {
      {u"http://h/telvo/ping?uid=U&value=plain", "http://h/telvo/ping?uid=U&value=plain"},
      {u"v=Win 7", "v=Win%207"},
      {u"v=a#b", "v=a%23b"},
      {u"v=tab\there\r\n", "v=tab%09here%0D%0A"},
      {std::u16string(u"v=nul") + u'\0' + u"x\x7f", "v=nul%00x%7F"},
      {u"v=a&b=c%20?d/e'\"<>[]{}|\\^`~", "v=a&b=c%20?d/e'\"<>[]{}|\\^`~"},
      {u"v=caf\u00e9 \u4e2d", "v=caf\xc3\xa9%20\xe4\xb8\xad"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.m_out, MakeTelvoUrlSendable(TZString(row.m_in)).ToUTF8());
}

}  // namespace
