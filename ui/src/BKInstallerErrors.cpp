/*
 * Builds the text of the installer's error box for an exit or error code, with whether Retry is
 * offered, and checks whether a product key for the current version exists under a registry root.
 * GetInstallErrorMessage resets the retry flag, takes the message and its retry choice from
 * BaseText, then appends the support line with the code. IsProductKeyPresent forms the key from
 * GetProductVersionText and looks in the 32 view, then in the 64 view.
 */
#include "ui/BKInstallerErrors.h"

#include <cstdlib>

#include "XBKRegistry.h"
#include "platform/TZLogger.h"

const char kBKSupportEmail[] = "morlix-support@tarsel.example";

namespace {

const char kDefaultRegistryRoot[] = "/var/lib/tarsel/registry";

// Only ever sets outRetryable to true and never clears it, so the caller must reset it first. For
// the another-version code, the specific retryable text is used only when the product key is
// present. Otherwise it breaks out to the generic, non-retryable text, the same one that unknown
// codes get.
const char* BaseText(int32_t inCode, bool& outRetryable) {
  switch (inCode) {
    case kSetupExitAnotherVersionInstalled:
      if (IsProductKeyPresent()) {
        outRetryable = true;
        return "Another version of Tarsel Morlix is already installed. Please uninstall it and click retry.";
      }
      break;
    case kSetupExitRestartPending:
      return "A machine restart is pending. Please restart your machine and run the setup again.";
    case kSetupExitSystemNotSupported:
      return "This operating system is not supported.";
    case kSetupExitAnotherSetupRunning:
      return "Another instance of Tarsel Morlix Installer is running. Please wait for it to finish.";
    case kSetupExitProductRunning:
      outRetryable = true;
      return "Tarsel Morlix is currently running. Please close the application and click retry.";
    case kSetupExitMinimumRequirements:
      return "Your system does not meet the minimum requirements to run Tarsel Morlix.";
    case kSetupExitNotEnoughDiskSpace:
    case kSetupExitNotEnoughDiskSpace2:
      outRetryable = true;
      return "There is not enough disk space on your computer to install Tarsel Morlix. Please ensure at "
             "least "
             "5 GB free space and click retry.";
    case kSetupExitAlreadyInstalled:
      outRetryable = true;
      return "Tarsel Morlix is already installed on this system. Please uninstall the application and click "
             "retry.";
    case kBKErrorNoConnection:
      outRetryable = true;
      return "Unable to connect to the network. Please verify your internet connection settings and click "
             "retry.";
    case kBKErrorHandshakeFailed:
      outRetryable = true;
      return "Unable to connect to the Tarsel server. Please verify your internet connection settings and "
             "click "
             "retry.";
    case kBKErrorDownloadFailed:
      outRetryable = true;
      return "Unable to download Tarsel Morlix. Please verify your internet connection settings and click "
             "retry.";
    case kBKErrorExtractionFailed:
    case kBKErrorSetupNotStarted:
      return "Unable to install Tarsel Morlix.";
    case kBKErrorProductNotStarted:
      return "Please launch Tarsel Morlix from the Start Menu.";
    default:
      break;
  }
  return "Setup encountered an error.";
}

}  // namespace

TZString GetProductVersionText() {
  // With major 3 and minor 1 this gives "3.1".
  return TZString().AppendInt(kBKProductVersionMajor) + "." + TZString().AppendInt(kBKProductVersionMinor);
}

TZString GetInstallErrorMessage(int32_t inCode, bool& outRetryable) {
  // Must come before BaseText, which only raises the flag.
  outRetryable = false;
  TZString text(BaseText(inCode, outRetryable));
  // Only the product-not-started text goes without the support line; unknown codes get it too, so
  // code 42 ends with "with the error code 42.".
  if (inCode != kBKErrorProductNotStarted) {
    text += "\n\nFor more help, please contact ";
    text += kBKSupportEmail;
    text += " with the error code ";
    text.AppendInt(inCode);
    text += ".";
  }
  return text;
}

TZString GetRegistryRoot() {
  const char* root = std::getenv("TZ_REGISTRY_ROOT");
  // An unset or empty variable falls back to the default directory.
  return TZString(root && *root ? root : kDefaultRegistryRoot);
}

bool IsProductKeyPresent() {
  // The parts are joined with backslashes and end with the version text, so the key changes with
  // the product version.
  const TZString key = TZString("SOFTWARE") + u'\\' + TZString("Tarsel") + u'\\' + TZString("Tarsel Morlix") +
                       u'\\' + GetProductVersionText();
  const TZString root = GetRegistryRoot();
  TZLogger& logger = TZLogger::Instance();
  // A hit in the 32 view returns at once, so the 64 view is read only when the first lookup fails,
  // and at most one log line is written.
  if (XBKLocalMachineKeyExists(root, "32", key)) {
    if (logger.m_enabled) logger.WriteLine("OpenKeyReadOnly32 for Morlix found");
    return true;
  }
  if (XBKLocalMachineKeyExists(root, "64", key)) {
    if (logger.m_enabled) logger.WriteLine("OpenKeyReadOnly64 for Morlix found");
    return true;
  }
  if (logger.m_enabled) logger.WriteLine("Key for Morlix not found");
  return false;
}
