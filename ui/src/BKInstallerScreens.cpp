#include "ui/BKInstallerScreens.h"

#include <algorithm>
#include <cmath>

#include "ui/BKInstallerUICore.h"

namespace {

// Positions of the overlays (window client coordinates).
constexpr int32_t kInstallX = 365, kInstallY = 393;
constexpr int32_t kLicenseX = 434, kLicenseY = 454;
constexpr int32_t kBarX = 285, kBarY = 58;
constexpr int32_t kCancelX = 596, kCancelY = 57;
constexpr int32_t kTopRightX = 845, kTopRightY = 5;
constexpr int32_t kLabelX = 326, kLabelY = 68;
constexpr int32_t kDotX = 393, kDotStep = 14, kDotY = 546;
constexpr int32_t kRowX = 276, kRowY = 226, kRowStep = 50;

constexpr int64_t kSlideIntervalMs = 10000;
constexpr int64_t kSlideHoldIntervalMs = 20000;

// The long survey's answer shown on each row of the short survey.
constexpr int kShortSurveyAnswers[] = {0, 3, 4, 5};

int LookIndex(const BKFrameInputs& inInputs, int inRegion) {
  if (inInputs.m_pressed[static_cast<size_t>(inRegion)]) return 2;
  return inInputs.m_hover[static_cast<size_t>(inRegion)] ? 1 : 0;
}

const TZImage& Look(const std::vector<TZImage>& inLooks, int inIndex) {
  return inLooks.at(static_cast<size_t>(inIndex));
}

}  // namespace

void BlendImage(TZImage& ioFrame, const TZImage& inImage, int32_t inX, int32_t inY) {
  const int32_t left = std::max(inX, 0);
  const int32_t top = std::max(inY, 0);
  const int32_t right = std::min<int64_t>(static_cast<int64_t>(inX) + inImage.m_width, ioFrame.m_width);
  const int32_t bottom = std::min<int64_t>(static_cast<int64_t>(inY) + inImage.m_height, ioFrame.m_height);
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* out = ioFrame.Row(y) + static_cast<size_t>(left) * 4;
    const uint8_t* in = inImage.Row(y - inY) + static_cast<size_t>(left - inX) * 4;
    for (int32_t x = left; x < right; ++x, out += 4, in += 4) {
      const uint8_t a = in[3];
      if (a == 0) continue;
      if (a == 255) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        continue;
      }
      const float f = static_cast<float>(a) / 255.0f;
      const float g = 1.0f - f;
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(static_cast<float>(in[c]) * f + static_cast<float>(out[c]) * g);
    }
  }
}

TZImage CropToFraction(const TZImage& inImage, double inFraction) {
  const double fraction = std::min(1.0, std::max(0.0, inFraction));
  const int32_t width =
      std::min(inImage.m_width, static_cast<int32_t>(std::floor(inImage.m_width * fraction + 0.5)));
  TZImage part(width, inImage.m_height);
  for (int32_t y = 0; y < inImage.m_height; ++y)
    std::copy(inImage.Row(y), inImage.Row(y) + static_cast<size_t>(width) * 4, part.Row(y));
  return part;
}

int GetStageLabel(int32_t inState) {
  switch (inState) {
    case 5:
    case 6:
      return 1;
    case 7:
    case 8:
      return 2;
    case 9:
    case 10:
      return 3;
    case 11:
    case 12:
      return 4;
    default:
      return 0;
  }
}

