// The user texts of the attempt's error codes, the retry choice, and the product-key probe over
// the registry folder tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "UICoreTestSupport.h"
#include "ui/BKInstallerErrors.h"

namespace {

using uitest::LogCapture;
using uitest::Text;

// The support sentence that every message except 9005's ends with, before its code.
const std::string kSuffixStart =
    "\n\nFor more help, please contact morlix-support@tarsel.example with the error code ";

// For example, base "B" and code 30 give "B" + kSuffixStart + "30.".
std::string WithSuffix(const std::string& inBase, int inCode) {
  return inBase + kSuffixStart + std::to_string(inCode) + ".";
}

// A registry root of the test's own, named by TZ_REGISTRY_ROOT while it lives.
class RegistryRoot {
 public:
  // m_folder is declared before m_root, so it is built first and its Path() is ready when m_root
  // is initialised.
  RegistryRoot() : m_folder("tzui-registry"), m_root(m_folder.Path()) {
    setenv("TZ_REGISTRY_ROOT", m_root.c_str(), 1);
  }
  // Only unsets the variable; a value set before this object was made is not restored.
  ~RegistryRoot() { unsetenv("TZ_REGISTRY_ROOT"); }
  RegistryRoot(const RegistryRoot&) = delete;
  RegistryRoot& operator=(const RegistryRoot&) = delete;

  // A key is a folder: <root>/<view>/HKEY_LOCAL_MACHINE/SOFTWARE/…/<version>, with view "32" or
  // "64".
  void AddKey(const std::string& inView, const std::string& inVersion) {
    std::filesystem::create_directories(m_root / inView / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Tarsel" /
                                        "Tarsel Morlix" / inVersion);
  }
  // Puts a regular file where the version folder would be, so the probe must tell a folder from a
  // file.
  void AddFile(const std::string& inView, const std::string& inVersion) {
    const std::filesystem::path folder =
        m_root / inView / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Tarsel" / "Tarsel Morlix";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / inVersion) << "not a key";
  }

