// The program entry: the start-up sequence up to the window, its refusals and its log.
//
// The second-copy check looks for running processes whose image path contains the program's file
// name, so every test here runs programs under file names unique to the test, and nothing depends
// on which other copies of these tests run at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "analytics/BKTelvoEventQueue.h"
#include "installer/BKInstallerApp.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "platform/TZProcessList.h"

extern char** environ;

namespace fs = std::filesystem;
using coretest::Match;

namespace {

// Worker threads and the entry install the fault translator, which makes the run's session folder;
// it goes when the tests are done, as the installer's teardown removes it.
class SessionFolderCleanup : public ::testing::Environment {
 public:
  void TearDown() override { TZFileUtil::DeleteSessionTempFolder(); }
};
::testing::Environment* const s_cleanup = ::testing::AddGlobalTestEnvironment(new SessionFolderCleanup);

// The entry starts the analytics thread. Here (and in the programs the tests start, which inherit
// the environment) sending is switched off by the disable file in a local app data folder of the
// tests' own, and the analytics host is a closed loopback port besides, so nothing leaves the machine.
class TelvoOff : public ::testing::Environment {
 public:
  void SetUp() override {
    m_data.emplace("tzentry-data");
    const fs::path data = m_data->Path();
    fs::create_directories(data / "Tarsel" / "Morlix 11.0");
    std::ofstream(data / "Tarsel" / "Morlix 11.0" / "disableTelvo.txt").put('\n');
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("TZ_TELVO_HOST", "127.0.0.1", 1);
    setenv("TZ_TELVO_PORT", "1", 1);
  }
  void TearDown() override { m_data.reset(); }

