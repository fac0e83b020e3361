/*
 * Builds each window frame from the decoded pictures by blending them over one another. The state
 * chooses the background: a survey picture or the current slide. Then come the button looks for
 * hover or press, the slide dot, progress track and fill, stage label, the animated stripes, and a
 * dimming layer while a box is open. The core-facing ComposeFrame copies the core's values into
 * BKFrameInputs, steps the slide show on that copy, composes, and then writes back the slide
 * fields, but only when a step happened. Each blend is an alpha-over per colour channel, clipped
 * to the frame.
 */
#include "ui/BKInstallerScreens.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/BKInstallerUICore.h"

namespace {

// Positions of the overlays (window client coordinates).
constexpr int32_t kInstallX = 365, kInstallY = 393;
constexpr int32_t kLicenseX = 434, kLicenseY = 454;
constexpr int32_t kBarX = 285, kBarY = 58;
constexpr int32_t kCancelX = 596, kCancelY = 57;
constexpr int32_t kTopRightX = 845, kTopRightY = 5;
constexpr int32_t kLabelX = 326, kLabelY = 68;
// Dot d is drawn at kDotX + 14 * d, the same spacing the core uses for the dot hit regions.
constexpr int32_t kDotX = 393, kDotStep = 14, kDotY = 546;
constexpr int32_t kRowX = 276, kRowY = 226, kRowStep = 50;

// These intervals are compared with microsecond clock differences divided by 1000, so they count
// milliseconds.
constexpr int64_t kSlideIntervalMs = 10000;
constexpr int64_t kSlideHoldIntervalMs = 20000;

// The long survey's answer shown on each row of the short survey.
constexpr int kShortSurveyAnswers[kShortSurveyRowCount] = {0, 3, 4, 5};

// The stage labels, in the order of their pictures.
enum StageLabel { kLabelPreparing, kLabelDownload, kLabelExtraction, kLabelSetup, kLabelLaunch };

// Looks of a button, in the order of their pictures.
enum ButtonLook { kLookNormal, kLookHover, kLookPressed };

bool IsWelcome(int32_t inState) { return inState == kStateWaitingForInstall; }
bool IsSurveyScreen(int32_t inState) { return inState == kStateSurveyShort || inState == kStateSurvey; }
// From Install on until the run is complete: the slide show with the progress bar.
bool IsInstalling(int32_t inState) {
  // This relies on the install states being numbered contiguously from kStateInstallBegin to
  // kStateInstallComplete.
  return inState >= kStateInstallBegin && inState <= kStateInstallComplete;
}

// A pressed region shows its pressed look even when the hover flag is clear.
int LookIndex(const BKFrameInputs& inInputs, int inRegion) {
  if (inInputs.m_pressed[static_cast<size_t>(inRegion)]) return kLookPressed;
  return inInputs.m_hover[static_cast<size_t>(inRegion)] ? kLookHover : kLookNormal;
}

const TZImage& Look(const std::vector<TZImage>& inLooks, int inIndex) {
  // Uses at(), so a look list shorter than the index throws std::out_of_range instead of reading
  // past the end.
  return inLooks.at(static_cast<size_t>(inIndex));
}

}  // namespace

// The rule for one channel: the integer part of image * f + frame * (1 - f), single precision.
inline uint8_t BlendChannel(uint8_t inImage, uint8_t inFrame, float inF, float inG) {
  // The cast truncates. For example, image 200 over frame 100 at alpha 128 gives f = 0.50196 and
  // 100.39 + 49.80 = 150.19, so the result is 150.
  return static_cast<uint8_t>(static_cast<float>(inImage) * inF + static_cast<float>(inFrame) * inG);
}