void ComposeFrame(const BKInstallerAssets& inAssets, BKFrameInputs& ioInputs, TZImage& ioFrame) {
  const int32_t state = ioInputs.m_state;
  if (state == 0 || inAssets.m_slides.empty()) return;

  const int64_t t = (ioInputs.m_now - ioInputs.m_startTime) / 1000;
  const int64_t s = (ioInputs.m_now - ioInputs.m_slideStart) / 1000;

  // The slide step: one slide per interval, stopping on the last one.
  const bool showRuns = state != 1 && state != 14 && state != 15;
  const int64_t interval = ioInputs.m_slideHold ? kSlideHoldIntervalMs : kSlideIntervalMs;
  int d = std::max(ioInputs.m_slideIndex - 1, 0);
  if (showRuns && s >= interval && !ioInputs.m_modal && !ioInputs.m_inTray) {
    if (d < static_cast<int>(inAssets.m_slides.size()) - 2) ++d;
    ioInputs.m_slideIndex = d + 1;
    ioInputs.m_slideStart = ioInputs.m_now;
    ioInputs.m_slideHold = false;
  }

  if (state == 14)
    ioFrame = inAssets.m_shortSurvey;
  else if (state == 15)
    ioFrame = inAssets.m_longSurvey;
  else
    ioFrame = inAssets.m_slides.at(static_cast<size_t>(ioInputs.m_slideIndex));

  if (state == 1) {
    if (ioInputs.m_hover[kRegionInstall]) {
      BlendImage(ioFrame, inAssets.m_installHover, kInstallX, kInstallY);
      if (ioInputs.m_pressed[kRegionInstall])
        BlendImage(ioFrame, inAssets.m_installPressed, kInstallX, kInstallY);
    }
    if (ioInputs.m_hover[kRegionLicense]) BlendImage(ioFrame, inAssets.m_licenseHover, kLicenseX, kLicenseY);
  }

  if (state == 14 || state == 15) {
    const int rows = state == 14 ? 4 : 6;
    for (int k = 0; k < rows; ++k) {
      const size_t region = static_cast<size_t>(kRegionFirstSurveyRow + k);
      if (!ioInputs.m_hover[region]) continue;
      const int answer = state == 14 ? kShortSurveyAnswers[k] : k;
      const int image = 2 * answer + (ioInputs.m_pressed[region] ? 1 : 0);
      BlendImage(ioFrame, Look(inAssets.m_surveyRows, image), kRowX, kRowY + kRowStep * k);
    }
    return;
  }

  if (state == 1)
    BlendImage(ioFrame, Look(inAssets.m_closeLooks, LookIndex(ioInputs, kRegionTopRight)), kTopRightX,
               kTopRightY);

  if (state >= 2 && state <= 13) {
    BlendImage(ioFrame, inAssets.m_activeDot, kDotX + kDotStep * d, kDotY);
    BlendImage(ioFrame, inAssets.m_progressTrack, kBarX, kBarY);
    BlendImage(ioFrame, Look(inAssets.m_minimizeLooks, LookIndex(ioInputs, kRegionTopRight)), kTopRightX,
               kTopRightY);
    BlendImage(ioFrame, Look(inAssets.m_cancelLooks, LookIndex(ioInputs, kRegionCancel)), kCancelX, kCancelY);
  }

  if (state == 5)
    BlendImage(ioFrame, CropToFraction(inAssets.m_progressFill, ioInputs.m_percent / 100.0), kBarX, kBarY);

  if (state > 1) {
    BlendImage(ioFrame, Look(inAssets.m_labels, GetStageLabel(state)), kLabelX, kLabelY);
    if (!(state == 5 && ioInputs.m_percent > 0) && !inAssets.m_stripes.empty()) {
      const float phase = static_cast<float>(t % 1000) / 1000.0f;
      const int frame = static_cast<int>(static_cast<float>(inAssets.m_stripes.size() - 1) * phase + 0.5f);
      BlendImage(ioFrame, Look(inAssets.m_stripes, frame), kBarX, kBarY);
    }
  }

  if (ioInputs.m_modal) BlendImage(ioFrame, inAssets.m_dimmer, 0, 0);
}

void ComposeFrame(BKInstallerUICore& ioCore, const BKInstallerAssets& inAssets, TZImage& ioFrame) {
  BKFrameInputs inputs;
  inputs.m_state = ioCore.GetState();
  inputs.m_percent = ioCore.GetPercent();
  inputs.m_modal = ioCore.IsModal();
  inputs.m_inTray = ioCore.GetTray().IsInTray();
  inputs.m_now = ioCore.NowMicroseconds();
  inputs.m_startTime = ioCore.GetStartTime();
  inputs.m_slideIndex = ioCore.GetSlideIndex();
  inputs.m_slideStart = ioCore.GetSlideStart();
  inputs.m_slideHold = ioCore.GetSlideHold();
  for (int id = 0; id < kRegionCount; ++id) {
    const TZHitRegion& region = ioCore.GetRegion(id);
    inputs.m_hover[static_cast<size_t>(id)] = region.m_hover.load();
    inputs.m_pressed[static_cast<size_t>(id)] = region.m_pressed.load();
  }
  const BKFrameInputs before = inputs;
  ComposeFrame(inAssets, inputs, ioFrame);
  // Only a slide step writes back, so a dot click or a restore made meanwhile on another thread
  // is not overwritten by a frame that did not step.
  if (inputs.m_slideStart != before.m_slideStart) {
    ioCore.SetSlideIndex(inputs.m_slideIndex);
    ioCore.SetSlideStart(inputs.m_slideStart);
    ioCore.SetSlideHold(inputs.m_slideHold);
  }
}
