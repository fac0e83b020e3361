// A damaged resource table stops start-up cleanly: the window layer throws after logging which
// resource failed ("LoadBGRAImageFromResource FindResource failed."), so a support log shows the
// cause, and the program entry logs the code, says on standard error why it stopped and returns 0.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "TestFiles.h"
#include "installer/BKInstallerApp.h"
#include "platform/TZBKException.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "resources/TZResources.h"
#include "ui/BKInstallerUICore.h"
#include "ui/XBKInstallerUICore.h"

namespace {

using tztest::ReadFile;

class StartupFailureTest : public ::testing::Test {
 protected:
  // The built-in table without the dimming layer (PNG 126). The entry's analytics stay off and
  // would reach only loopback.
  void SetUp() override {
    // One local application-data folder for the process: the variable keeps naming it after the
    // test.
    static const tztest::ScratchFolder s_data("startup-failure-data");
    const std::string data = s_data.Path();
    std::filesystem::create_directories(data + "/Tarsel/Morlix 11.0");
    std::ofstream(data + "/Tarsel/Morlix 11.0/disableTelvo.txt").put('\n');
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("TZ_TELVO_HOST", "127.0.0.1", 1);
    setenv("TZ_TELVO_PORT", "1", 1);
    for (size_t i = 0; i < kTZBuiltInResourceCount; ++i)
      if (kTZBuiltInResources[i].m_id != 126) m_table.push_back(kTZBuiltInResources[i]);
    TZSetResourceTable(m_table.data(), m_table.size());
  }
  void TearDown() override { TZSetResourceTable(nullptr, 0); }
  std::vector<TZResource> m_table;
};

TEST_F(StartupFailureTest, WindowLayerThrowsBeforeAnyWindowExists) {
  BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
  XBKInstallerUICore window(core);
  try {
    window.CreateMainWindow();
    FAIL() << "no exception";
  } catch (const TZBKException& exception) {
    EXPECT_EQ(exception.GetLine(), 50);
    EXPECT_EQ(exception.GetMessageKey(), TZString(kTZErrorInternal));
  }
  EXPECT_FALSE(window.WindowExists());
  EXPECT_EQ(core.GetState(), kStateInstallInit);
}

TEST(StartupWithoutDisplayTest, WindowLayerFailsInsteadOfDrawingNowhere) {
  const char* display = getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
  {
    XBKInstallerUICore window(core);
    try {
      window.CreateMainWindow();
      ADD_FAILURE() << "a window without a display";
    } catch (const TZBKException& exception) {
      EXPECT_EQ(exception.GetLine(), 333);
    }
    EXPECT_FALSE(window.WindowExists());
  }
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(StartupFailureTest, EntryLogsTheLineAndTellsWhyItStopped) {
  ::testing::internal::CaptureStderr();
  const int status = BKInstallerMain(nullptr, nullptr, TZString(), 1);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  const std::string logPath = TZLogger::Instance().GetLogFile().ToUTF8();
  const std::string log = ReadFile(logPath);
  EXPECT_NE(log.find("Loading Assets"), std::string::npos) << log;
  EXPECT_NE(log.find("LoadBGRAImageFromResource FindResource failed."), std::string::npos) << log;
  EXPECT_NE(log.find("Caught exception: 9999"), std::string::npos) << log;
  EXPECT_NE(log.find("Done. Exiting ..."), std::string::npos) << log;
  EXPECT_EQ(log.find("Creating Window"), std::string::npos) << "no window after a failed load";
  EXPECT_NE(errors.find("Tarsel Morlix Installer stopped (error 9999)"), std::string::npos) << errors;
  EXPECT_NE(errors.find(logPath), std::string::npos) << errors;
}

}  // namespace