void BlendImage(TZImage& ioFrame, const TZImage& inImage, int32_t inX, int32_t inY) {
  // The clip rectangle on the frame. The 64-bit sums keep inX + width from overflowing. An image
  // 100 wide at x = -30 covers frame columns 0 to 69 and starts at its own column 30.
  const int32_t left = std::max(inX, 0);
  const int32_t top = std::max(inY, 0);
  const int32_t right =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(inX) + inImage.m_width, ioFrame.m_width));
  const int32_t bottom =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(inY) + inImage.m_height, ioFrame.m_height));
  // A pixel that repeats the one before it (a dimming layer is one pixel repeated) takes its
  // result from a table of the same rule over every frame value, built on the first repeat.
  uint32_t lastKey = 0;  // alpha 0 never reaches the rule, so 0 is no key
  bool tableReady = false;
  uint8_t table[3][256];
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* out = ioFrame.Row(y) + static_cast<size_t>(left) * 4;
    const uint8_t* in = inImage.Row(y - inY) + static_cast<size_t>(left - inX) * 4;
    for (int32_t x = left; x < right; ++x, out += 4, in += 4) {
      const uint8_t a = in[3];
      // A fully transparent pixel leaves the frame unchanged, and a fully opaque one simply
      // replaces it, so neither takes the float rule.
      if (a == 0) continue;
      if (a == 255) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        continue;
      }
      // The key packs colour and alpha. Alpha is 1 to 254 here, so a key is never 0, and the first
      // blended pixel always differs from the initial lastKey.
      const uint32_t key = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(a) << 24;
      const float f = static_cast<float>(a) / 255.0f;
      const float g = 1.0f - f;
      // The first pixel of a run is blended directly. The 768-entry table is built only on the
      // second equal pixel, so scattered pixels never pay for it.
      if (key != lastKey) {
        lastKey = key;
        tableReady = false;
        for (int c = 0; c < 3; ++c) out[c] = BlendChannel(in[c], out[c], f, g);
        continue;
      }
      if (!tableReady) {
        for (int c = 0; c < 3; ++c)
          for (int v = 0; v < 256; ++v) table[c][v] = BlendChannel(in[c], static_cast<uint8_t>(v), f, g);
        tableReady = true;
      }
      // The table holds the same rule for every frame value, so its results match the direct blend
      // bit for bit.
      for (int c = 0; c < 3; ++c) out[c] = table[c][out[c]];
    }
  }
}

// Compares every pixel with the first one byte for byte. An empty image is false, and a one-pixel
// image is true.
bool IsOnePixelRepeated(const TZImage& inImage) {
  if (inImage.IsEmpty()) return false;
  const uint8_t* first = inImage.m_pixels.data();
  for (size_t i = 4; i < inImage.m_pixels.size(); i += 4)
    if (std::memcmp(first, inImage.m_pixels.data() + i, 4) != 0) return false;
  return true;
}

namespace {

// BlendImage of a layer that is inPixel everywhere and covers the frame, with the same results:
// each channel through a table of the rule.
void BlendRepeatedPixel(TZImage& ioFrame, const uint8_t* inPixel) {
  const uint8_t a = inPixel[3];
  if (a == 0) return;
  uint8_t table[3][256];
  const float f = static_cast<float>(a) / 255.0f;
  const float g = 1.0f - f;
  // With alpha 255 every entry becomes the layer's channel, which matches BlendImage's plain copy.
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      table[c][v] = a == 255 ? inPixel[c] : BlendChannel(inPixel[c], static_cast<uint8_t>(v), f, g);
  // Walks the whole frame with no clipping. ComposeFrame calls this only when the layer is at
  // least as large as the frame.
  uint8_t* out = ioFrame.m_pixels.data();
  uint8_t* const end = out + ioFrame.m_pixels.size();
  for (; out != end; out += 4) {
    out[0] = table[0][out[0]];
    out[1] = table[1][out[1]];
    out[2] = table[2][out[2]];
  }
}

}  // namespace

TZImage CropToFraction(const TZImage& inImage, double inFraction) {
  // The fraction is clamped to 0..1 and the width is rounded, keeping the full height. For
  // example, 42 % of a 300-wide fill is floor(126.5) = 126 columns.
  const double fraction = std::min(1.0, std::max(0.0, inFraction));
  const int32_t width =
      std::min(inImage.m_width, static_cast<int32_t>(std::floor(inImage.m_width * fraction + 0.5)));
  TZImage part(width, inImage.m_height);
  for (int32_t y = 0; y < inImage.m_height; ++y)
    std::copy(inImage.Row(y), inImage.Row(y) + static_cast<size_t>(width) * 4, part.Row(y));
  return part;
}

// An in-progress state and its complete state share one label. Every other state, including the
// install's begin and the handshake, shows Preparing.
int GetStageLabel(int32_t inState) {
  switch (inState) {
    case kStateDownloadInProgress:
    case kStateDownloadComplete:
      return kLabelDownload;
    case kStateExtractionInProgress:
    case kStateExtractionComplete:
      return kLabelExtraction;
    case kStateSetupInProgress:
    case kStateSetupComplete:
      return kLabelSetup;
    case kStateAppLaunchInProgress:
    case kStateAppLaunchComplete:
      return kLabelLaunch;
    default:
      return kLabelPreparing;
  }
}

