// The composition rules of the installer's screens: the blend arithmetic, the crop, the stage
// labels, and golden frames of every state composed from the real pictures.
#include <gtest/gtest.h>

#include <cmath>

#include "GoldenImage.h"
#include "ui/BKInstallerResources.h"
#include "ui/BKInstallerScreens.h"

namespace {

TZImage Solid(int32_t inWidth, int32_t inHeight, uint8_t inB, uint8_t inG, uint8_t inR, uint8_t inA) {
  TZImage image(inWidth, inHeight);
  for (size_t i = 0; i < image.m_pixels.size(); i += 4) {
    image.m_pixels[i] = inB;
    image.m_pixels[i + 1] = inG;
    image.m_pixels[i + 2] = inR;
    image.m_pixels[i + 3] = inA;
  }
  return image;
}

struct BlendRow {
  uint8_t m_frame;
  uint8_t m_image;
  uint8_t m_alpha;
  uint8_t m_expected;
};

// Each row gives one value for all three colour channels of the frame pixel, of the image pixel
// and of the image alpha, and the byte expected after blending. The test checks the row twice:
// against a float recomputation of the rule, and against what BlendImage actually writes.
TEST(BlendImageTest, FollowsTheExactRule) {
  const BlendRow rows[] = {
      {10, 200, 0, 10},      // alpha 0: the frame stays
      {10, 200, 255, 200},   // alpha 255: copied
      {0, 255, 128, 128},    // 255 * 0.50196 = 128.0
      {255, 0, 128, 126},    // 255 * (1 - 0.50196) = 126.99..: truncated, not rounded
      {100, 200, 1, 100},    // 200/255 + 100 * 254/255 = 100.39
      {100, 101, 254, 100},  // 101 * 0.996 + 100 * 0.0039 = 100.996: truncated
      {37, 37, 77, 37},      // equal colours stay
  };
  for (const BlendRow& row : rows) {
    // A 3x2 frame with alpha 7 and a 1x1 image placed at 1,1 touch only the middle pixel of row 1.
    // The odd frame alpha shows whether BlendImage ever writes the alpha byte.
    TZImage frame = Solid(3, 2, row.m_frame, row.m_frame, row.m_frame, 7);
    const TZImage image = Solid(1, 1, row.m_image, row.m_image, row.m_image, row.m_alpha);
    BlendImage(frame, image, 1, 1);
    // Recomputes the rule in float. For alpha 128, f = 0.50196, so frame 255 over image 0 gives
    // 255 * 0.49804 = 126.99, which truncates to 126.
    const float f = row.m_alpha / 255.0f;
    const uint8_t rule = row.m_alpha == 0 ? row.m_frame
                         : row.m_alpha == 255
                             ? row.m_image
                             : static_cast<uint8_t>(row.m_image * f + row.m_frame * (1.0f - f));
    SCOPED_TRACE(::testing::Message() << "frame " << int(row.m_frame) << " image " << int(row.m_image)
                                      << " alpha " << int(row.m_alpha));
    EXPECT_EQ(rule, row.m_expected);
    // Row(1) + 4 is the pixel at x 1 of row 1, the only one the image covers.
    const uint8_t* blended = frame.Row(1) + 4;
    EXPECT_EQ(blended[0], row.m_expected);
    EXPECT_EQ(blended[1], row.m_expected);
    EXPECT_EQ(blended[2], row.m_expected);
    EXPECT_EQ(blended[3], 7) << "the frame's alpha never changes";
    // Every other pixel is untouched.
    EXPECT_EQ(frame.Row(0)[0], row.m_frame);
    EXPECT_EQ(frame.Row(1)[0], row.m_frame);
    EXPECT_EQ(frame.Row(1)[8], row.m_frame);
  }
}

TEST(BlendImageTest, KeepsChannelsApartAndClipsAtTheEdges) {
  // Both images are opaque black except the image's top-left pixel. Its three different channel
  // values show whether blue, green and red land in their own bytes.
  TZImage frame = Solid(4, 4, 0, 0, 0, 255);
  TZImage image = Solid(3, 3, 0, 0, 0, 255);
  image.m_pixels[0] = 10;  // top-left pixel: blue 10, green 20, red 30
  image.m_pixels[1] = 20;
  image.m_pixels[2] = 30;
  // At -1,-1 the coloured pixel falls off the frame, so frame pixel 0,0 gets image pixel 1,1 and
  // stays black. A blend that shifted the clipped part onto the frame would put 10 here.
  BlendImage(frame, image, -1, -1);  // only its lower-right 2 x 2 lands in the frame
  EXPECT_EQ(frame.Row(0)[0], 0);
  BlendImage(frame, image, 3, 3);  // only its top-left pixel lands, at 3,3
  // Byte 12 of row 3 is pixel x 3; bytes 12 to 14 are its blue, green and red.
  EXPECT_EQ(frame.Row(3)[12], 10);
  EXPECT_EQ(frame.Row(3)[13], 20);
  EXPECT_EQ(frame.Row(3)[14], 30);
  // The frame's own alpha, 255, is kept.
  EXPECT_EQ(frame.Row(3)[15], 255);
}

// The kept width is fraction * 297 rounded half up, with fractions below 0 or above 1 clamped. For
// example, 0.45 * 297 = 133.65 gives 134, 0.5 * 297 = 148.5 gives 149, -1 gives 0 and 2 gives 297.
TEST(CropToFractionTest, RoundsHalfUp) {
  const struct {
    double m_fraction;
    int32_t m_width;
  } rows[] = {{0.45, 134}, {0.0, 0}, {1.0, 297}, {0.5, 149}, {0.01, 3}, {0.99, 294}, {-1.0, 0}, {2.0, 297}};
  TZImage bar = Solid(297, 10, 1, 2, 3, 255);
  // Marks the blue byte of pixel 0 in the last row, so a crop that kept width but mixed up rows
  // would be caught.
  bar.Row(9)[0] = 99;
  for (const auto& row : rows) {
    const TZImage part = CropToFraction(bar, row.m_fraction);
    EXPECT_EQ(part.m_width, row.m_width) << row.m_fraction;
    EXPECT_EQ(part.m_height, 10);
    if (part.m_width > 0) {
      EXPECT_EQ(part.Row(9)[0], 99) << "rows keep their own pixels";
    }
  }
}

TEST(GetStageLabelTest, MapsStatesToLabels) {
  // States 5 and 6 map to label 1, 7 and 8 to 2, 9 and 10 to 3, and 11 and 12 to 4; every other
  // state, inside or outside 0..15, maps to 0.
  const int expected[16] = {0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 0, 0, 0};
  for (int state = 0; state < 16; ++state) EXPECT_EQ(GetStageLabel(state), expected[state]) << state;
  EXPECT_EQ(GetStageLabel(-1), 0);
  EXPECT_EQ(GetStageLabel(99), 0);
}

// The real pictures, decoded once.
const BKInstallerAssets& Assets() {
  // A function-local static built by an immediately called lambda, so the pictures are decoded on
  // first use and shared by every later test in the process.
  static BKInstallerAssets assets = [] {
    BKInstallerAssets loaded;
    TZPath caCert;
    LoadAssets(loaded, caCert);
    return loaded;
  }();
  return assets;
}

// Clock units per millisecond: the inputs' times count 1000 units for each ms, so 1234 * kMs is
// 1234 ms.
constexpr int64_t kMs = 1000;
// A start time well away from 0 so that no difference is accidentally the raw clock.
constexpr int64_t kStart = 5000000 * kMs;

// Sets the frame time 1234 ms after the start and puts states 2 through 13 on slide 1, others on
// slide 0.
BKFrameInputs Inputs(int32_t inState) {
  BKFrameInputs inputs;
  inputs.m_state = inState;
  inputs.m_startTime = kStart;
  inputs.m_now = kStart + 1234 * kMs;
  inputs.m_slideStart = kStart;
  inputs.m_slideIndex = inState >= 2 && inState <= 13 ? 1 : 0;
  return inputs;
}

// Takes the inputs by reference because ComposeFrame can update them, such as the slide index, the
// hold and the slide start. The slide-show tests below read those updates back.
TZImage Compose(BKFrameInputs& ioInputs) {
  TZImage frame;
  ComposeFrame(Assets(), ioInputs, frame);
  return frame;
}

// Whether two frames differ inside the rectangle.
bool Differ(const TZImage& inA, const TZImage& inB, int32_t inX, int32_t inY, int32_t inW, int32_t inH) {
  // Compares raw bytes, alpha included, with x running over byte offsets from inX * 4 up to (inX +
  // inW) * 4. There is no bounds check, so callers keep the rectangle inside both frames.
  for (int32_t y = inY; y < inY + inH; ++y)
    for (int32_t x = inX * 4; x < (inX + inW) * 4; ++x)
      if (inA.Row(y)[x] != inB.Row(y)[x]) return true;
  return false;
}

// One golden frame: the picture's name, which is also the test's name, a function that adjusts the
// default inputs, and the state.
struct GoldenCase {
  const char* m_name;
  void (*m_setup)(BKFrameInputs&);
  int32_t m_state;
};

void NoChange(BKFrameInputs&) {}
void Percent45(BKFrameInputs& io) { io.m_percent = 45; }
void InstallHover(BKFrameInputs& io) { io.m_hover[0] = true; }
void InstallPressed(BKFrameInputs& io) { io.m_hover[0] = io.m_pressed[0] = true; }
void LicenseHover(BKFrameInputs& io) {
  io.m_hover[1] = true;
  io.m_hover[3] = true;
}
void ClosePressed(BKFrameInputs& io) { io.m_pressed[3] = true; }
void Modal(BKFrameInputs& io) { io.m_modal = true; }
void CancelHoverMinimizePressed(BKFrameInputs& io) {
  io.m_hover[2] = true;
  io.m_pressed[3] = true;
}
void SecondRowHover(BKFrameInputs& io) { io.m_hover[12] = true; }
void LastRowPressed(BKFrameInputs& io) { io.m_hover[16] = io.m_pressed[16] = true; }
void ShortThirdRowHover(BKFrameInputs& io) { io.m_hover[13] = true; }
void Slide4(BKFrameInputs& io) { io.m_slideIndex = 4; }

// Drives the parameterised golden test. download_dimmed shares Percent45 and gets its modal flag
// in the test body, because each row has only one setup function.
const GoldenCase kGoldenCases[] = {
    {"welcome", NoChange, 1},
    {"welcome_install_hover", InstallHover, 1},
    {"welcome_install_pressed", InstallPressed, 1},
    {"welcome_license_hover", LicenseHover, 1},
    {"welcome_close_pressed", ClosePressed, 1},
    {"welcome_dimmed", Modal, 1},
    {"begin_stripes", NoChange, 2},
    {"download_0", NoChange, 5},
    {"download_45", Percent45, 5},
    {"download_done", Percent45, 6},
    {"extracting", Slide4, 7},
    {"installing", NoChange, 9},
    {"launching", NoChange, 11},
    {"complete", NoChange, 13},
    {"download_dimmed", Percent45, 5},
    {"buttons_hover_pressed", CancelHoverMinimizePressed, 3},
    {"survey_short", ShortThirdRowHover, 14},
    {"survey_long", SecondRowHover, 15},
    {"survey_long_pressed", LastRowPressed, 15},
    {"survey_long_dimmed", Modal, 15},
};

class ComposeGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ComposeGoldenTest, MatchesGolden) {
  const GoldenCase& row = GetParam();
  BKFrameInputs inputs = Inputs(row.m_state);
  row.m_setup(inputs);
  // The one case needing two adjustments: 45 % from its setup function plus the dimmed, modal
  // look.
  if (std::string(row.m_name) == "download_dimmed") inputs.m_modal = true;
  const TZImage frame = Compose(inputs);
  ASSERT_EQ(frame.m_width, kFrameWidth);
  ASSERT_EQ(frame.m_height, kFrameHeight);
  const std::string difference = CompareWithGolden(row.m_name, frame);
  EXPECT_TRUE(difference.empty()) << difference;
}

