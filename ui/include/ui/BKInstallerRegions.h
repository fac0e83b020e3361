// Ids of the window's clickable regions (BKInstallerUICore::OnRegionClicked) and the survey rows'
// meanings, shared by the UI core and the frame composition.
#pragma once

constexpr int kRegionInstall = 0;
constexpr int kRegionLicense = 1;
constexpr int kRegionCancel = 2;
constexpr int kRegionTopRight = 3;  // close on the welcome screen, minimise while installing
constexpr int kRegionFirstDot = 4;  // 4..10: slide dots 1..7
constexpr int kRegionLastDot = 10;
constexpr int kRegionFirstSurveyRow = 11;  // 11..16: survey rows, top to bottom
constexpr int kRegionLastSurveyRow = 16;
constexpr int kRegionCount = 17;

// The short survey shows four rows, the long one six.
constexpr int kShortSurveyRowCount = 4;
constexpr int kLongSurveyRowCount = kRegionLastSurveyRow - kRegionFirstSurveyRow + 1;
constexpr int kRegionLastShortSurveyRow = kRegionFirstSurveyRow + kShortSurveyRowCount - 1;
// The first row of either survey goes back to the installer; the "other reason" row also opens a
// feedback mail.
constexpr int kRegionSurveyBack = kRegionFirstSurveyRow;
constexpr int kRegionShortSurveyOtherReason = kRegionFirstSurveyRow + 2;
constexpr int kRegionLongSurveyOtherReason = kRegionFirstSurveyRow + 4;
// The survey result reported for a row: its index on the short survey, four more on the long one.
constexpr int kLongSurveyFirstResult = kShortSurveyRowCount;