void StepSlideShow(BKFrameInputs& ioInputs, int inSlideCount) {
  const int32_t state = ioInputs.m_state;
  // Nothing steps before the install starts or when there are no slides.
  if (state == kStateInstallInit || inSlideCount == 0) return;
  const int64_t s = (ioInputs.m_now - ioInputs.m_slideStart) / 1000;
  // One slide per interval, stopping on the last one.
  const bool showRuns = !IsWelcome(state) && !IsSurveyScreen(state);
  const int64_t interval = ioInputs.m_slideHold ? kSlideHoldIntervalMs : kSlideIntervalMs;
  // d is the zero-based position among the install slides that follow welcome slide 0. It advances
  // until d = count - 2, which is the last slide. With 6 slides, index 5 stays at 5, but its timer
  // still restarts.
  int d = std::max(ioInputs.m_slideIndex - 1, 0);
  // The show pauses while a box is open or the window is in the tray. A hold set by a dot click
  // lasts one 20 s interval and is then cleared.
  if (showRuns && s >= interval && !ioInputs.m_modal && !ioInputs.m_inTray) {
    if (d < inSlideCount - 2) ++d;
    ioInputs.m_slideIndex = d + 1;
    ioInputs.m_slideStart = ioInputs.m_now;
    ioInputs.m_slideHold = false;
  }
}

void ComposeFrame(const BKInstallerAssets& inAssets, BKFrameInputs& ioInputs, TZImage& ioFrame) {
  const int32_t state = ioInputs.m_state;
  // Nothing is drawn until the assets hold slides.
  if (state == kStateInstallInit || inAssets.m_slides.empty()) return;
  // Design positions on the frame of the assets' scale.
  const auto at = [&inAssets](int32_t inValue) { return BKScaled(inValue, inAssets.m_scale); };

  const int64_t t = (ioInputs.m_now - ioInputs.m_startTime) / 1000;
  // Stepping before the background is chosen lets this frame already show the new slide.
  StepSlideShow(ioInputs, static_cast<int>(inAssets.m_slides.size()));
  const int d = std::max(ioInputs.m_slideIndex - 1, 0);

  if (state == kStateSurveyShort)
    ioFrame = inAssets.m_shortSurvey;
  else if (state == kStateSurvey)
    ioFrame = inAssets.m_longSurvey;
  else
    ioFrame = inAssets.m_slides.at(static_cast<size_t>(ioInputs.m_slideIndex));

  if (IsWelcome(state)) {
    // The pressed look is blended over the hover look, and only while the pointer is over the
    // button.
    if (ioInputs.m_hover[kRegionInstall]) {
      BlendImage(ioFrame, inAssets.m_installHover, at(kInstallX), at(kInstallY));
      if (ioInputs.m_pressed[kRegionInstall])
        BlendImage(ioFrame, inAssets.m_installPressed, at(kInstallX), at(kInstallY));
    }
    if (ioInputs.m_hover[kRegionLicense])
      BlendImage(ioFrame, inAssets.m_licenseHover, at(kLicenseX), at(kLicenseY));
  }

  if (IsSurveyScreen(state)) {
    const bool isShort = state == kStateSurveyShort;
    const int rows = isShort ? kShortSurveyRowCount : kLongSurveyRowCount;
    for (int k = 0; k < rows; ++k) {
      const size_t region = static_cast<size_t>(kRegionFirstSurveyRow + k);
      if (!ioInputs.m_hover[region]) continue;
      const int answer = isShort ? kShortSurveyAnswers[k] : k;
      const int image = 2 * answer + (ioInputs.m_pressed[region] ? 1 : 0);
      BlendImage(ioFrame, Look(inAssets.m_surveyRows, image), at(kRowX), at(kRowY + kRowStep * k));
    }
    // Survey screens stop here, so they get no close button, progress bar or dimming layer.
    return;
  }

  // The top-right region shows close looks on the welcome screen and minimize looks while
  // installing.
  if (IsWelcome(state))
    BlendImage(ioFrame, Look(inAssets.m_closeLooks, LookIndex(ioInputs, kRegionTopRight)), at(kTopRightX),
               at(kTopRightY));

  if (IsInstalling(state)) {
    BlendImage(ioFrame, inAssets.m_activeDot, at(kDotX + kDotStep * d), at(kDotY));
    BlendImage(ioFrame, inAssets.m_progressTrack, at(kBarX), at(kBarY));
    BlendImage(ioFrame, Look(inAssets.m_minimizeLooks, LookIndex(ioInputs, kRegionTopRight)), at(kTopRightX),
               at(kTopRightY));
    BlendImage(ioFrame, Look(inAssets.m_cancelLooks, LookIndex(ioInputs, kRegionCancel)), at(kCancelX),
               at(kCancelY));
  }

  // The fill is cut to the download percentage. At 42 % only the left 42 % of it is blended over
  // the track.
  if (state == kStateDownloadInProgress)
    BlendImage(ioFrame, CropToFraction(inAssets.m_progressFill, ioInputs.m_percent / 100.0), at(kBarX),
               at(kBarY));

  if (IsInstalling(state)) {
    BlendImage(ioFrame, Look(inAssets.m_labels, GetStageLabel(state)), at(kLabelX), at(kLabelY));
    // The stripes animate whenever the bar shows no real progress: every install stage except a
    // download that has passed 0 %.
    if (!(state == kStateDownloadInProgress && ioInputs.m_percent > 0) && !inAssets.m_stripes.empty()) {
      const float phase = static_cast<float>(t % 1000) / 1000.0f;
      // One cycle per second: frame = round((n - 1) * phase). With 11 frames and t % 1000 = 430,
      // this gives 4.3 + 0.5, so frame 4.
      const int frame = static_cast<int>(static_cast<float>(inAssets.m_stripes.size() - 1) * phase + 0.5f);
      BlendImage(ioFrame, Look(inAssets.m_stripes, frame), at(kBarX), at(kBarY));
    }
  }

  if (ioInputs.m_modal) {
    const TZImage& dimmer = inAssets.m_dimmer;
    // The whole-frame table path is used only for a one-pixel layer that covers the frame.
    // Otherwise the layer is blended at the origin with clipping.
    if (inAssets.m_dimmerUniform && dimmer.m_width >= ioFrame.m_width && dimmer.m_height >= ioFrame.m_height)
      BlendRepeatedPixel(ioFrame, dimmer.m_pixels.data());
    else
      BlendImage(ioFrame, dimmer, 0, 0);
  }
}