// Each test is named from m_name, so the names must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(States, ComposeGoldenTest, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           return std::string(info.param.m_name);
                         });

// State 0, or assets with no slides, leave the given frame as it is. The 2 x 2 size and its alpha
// byte 4 survive both calls.
TEST(ComposeFrameTest, StateZeroAndNoSlidesLeaveTheFrame) {
  TZImage frame = Solid(2, 2, 1, 2, 3, 4);
  BKFrameInputs inputs = Inputs(0);
  ComposeFrame(Assets(), inputs, frame);
  EXPECT_EQ(frame.m_width, 2);
  BKInstallerAssets none;
  inputs = Inputs(5);
  ComposeFrame(none, inputs, frame);
  EXPECT_EQ(frame.m_width, 2);
  EXPECT_EQ(frame.m_pixels[3], 4);
}

// The 297 x 10 track sits at 285,58. At 45 % the fill is 134 columns wide, the same rounding
// CropToFraction gives, so x 285 + 133 is drawn and everything from 285 + 134 on equals the bare
// bar.
TEST(ComposeFrameTest, FillIs134WideAt45PercentWithoutStripes) {
  BKFrameInputs at45 = Inputs(5);
  at45.m_percent = 45;
  const TZImage fill = Compose(at45);
  BKFrameInputs at0 = Inputs(5);
  const TZImage stripes = Compose(at0);
  // The bare bar: the slide with the empty track.
  TZImage bare = Assets().m_slides[1];
  BlendImage(bare, Assets().m_progressTrack, 285, 58);
  EXPECT_TRUE(Differ(fill, bare, 285 + 133, 58, 1, 10)) << "column 134 of the fill is drawn";
  EXPECT_FALSE(Differ(fill, bare, 285 + 134, 58, 297 - 134, 10)) << "nothing right of the fill";
  EXPECT_TRUE(Differ(stripes, bare, 285 + 134, 58, 297 - 134, 10)) << "at 0 % the stripes run";
}

