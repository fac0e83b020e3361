// The window's scale without a display: the scale chosen for the desktop's settings, the pictures
// drawn for each scale, frames composed at 2x, and full-window pictures decoded only while a screen
// needs them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/TZLogger.h"
#include "resources/TZResources.h"
#include "ui/BKInstallerResources.h"
#include "ui/BKInstallerScale.h"
#include "ui/BKInstallerScreens.h"
#include "ui/BKInstallerUICore.h"

namespace {

TEST(ScaleFromDesktopTest, ChoosesTheNearestSupportedScale) {
  const struct {
    const char* m_resources;
    const char* m_gdkScale;
    int32_t m_scale;
  } rows[] = {
      {nullptr, nullptr, 100},
      {"", "", 100},
      {"Xft.dpi:\t96\n", nullptr, 100},
      {"Xft.dpi:\t119\n", nullptr, 100},
      {"Xft.dpi:\t120\n", nullptr, 150},
      {"Xft.dpi:\t144\n", nullptr, 150},
      {"Xft.dpi:\t167\n", nullptr, 150},
      {"Xft.dpi:\t168\n", nullptr, 200},
      {"Xft.dpi:\t192\n", nullptr, 200},
      {"Xft.dpi:\t288\n", nullptr, 200},
      {"Xft.dpi: 144.0\r\n", nullptr, 150},
      {"Xft.antialias:\t1\n  Xft.dpi :\t192", nullptr, 200},  // the last line, no newline
      {"Xft.dpi:\t72\n", "2", 100},                           // a valid Xft.dpi wins
      {"Xft.dpi:\tlarge\n", "2", 200},                        // not a number: GDK_SCALE
      {"Xft.dpi:\t0\n", "2", 200},
      {"Xft.dpix:\t192\nMy.Xft.dpi:\t192\n", nullptr, 100},  // other resources
      {nullptr, "2", 200},
      {nullptr, "1.5", 150},
      {nullptr, "3", 200},
      {nullptr, "-2", 100},
      {nullptr, "2x", 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.m_resources ? row.m_resources : "(none)") + " / " +
                 (row.m_gdkScale ? row.m_gdkScale : "(none)"));
    EXPECT_EQ(BKScaleFromDesktop(row.m_resources, row.m_gdkScale), row.m_scale);
  }
}

TEST(ScaleFromDesktopTest, ScaledCoordinatesAndResourceIds) {
  EXPECT_EQ(BKScaled(365, 100), 365);
  EXPECT_EQ(BKScaled(365, 150), 547);
  EXPECT_EQ(BKScaled(365, 200), 730);
  EXPECT_EQ(BKScaled(-4, 150), -6);
  EXPECT_EQ(BKScaled(-3, 150), -5);  // -4.5 rounded down
  EXPECT_EQ(BKScaledResourceId(102, 100), 102);
  EXPECT_EQ(BKScaledResourceId(102, 150), 1102);
  EXPECT_EQ(BKScaledResourceId(159, 200), 2159);
}

// Every picture exists at 1.5x and 2x with the size of its 1x picture at that scale (within the
// pixel that rounding a position can add or take), so none is missing or an enlarged copy.
TEST(ScaledPicturesTest, EveryPictureExistsAtEachScaleWithItsScaledSize) {
  int checked = 0;
  for (size_t i = 0; i < kTZBuiltInResourceCount; ++i) {
    const TZResource& base = kTZBuiltInResources[i];
    const bool picture = std::strcmp(base.m_type, "JPG") == 0 || std::strcmp(base.m_type, "PNG") == 0 ||
                         std::strcmp(base.m_type, "ICON") == 0;
    if (!picture || base.m_id >= 1000) continue;
    SCOPED_TRACE(std::string(base.m_type) + " " + std::to_string(base.m_id));
    const TZImage one = LoadBGRAImageFromResource(base.m_id, TZString(base.m_type));
    for (const int32_t scale : {kBKScale150, kBKScale200}) {
      const TZResource* scaled = TZFindResource(BKScaledResourceId(base.m_id, scale), base.m_type);
      ASSERT_NE(scaled, nullptr) << scale;
      EXPECT_NE(scaled->m_data, base.m_data);
      const TZImage image = LoadBGRAImageFromResource(scaled->m_id, TZString(base.m_type));
      EXPECT_LE(std::fabs(image.m_width - one.m_width * scale / 100.0), 1.0) << scale;
      EXPECT_LE(std::fabs(image.m_height - one.m_height * scale / 100.0), 1.0) << scale;
    }
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

class ScaledAssetsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TZLogger::Instance().m_enabled = false; }
};

