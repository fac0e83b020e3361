/*
 * Maps an installer state number to the display text for that state, taken from a fixed table that
 * is built during static initialisation and indexed in state order.
 */
#include "ui/IBKInstallerUIInterface.h"

#include <array>

namespace {

// Built during static initialisation, before any thread can ask.
const std::array<TZString, kStateCount> kStateNameTexts = {
    TZString("0kStateInstallInit"),        TZString("1kStateWaitingForInstall"),
    TZString("2kStateInstallBegin"),       TZString("3kStateHandshakeInProgress"),
    TZString("4kStateHandshakeComplete"),  TZString("5kStateDownloadInProgress"),
    TZString("6kStateDownloadComplete"),   TZString("7kStateExtractionInProgress"),
    TZString("8kStateExtractionComplete"), TZString("9kStateSetupInProgress"),
    TZString("10kStateSetupComplete"),     TZString("11kStateAppLaunchInProgress"),
    TZString("12kStateAppLaunchComplete"), TZString("13kStateInstallComplete"),
    TZString("14kStateSurveyShort"),       TZString("15kStateSurvey"),
};

}  // namespace

const TZString& GetStateNameText(int32_t inState) {
  static const TZString empty;
  // Any number below zero or at or above kStateCount, for example -1 or kStateCount itself,
  // returns a function-local empty TZString. The caller therefore always gets a reference that
  // stays valid after the call.
  if (inState < 0 || inState >= kStateCount) return empty;
  return kStateNameTexts[static_cast<size_t>(inState)];
}