// Worked values: at 55 ms, 9 * 55 / 1000 + 0.5 = 0.995, which gives 0; at 56 ms, 1.004 gives 1; at
// 945 ms, 9.005 gives 9; and 7056 ms wraps to 56 ms, giving 1.
TEST(ComposeFrameTest, StripesRunThroughTenFramesASecond) {
  // The frame index is (10 - 1) * (t mod 1000) / 1000 + 0.5, truncated.
  const struct {
    int64_t m_ms;
    int m_frame;
  } rows[] = {{0, 0}, {55, 0}, {56, 1}, {500, 5}, {944, 8}, {945, 9}, {999, 9}, {1000, 0}, {7056, 1}};
  for (const auto& row : rows) {
    // State 2 shows the stripes on slide 1, the slide Inputs chose.
    BKFrameInputs inputs = Inputs(2);
    inputs.m_now = kStart + row.m_ms * kMs;
    const TZImage frame = Compose(inputs);
    TZImage expected = Assets().m_slides[1];
    BlendImage(expected, Assets().m_progressTrack, 285, 58);
    BlendImage(expected, Assets().m_stripes[static_cast<size_t>(row.m_frame)], 285, 58);
    EXPECT_FALSE(Differ(frame, expected, 285, 58, 297, 10)) << row.m_ms << " ms: frame " << row.m_frame;
  }
}