 private:
  std::optional<tztest::ScratchFolder> m_data;
};
::testing::Environment* const s_telvoOff = ::testing::AddGlobalTestEnvironment(new TelvoOff);

const char kAnotherInstanceText[] =
    "Another instance of Tarsel Morlix Installer is running. Please wait for it to finish.";
const char kDatedLine[] =
    R"re(date="(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT" thread="[0-9]+" (.*))re";

using tztest::ReadFile;

std::vector<std::string> Lines(const std::string& inText) {
  std::vector<std::string> lines;
  std::istringstream in(inText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The shared scratch folder (TestFiles.h) with a folder inside it that the programs get as their
// temporary folder.
class Scratch {
 public:
  Scratch() : m_folder("tzentry"), m_path(m_folder.Path()) { fs::create_directory(m_path / "tmp"); }
  const fs::path& Path() const { return m_path; }
  // The folder given to the programs as their temporary folder.
  fs::path Temp() const { return m_path / "tmp"; }

 private:
  tztest::ScratchFolder m_folder;
  fs::path m_path;
};

// The environment of the programs the tests start: no display, the given temporary folder.
std::vector<std::string> ChildEnvironment(const fs::path& inTemp,
                                          const std::vector<std::string>& inExtra = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        text.rfind("TMPDIR=", 0) == 0)
      continue;
    environment.push_back(text);
  }
  environment.push_back("TMPDIR=" + inTemp.string());
  environment.insert(environment.end(), inExtra.begin(), inExtra.end());
  return environment;
}

// Starts a program; its standard output and error go to the given files when named.
pid_t Spawn(const std::vector<std::string>& inArguments, const std::vector<std::string>& inEnvironment,
            const fs::path& inStdout = {}, const fs::path& inStderr = {}) {
  std::vector<char*> argv;
  for (const auto& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : inEnvironment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!inStdout.empty())
    posix_spawn_file_actions_addopen(&actions, 1, inStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!inStderr.empty())
    posix_spawn_file_actions_addopen(&actions, 2, inStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t inPid) {
  int status = 0;
  if (waitpid(inPid, &status, 0) != inPid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// A copy of sleep(1) running under the given path until the object is destroyed.
class RunningStandIn {
 public:
  explicit RunningStandIn(const fs::path& inPath) {
    fs::copy_file("/bin/sleep", inPath);
    m_pid = Spawn({inPath.string(), "60"}, ChildEnvironment(fs::temp_directory_path()));
    const std::string exe = "/proc/" + std::to_string(m_pid) + "/exe";
    for (int i = 0; i < 500; ++i) {
      std::error_code error;
      if (fs::read_symlink(exe, error) == inPath) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~RunningStandIn() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool StillRunning() const { return m_pid > 0 && kill(m_pid, 0) == 0; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = 0;
};

std::string UniqueName(const char* inStem) {
  return std::string(inStem) + "-" + std::to_string(getpid()) + "-installer";
}

// --- the real executable ---------------------------------------------------------------------

// Without a display the run stops where the window would be made: the start-up lines, the failure
// and the last line are logged, standard error says why, and the exit status is still 0.
TEST(InstallerExecutableTest, RunWithoutDisplayWritesTheInstallerLogAndExitsZero) {
  Scratch scratch;
  const fs::path exe = scratch.Path() / UniqueName("run");
  fs::copy_file(TZ_INSTALLER_EXE, exe);
  const pid_t pid = Spawn({exe.string(), "campaign7"}, ChildEnvironment(scratch.Temp()),
                          scratch.Path() / "out.txt", scratch.Path() / "err.txt");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0, WaitExit(pid));

  const std::string log = ReadFile(scratch.Temp() / "tzbk_installer_log.txt");
  const auto lines = Lines(log);
  std::vector<std::string> messages;
  std::vector<std::string> telvo;  // the analytics thread's lines
  for (const std::string& line : lines) {
    const auto match = Match(line, kDatedLine);
    ASSERT_TRUE(match) << line;
    (match->back().rfind("Telvo ", 0) == 0 ? telvo : messages).push_back(match->back());
  }
  ASSERT_GE(messages.size(), 5u) << log;
  EXPECT_EQ("Tarsel Morlix Installer Version 1.0.0.1", messages[0]);
  EXPECT_TRUE(Match(messages[1], R"(OS: Linux_[0-9]+\.[0-9]+\.[0-9]+_(64|32)-bit)")) << messages[1];
  EXPECT_EQ("Creating UI", messages[2]);
  EXPECT_EQ("Caught exception: 9999", messages[messages.size() - 2]) << log;
  EXPECT_EQ("Done. Exiting ...", messages.back());
  // The "Test" event's line goes to the default log when the thread takes it before the switch.
  const std::string defaultLog = ReadFile(scratch.Temp() / "tzbk_log.txt");
  const bool testInDefault = !defaultLog.empty();
  ASSERT_EQ(testInDefault ? 1u : 2u, telvo.size()) << log;
  if (!testInDefault) {
    EXPECT_EQ("Telvo Test campaign7", telvo[0]);
  }
  EXPECT_EQ("Telvo Launch " + messages[1].substr(4), telvo.back());
  EXPECT_NE(std::string::npos, log.find("Telvo Launch")) << log;
  EXPECT_LT(log.find("Telvo Launch"), log.find("Done. Exiting ..."));
  // Every line is echoed to standard output, but for a "Test" line written between the switch of
  // the log file and the switch of the echo; nothing goes to standard error.
  const std::string out = ReadFile(scratch.Path() / "out.txt");
  if (out != log && !testInDefault) {
    std::string withoutTest = log;
    const size_t start = log.rfind('\n', log.find("Telvo Test campaign7")) + 1;
    withoutTest.erase(start, log.find('\n', start) + 1 - start);
    EXPECT_EQ(withoutTest, out);
  } else {
    EXPECT_EQ(log, out);
  }
  const std::string err = ReadFile(scratch.Path() / "err.txt");
  EXPECT_EQ(0u, err.find("Tarsel Morlix Installer stopped (error 9999).")) << err;
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  // The default log is made only by its first line, and gets nothing but the "Test" line.
  EXPECT_EQ(testInDefault, fs::exists(scratch.Temp() / "tzbk_log.txt"));
  if (testInDefault) {
    EXPECT_TRUE(Match(defaultLog, "[0-9]+ [0-9]+ Telvo Test campaign7\n")) << defaultLog;
  }
}

TEST(InstallerExecutableTest, SecondCopyIsRefusedAndLogsToTheDefaultLog) {
  Scratch scratch;
  const std::string name = UniqueName("second");
  // The running first copy: its file name is longer but ends the same way.
  RunningStandIn first(scratch.Path() / ("my-" + name));
  ASSERT_GT(first.Pid(), 0);
  const fs::path exe = scratch.Path() / name;
  fs::copy_file(TZ_INSTALLER_EXE, exe);
  const pid_t pid = Spawn({exe.string()}, ChildEnvironment(scratch.Temp()), scratch.Path() / "out.txt",
                          scratch.Path() / "err.txt");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0, WaitExit(pid));

  EXPECT_EQ(std::string("Tarsel Morlix: ") + kAnotherInstanceText + "\n",
            ReadFile(scratch.Path() / "err.txt"));
  EXPECT_FALSE(fs::exists(scratch.Temp() / "tzbk_installer_log.txt"));
  // The default log, in the clock form: the exception's line, the caught code, the analytics
  // thread's line for "LastError", the end.
  const auto lines = Lines(ReadFile(scratch.Temp() / "tzbk_log.txt"));
  ASSERT_EQ(4u, lines.size());
  const std::string prefix = "[0-9]+ [0-9]+ ";
  EXPECT_TRUE(Match(lines[0], prefix + "Internal Error: BKInstallerApp, [0-9]+")) << lines[0];
  EXPECT_TRUE(Match(lines[1], prefix + "Caught exception: 9006")) << lines[1];
  EXPECT_TRUE(Match(lines[2], prefix + "Telvo LastError 9006")) << lines[2];
  EXPECT_TRUE(Match(lines[3], prefix + "Done\\. Exiting \\.\\.\\.")) << lines[3];
  // The refused copy needed no session folder and left none.
  for (const auto& entry : fs::directory_iterator(scratch.Temp()))
    EXPECT_FALSE(Match(entry.path().filename().string(), "TZ[0-9]+Session")) << entry.path();
  // The first copy is not affected.
  EXPECT_TRUE(first.StillRunning());
}

TEST(InstallerExecutableTest, TwoCopiesStartedAtOnceBothExitZero) {
  Scratch scratch;
  const fs::path exe = scratch.Path() / UniqueName("twin");
  fs::copy_file(TZ_INSTALLER_EXE, exe);
  fs::create_directory(scratch.Path() / "tmp2");
  const pid_t one = Spawn({exe.string()}, ChildEnvironment(scratch.Temp()), scratch.Path() / "out1.txt",
                          scratch.Path() / "err1.txt");
  const pid_t two = Spawn({exe.string()}, ChildEnvironment(scratch.Path() / "tmp2"),
                          scratch.Path() / "out2.txt", scratch.Path() / "err2.txt");
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  EXPECT_EQ(0, WaitExit(one));
  EXPECT_EQ(0, WaitExit(two));
  // Each copy either ran through or was refused as the second one; a refused copy said so.
  for (const auto& [temp, error] : {std::pair{scratch.Temp(), scratch.Path() / "err1.txt"},
                                    std::pair{scratch.Path() / "tmp2", scratch.Path() / "err2.txt"}}) {
    const bool ran = fs::exists(temp / "tzbk_installer_log.txt");
    const bool refused = ReadFile(error).find(kAnotherInstanceText) != std::string::npos;
    EXPECT_NE(ran, refused) << temp;
  }
}

// --- in-process ------------------------------------------------------------------------------

fs::path OwnExecutable() { return fs::read_symlink("/proc/self/exe"); }

void DrainQueue() {
  BKTelvoEventQueue& queue = BKTelvoEventQueue::Instance();
  while (queue.Size()) queue.PopFront();
}

// The analytics thread's lines ("Telvo <name> <value>") in a log file, in order.
std::vector<std::string> TelvoLines(const fs::path& inLog) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(ReadFile(inLog))) {
    const size_t at = line.find(" Telvo ");
    if (at != std::string::npos) found.push_back(line.substr(at + 1));
  }
  return found;
}

TEST(InstallerEntryTest, AnotherInstanceSendsLastErrorAndShowsTheBox) {
  Scratch scratch;
  RunningStandIn other(scratch.Path() / ("long-" + OwnExecutable().filename().string()));
  ASSERT_TRUE(other.StillRunning());
  DrainQueue();
  std::vector<TZMessageBoxRequest> boxes;
  TZSetMessageBoxResponder([&boxes](const TZMessageBoxRequest& inRequest) {
    boxes.push_back(inRequest);
    return kTZAnswerOK;
  });
  const char* argv[] = {"prog", "campaign"};
  TZSetProcessArguments(2, argv);
  const TZString logBefore = TZLogger::Instance().GetLogFile();
  TZLogger::Instance().SetLogFile(TZString((scratch.Path() / "log.txt").c_str()));
  const int result = BKInstallerMain(nullptr, nullptr, TZString(u"campaign"), 1);
  TZLogger::Instance().SetLogFile(logBefore);
  TZSetMessageBoxResponder(nullptr);

  EXPECT_EQ(0, result);
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ(TZString(u"Tarsel Morlix"), boxes[0].m_caption);
  EXPECT_EQ(TZString(kAnotherInstanceText), boxes[0].m_text);
  EXPECT_EQ(kTZMessageBoxOK, boxes[0].m_buttons);
  // The refusal comes before the "Test" event: only "LastError" was queued, and the analytics
  // thread took it before the entry returned.
  const auto telvo = TelvoLines(scratch.Path() / "log.txt");
  ASSERT_EQ(1u, telvo.size());
  EXPECT_EQ("Telvo LastError 9006", telvo[0]);
  EXPECT_EQ(0u, BKTelvoEventQueue::Instance().Size());
}

TEST(InstallerEntryTest, NormalRunSendsTestThenLaunch) {
  Scratch scratch;
  // The entry runs in a helper executable (EntryChild.cpp) under a unique name, so that no other
  // running test counts as another instance.
  const fs::path copy = scratch.Path() / UniqueName("entry");
  fs::copy_file(TZ_ENTRY_CHILD_EXE, copy);
  const pid_t pid = Spawn({copy.string()}, ChildEnvironment(scratch.Temp()), scratch.Path() / "out.txt",
                          scratch.Path() / "err.txt");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0, WaitExit(pid)) << ReadFile(scratch.Path() / "out.txt") << ReadFile(scratch.Path() / "err.txt");
  const std::string out = ReadFile(scratch.Path() / "out.txt");
  EXPECT_NE(std::string::npos, out.find("entry child: ok")) << out;
  EXPECT_TRUE(fs::exists(scratch.Temp() / "tzbk_installer_log.txt"));
}

TEST(InstallerEntryTest, StartupErrorTexts) {
  struct Row {
    int32_t m_code;
    const char* m_text;
  };
  const Row rows[] = {
      {9006, kAnotherInstanceText},
      {9, "Tarsel Morlix requires Linux 3.2 or greater to run."},
      {9001, ""},
      {11, ""},
      {9999, ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TZString(row.m_text), GetStartupErrorMessage(row.m_code)) << "code " << row.m_code;
}

TEST(InstallerEntryTest, OSVersionParsingAndMinimum) {
  struct Row {
    const char* m_version;
    int m_major, m_minor, m_build;
    bool m_supported;
  };
  const Row rows[] = {
      {"Linux 6.1.0", 6, 1, 0, true},    {"Linux 3.2.0", 3, 2, 0, true}, {"Linux 3.1.99", 3, 1, 99, false},
      {"Linux 2.6.32", 2, 6, 32, false}, {"Linux 4", 4, 0, 0, true},     {"Linux 10.0.1", 10, 0, 1, true},
      {"Linux ", 0, 0, 0, false},        {"", 0, 0, 0, false},
  };
  for (const Row& row : rows) {
    int major = -1, minor = -1, build = -1;
    ParseOSVersion(TZString(row.m_version), major, minor, build);
    EXPECT_EQ(row.m_major, major) << row.m_version;
    EXPECT_EQ(row.m_minor, minor) << row.m_version;
    EXPECT_EQ(row.m_build, build) << row.m_version;
    EXPECT_EQ(row.m_supported, IsSystemAtLeast(TZString(row.m_version), 3, 2)) << row.m_version;
  }
}

TEST(InstallerEntryTest, OSDescriptionForm) {
  const std::string description = GetOSDescription().ToUTF8();
  EXPECT_TRUE(Match(description, R"(Linux_[0-9]+\.[0-9]+\.[0-9]+_(64|32)-bit)")) << description;
}

}  // namespace