// Each field is loaded separately, so the copy may mix values from slightly different moments.
BKFrameInputs ReadFrameInputs(BKInstallerUICore& inCore) {
  BKFrameInputs inputs;
  inputs.m_state = inCore.GetState();
  inputs.m_percent = inCore.GetPercent();
  inputs.m_modal = inCore.IsModal();
  inputs.m_inTray = inCore.GetTray().IsInTray();
  inputs.m_now = inCore.NowMicroseconds();
  inputs.m_startTime = inCore.GetStartTime();
  inputs.m_slideIndex = inCore.GetSlideIndex();
  inputs.m_slideStart = inCore.GetSlideStart();
  inputs.m_slideHold = inCore.GetSlideHold();
  for (int id = 0; id < kRegionCount; ++id) {
    const TZHitRegion& region = inCore.GetRegion(id);
    inputs.m_hover[static_cast<size_t>(id)] = region.m_hover.load();
    inputs.m_pressed[static_cast<size_t>(id)] = region.m_pressed.load();
  }
  return inputs;
}

void WriteSlideStep(BKInstallerUICore& ioCore, const BKFrameInputs& inBefore, const BKFrameInputs& inAfter) {
  // Only a slide step writes back, so a dot click or a restore made meanwhile on another thread
  // is not overwritten by a frame that did not step.
  if (inAfter.m_slideStart != inBefore.m_slideStart) {
    ioCore.SetSlideIndex(inAfter.m_slideIndex);
    ioCore.SetSlideStart(inAfter.m_slideStart);
    ioCore.SetSlideHold(inAfter.m_slideHold);
  }
}

// The untouched copy lets WriteSlideStep tell whether ComposeFrame stepped the slide show.
void ComposeFrame(BKInstallerUICore& ioCore, const BKInstallerAssets& inAssets, TZImage& ioFrame) {
  BKFrameInputs inputs = ReadFrameInputs(ioCore);
  const BKFrameInputs before = inputs;
  ComposeFrame(inAssets, inputs, ioFrame);
  WriteSlideStep(ioCore, before, inputs);
}