// The slide show: inputs carried from frame to frame as the UI core carries its fields.
TEST(ComposeFrameTest, DotClickHoldsThenShowAdvancesAndStopsOnSlide7) {
  // A download at 45 %. The same inputs are composed row after row, so each frame sees the slide
  // index, start and hold left by the one before.
  BKFrameInputs inputs = Inputs(5);
  inputs.m_percent = 45;
  // A dot click on the third dot at 3 s: slide 3, hold.
  inputs.m_slideIndex = 3;
  inputs.m_slideStart = kStart + 3000 * kMs;
  inputs.m_slideHold = true;
  const struct {
    int64_t m_ms;
    int m_slide;
    const char* m_golden;
  } rows[] = {
      {3000, 3, "dot_click_slide3"}, {22999, 3, nullptr},  // 19999 ms after the click: held
      {23000, 4, nullptr},                                 // 20000 ms: next slide, hold over
      {32999, 4, nullptr},           {33000, 5, nullptr},  // then every 10000 ms
      {43000, 6, nullptr},           {53000, 7, "last_slide"}, {63000, 7, nullptr},  // stays on slide 7
      {200000, 7, nullptr},
  };
  for (const auto& row : rows) {
    inputs.m_now = kStart + row.m_ms * kMs;
    const TZImage frame = Compose(inputs);
    EXPECT_EQ(inputs.m_slideIndex, row.m_slide) << row.m_ms << " ms";
    // The hold must be cleared once 20000 ms have passed since the click.
    EXPECT_FALSE(inputs.m_slideHold && row.m_ms >= 23000);
    if (row.m_golden) {
      const std::string difference = CompareWithGolden(row.m_golden, frame);
      EXPECT_TRUE(difference.empty()) << difference;
    }
  }
}