 private:
  tztest::ScratchFolder m_folder;
  std::filesystem::path m_root;
};

TEST(InstallErrorMessage, EveryCodeOfTheTable) {
  struct Row {
    int code;
    const char* base;
    bool retryable;
  };
  const char* diskSpace =
      "There is not enough disk space on your computer to install Tarsel Morlix. Please ensure at least 5 GB "
      "free "
      "space and click retry.";
  const char* generic = "Setup encountered an error.";
  // Codes absent from the table (0, 1, 10, 33, 8999, 9999, negatives) must give the generic text.
  // -2147483647 - 1 is the int minimum, written this way because 2147483648 alone does not fit an
  // int.
  const Row rows[] = {
      {8, "A machine restart is pending. Please restart your machine and run the setup again.", false},
      {9, "This operating system is not supported.", false},
      {11, "Another instance of Tarsel Morlix Installer is running. Please wait for it to finish.", false},
      {19, "Tarsel Morlix is currently running. Please close the application and click retry.", true},
      {23, "Your system does not meet the minimum requirements to run Tarsel Morlix.", false},
      {30, diskSpace, true},
      {31, diskSpace, true},
      {32,
       "Tarsel Morlix is already installed on this system. Please uninstall the application and click retry.",
       true},
      {9000,
       "Unable to connect to the network. Please verify your internet connection settings and click retry.",
       true},
      {9001,
       "Unable to connect to the Tarsel server. Please verify your internet connection settings and click "
       "retry.",
       true},
      {9002,
       "Unable to download Tarsel Morlix. Please verify your internet connection settings and click retry.",
       true},
      {9003, "Unable to install Tarsel Morlix.", false},
      {9004, "Unable to install Tarsel Morlix.", false},
      // The another-instance text belongs to the setup program's 11, not to the installer's 9006.
      {9006, generic, false},
      {0, generic, false},
      {1, generic, false},
      {10, generic, false},
      {33, generic, false},
      {8999, generic, false},
      {9999, generic, false},
      {-1, generic, false},
      {-2147483647 - 1, generic, false},
  };
  for (const Row& row : rows) {
    // Seeded with the opposite value, so a function that leaves the flag untouched fails the
    // check.
    bool retryable = !row.retryable;  // the function must set it either way
    const std::string text = Text(GetInstallErrorMessage(row.code, retryable));
    EXPECT_EQ(WithSuffix(row.base, row.code), text) << "code " << row.code;
    EXPECT_EQ(row.retryable, retryable) << "code " << row.code;
  }
}

TEST(InstallErrorMessage, NegativeCodesKeepTheirSign) {
  bool retryable = true;
  EXPECT_EQ(
      "Setup encountered an error.\n\nFor more help, please contact morlix-support@tarsel.example with the "
      "error code -5.",
      Text(GetInstallErrorMessage(-5, retryable)));
  EXPECT_FALSE(retryable);
}

// 9005 is the one code whose text has no support sentence appended.
TEST(InstallErrorMessage, ProductNotStartedHasNoSupportSentence) {
  bool retryable = true;
  EXPECT_EQ("Please launch Tarsel Morlix from the Start Menu.",
            Text(GetInstallErrorMessage(9005, retryable)));
  EXPECT_FALSE(retryable);
}

TEST(InstallErrorMessage, AnotherVersionDependsOnTheProductKeyInEitherView) {
  const std::string installed =
      "Another version of Tarsel Morlix is already installed. Please uninstall it and click retry.";
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;  // view, version
    bool fileInsteadOfFolder;
    bool present;
    const char* logLine;
  };
  const Row rows[] = {
      {"no key at all", {}, false, false, "Key for Morlix not found"},
      {"32-bit view only", {{"32", "11.0"}}, false, true, "OpenKeyReadOnly32 for Morlix found"},
      {"64-bit view only", {{"64", "11.0"}}, false, true, "OpenKeyReadOnly64 for Morlix found"},
      {"both views", {{"32", "11.0"}, {"64", "11.0"}}, false, true, "OpenKeyReadOnly32 for Morlix found"},
      {"another product version", {{"32", "10.0"}, {"64", "11.1"}}, false, false, "Key for Morlix not found"},
      {"a file where the key would be", {{"64", "11.0"}}, true, false, "Key for Morlix not found"},
  };
  // Each row gets a fresh registry root and log capture, both destroyed at the end of the
  // iteration, so keys never leak into the next row.
  for (const Row& row : rows) {
    RegistryRoot registry;
    for (const auto& key : row.keys) {
      if (row.fileInsteadOfFolder)
        registry.AddFile(key.first, key.second);
      else
        registry.AddKey(key.first, key.second);
    }
    LogCapture log("errors-registry");
    EXPECT_EQ(row.present, IsProductKeyPresent()) << row.name;
    // Exactly one log line per probe. For "both views" it is the 32-bit line, so the probe checks
    // the 32-bit view first and stops at the first hit.
    EXPECT_EQ(std::vector<std::string>{row.logLine}, log.Messages()) << row.name;

    // Code 7 depends on the probe: with the key present it becomes the retryable "another version"
    // text, otherwise the generic one.
    bool retryable = !row.present;
    const std::string text = Text(GetInstallErrorMessage(7, retryable));
    EXPECT_EQ(WithSuffix(row.present ? installed : "Setup encountered an error.", 7), text) << row.name;
    EXPECT_EQ(row.present, retryable) << row.name;
  }
}

// An empty TZ_REGISTRY_ROOT is treated like an unset one.
TEST(InstallErrorMessage, RegistryRootDefaultsToTheSystemFolder) {
  unsetenv("TZ_REGISTRY_ROOT");
  EXPECT_EQ("/var/lib/tarsel/registry", Text(GetRegistryRoot()));
  setenv("TZ_REGISTRY_ROOT", "", 1);
  EXPECT_EQ("/var/lib/tarsel/registry", Text(GetRegistryRoot()));
  setenv("TZ_REGISTRY_ROOT", "/srv/reg", 1);
  EXPECT_EQ("/srv/reg", Text(GetRegistryRoot()));
  unsetenv("TZ_REGISTRY_ROOT");
}

// "11.0" is the version folder name that makes the probe rows above count as present; 10.0 and
// 11.1 do not.
TEST(InstallErrorMessage, ProductVersionText) { EXPECT_EQ("11.0", Text(GetProductVersionText())); }

}  // namespace