TEST_F(ScaledAssetsTest, FrameAt2xHasEachOverlayAtItsScaledPlace) {
  BKInstallerAssets assets;
  TZPath caCert;
  LoadAssets(assets, caCert, kBKScale200, false);
  ASSERT_EQ(assets.m_scale, kBKScale200);
  BKFrameInputs inputs;
  inputs.m_state = kStateWaitingForInstall;
  inputs.m_hover[kRegionInstall] = true;
  TZImage frame;
  ComposeFrame(assets, inputs, frame);
  ASSERT_EQ(frame.m_width, 1736);
  ASSERT_EQ(frame.m_height, 1184);
  // The Install button's hover look (365,393 in design coordinates) covers 730,786 exactly where
  // it is opaque.
  const TZImage& hover = assets.m_installHover;
  ASSERT_EQ(hover.m_width, 276);
  size_t opaque = 0;
  size_t differ = 0;
  for (int y = 0; y < hover.m_height; ++y)
    for (int x = 0; x < hover.m_width; ++x) {
      const uint8_t* in = hover.Row(y) + x * 4;
      if (in[3] != 255) continue;
      ++opaque;
      const uint8_t* out = frame.Row(786 + y) + (730 + x) * 4;
      if (std::memcmp(in, out, 3) != 0) ++differ;
    }
  EXPECT_GT(opaque, 5000u);
  EXPECT_EQ(differ, 0u);
}

// Decoding the backgrounds when a screen needs them gives the same frames as decoding all at once,
// with one background held at a time.
TEST_F(ScaledAssetsTest, ScreensDecodedOnDemandComposeTheSameFrames) {
  BKInstallerAssets all;
  BKInstallerAssets lazy;
  TZPath caCert;
  LoadAssets(all, caCert, kBKScale100, false);
  LoadAssets(lazy, caCert, kBKScale100, true);
  ASSERT_EQ(lazy.m_slides.size(), all.m_slides.size());
  const auto held = [&lazy] {
    int count = 0;
    for (const TZImage& slide : lazy.m_slides) count += slide.IsEmpty() ? 0 : 1;
    return count + (lazy.m_longSurvey.IsEmpty() ? 0 : 1) + (lazy.m_shortSurvey.IsEmpty() ? 0 : 1);
  };
  EXPECT_EQ(held(), 0);
  EXPECT_FALSE(lazy.m_dimmer.IsEmpty()) << "decoded at once: a box can come at any moment";
  const struct {
    int32_t m_state;
    int m_slide;
    bool m_modal;
  } rows[] = {
      {kStateWaitingForInstall, 0, false},
      {kStateWaitingForInstall, 0, true},
      {kStateDownloadInProgress, 1, false},
      {kStateExtractionInProgress, 4, true},
      {kStateSurvey, 4, false},
      {kStateSurveyShort, 0, false},
      {kStateInstallComplete, 7, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.m_state) + " slide " + std::to_string(row.m_slide));
    BKFrameInputs inputs;
    inputs.m_state = row.m_state;
    inputs.m_slideIndex = row.m_slide;
    inputs.m_modal = row.m_modal;
    LoadScreenPictures(lazy, row.m_state, row.m_slide, row.m_modal);
    EXPECT_EQ(held(), 1);
    BKFrameInputs again = inputs;
    TZImage expected;
    TZImage actual;
    ComposeFrame(all, inputs, expected);
    ComposeFrame(lazy, again, actual);
    ASSERT_FALSE(actual.IsEmpty());
    EXPECT_TRUE(actual.m_pixels == expected.m_pixels);
  }
}

}  // namespace