// Each row puts slide start at the start time and composes 10000 ms later. Only state 5, neither
// modal nor in the tray, advances from slide 2 to 3; modal or in the tray it waits, and states 1,
// 14 and 15 never move.
TEST(ComposeFrameTest, ShowWaitsWhileModalOrInTrayAndNeverRunsOnWelcomeOrSurvey) {
  const struct {
    int32_t m_state;
    bool m_modal;
    bool m_inTray;
    int m_slide;
  } rows[] = {{5, true, false, 2},  {5, false, true, 2},   {5, false, false, 3},
              {1, false, false, 0}, {14, false, false, 2}, {15, false, false, 2}};
  for (const auto& row : rows) {
    BKFrameInputs inputs = Inputs(row.m_state);
    inputs.m_slideIndex = row.m_state == 1 ? 0 : 2;
    inputs.m_modal = row.m_modal;
    inputs.m_inTray = row.m_inTray;
    inputs.m_now = kStart + 10000 * kMs;
    Compose(inputs);
    EXPECT_EQ(inputs.m_slideIndex, row.m_slide) << "state " << row.m_state << " modal " << row.m_modal;
    // The slide start moves to the frame time only when the slide advances; otherwise it stays at
    // kStart.
    EXPECT_EQ(inputs.m_slideStart, row.m_slide == 3 ? inputs.m_now : kStart);
  }
}

TEST(ComposeFrameTest, SlideOutsideTheListThrows) {
  BKFrameInputs inputs = Inputs(5);
  inputs.m_slideIndex = 8;
  // Index 8 is past the last slide, and ComposeFrame reports it with std::out_of_range rather than
  // drawing.
  EXPECT_THROW(Compose(inputs), std::out_of_range);
}

TEST(ComposeFrameTest, PressedButNotHoveredInstallShowsNoLook) {
  BKFrameInputs plain = Inputs(1);
  BKFrameInputs pressed = Inputs(1);
  pressed.m_pressed[0] = true;
  const TZImage a = Compose(plain);
  const TZImage b = Compose(pressed);
  // The whole frame must match, so a pressed Install without hover draws no look at all.
  EXPECT_FALSE(Differ(a, b, 0, 0, kFrameWidth, kFrameHeight));
  // The close button is a three-look button: pressed shows even without hover.
  BKFrameInputs close = Inputs(1);
  close.m_pressed[3] = true;
  // The close button's region is 14 x 14 at 845,5 in design coordinates.
  EXPECT_TRUE(Differ(a, Compose(close), 845, 5, 14, 14));
}

}  // namespace
