// The installer's screens: the pictures of the window and how a frame is composed from them.
//
// Every screen is one 868 x 592 frame built for each paint: a background (a slide or a survey
// screen) with smaller pictures blended over it for the buttons' hover and pressed looks, the
// slide indicator, the progress bar with its stripes, the stage label and, while a message box is
// open, the dimming layer.
//
//   state (kState)                      what is seen
//   InstallInit (0)                     nothing (the frame is left as it is)
//   WaitingForInstall (1)               welcome slide, close button, hover/pressed looks of
//                                       Install and the licence link
//   InstallBegin .. HandshakeComplete   slide show, track with stripes, label 0, minimise and
//   (2..4)                              cancel buttons
//   DownloadInProgress (5)              as above with label 1; the fill grows with the
//                                       percentage; stripes only at 0 %
//   DownloadComplete (6)                stripes, label 1
//   Extraction.. (7, 8)                 stripes, label 2
//   Setup.. (9, 10)                     stripes, label 3
//   AppLaunch.. (11, 12)                stripes, label 4
//   InstallComplete (13)                stripes, label 0
//   SurveyShort, Survey (14, 15)        short or long survey screen with the hovered or pressed row
// States WaitingForInstall .. InstallComplete are dimmed while a message box is open.
//
// The slide show: from InstallBegin to InstallComplete the slide advances every 10000 ms (20000 ms after a
// dot click) and stops on the last slide; it waits while a message box is open or the window is in the
// notification area.
//
// Threads: composition runs on the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ui/BKInstallerRegions.h"
#include "ui/BKInstallerScale.h"
#include "ui/TZImage.h"

constexpr int32_t kFrameWidth = 868;
constexpr int32_t kFrameHeight = 592;

// Resource ids of the pictures (type "JPG" or "PNG").
constexpr int32_t kResWelcomeSlide = 102;    // JPG; 103..109 the seven installing slides
constexpr int32_t kResActiveDot = 110;       // PNG 6 x 6
constexpr int32_t kResInstallHover = 111;    // PNG 138 x 35; 112 pressed
constexpr int32_t kResLicenseHover = 113;    // PNG 118 x 14
constexpr int32_t kResProgressFill = 114;    // PNG 297 x 10
constexpr int32_t kResStripeFirst = 115;     // PNG 298 x 10, ten frames 115..124
constexpr int32_t kResProgressTrack = 125;   // PNG 297 x 10
constexpr int32_t kResDimmer = 126;          // PNG 868 x 592
constexpr int32_t kResLabelFirst = 127;      // PNG 216 x 38 (131: 39 high), labels 0..4
constexpr int32_t kResCancelFirst = 132;     // PNG 14 x 14: normal, hover, pressed
constexpr int32_t kResCloseFirst = 135;      // PNG 14 x 14: normal, hover, pressed
constexpr int32_t kResMinimizeFirst = 138;   // PNG 14 x 14: normal, hover, pressed
constexpr int32_t kResSurveyRowFirst = 141;  // PNG 316 x 30, hover and pressed per answer
constexpr int32_t kResLongSurvey = 153;      // JPG
constexpr int32_t kResShortSurvey = 154;     // JPG
constexpr int kSlideCount = 8;
constexpr int kStripeFrameCount = 10;
constexpr int kStageLabelCount = 5;
constexpr int kSurveyRowImageCount = 12;

// The decoded pictures, each in the list order of its resources, drawn for m_scale
// (BKInstallerScale.h): the frame is kFrameWidth x kFrameHeight scaled, and every picture is
// placed at its design position scaled. The full-window pictures (slides, surveys, dimming layer)
// may be left empty until a screen needs them (LoadScreenPictures).
struct BKInstallerAssets {
  int32_t m_scale = kBKScale100;
  std::vector<TZImage> m_slides;  // 0: welcome, 1..7: installing
  TZImage m_activeDot;
  TZImage m_installHover;
  TZImage m_installPressed;
  TZImage m_licenseHover;
  TZImage m_progressFill;
  std::vector<TZImage> m_stripes;
  TZImage m_progressTrack;
  TZImage m_dimmer;
  // The dimming layer is one pixel repeated (set by the loaders): ComposeFrame then dims the frame
  // by that pixel's table without reading the layer.
  bool m_dimmerUniform = false;
  std::vector<TZImage> m_labels;
  std::vector<TZImage> m_cancelLooks;
  std::vector<TZImage> m_closeLooks;
  std::vector<TZImage> m_minimizeLooks;
  std::vector<TZImage> m_surveyRows;  // hover, pressed for each answer of the long survey
  TZImage m_longSurvey;
  TZImage m_shortSurvey;
};

// What a frame depends on: the UI core's fields and the clock. Times are microseconds of one
// monotonic clock.
struct BKFrameInputs {
  int32_t m_state = 0;
  int32_t m_percent = 0;
  bool m_modal = false;
  bool m_inTray = false;
  int64_t m_now = 0;
  int64_t m_startTime = 0;
  // The slide show; ComposeFrame's slide step updates these three.
  int m_slideIndex = 0;
  int64_t m_slideStart = 0;
  bool m_slideHold = false;
  // Marks of the regions, by id (ui/BKInstallerRegions.h).
  std::array<bool, kRegionCount> m_hover{};
  std::array<bool, kRegionCount> m_pressed{};
};

// Blends inImage into ioFrame with its top-left corner at inX, inY. Per pixel with alpha a: 0
// leaves the frame pixel; 255 copies blue, green and red; otherwise, with f = a / 255 in single
// precision, each of them becomes the integer part of image * f + frame * (1 - f). The frame's
// alpha never changes. Parts outside the frame are left out.
void BlendImage(TZImage& ioFrame, const TZImage& inImage, int32_t inX, int32_t inY);

// Whether every pixel of inImage is the same (false for an empty image).
bool IsOnePixelRepeated(const TZImage& inImage);

// The left part of inImage, width * inFraction rounded half up (inFraction limited to 0..1), full
// height:  297 x 10 at 0.45 -> 134 x 10;  at 0 -> 0 x 10.
TZImage CropToFraction(const TZImage& inImage, double inFraction);

// The stage label for a state: 5, 6 -> 1; 7, 8 -> 2; 9, 10 -> 3; 11, 12 -> 4; others -> 0.
int GetStageLabel(int32_t inState);

// Rebuilds ioFrame for the inputs (see the table above), first taking the slide-show step. In
// state 0, or when no slides are loaded, the frame is left as it is. A slide index outside the
// slide list throws std::out_of_range.
void ComposeFrame(const BKInstallerAssets& inAssets, BKFrameInputs& ioInputs, TZImage& ioFrame);

// ComposeFrame's slide-show step alone, for inSlideCount slides: after it m_slideIndex is the
// slide the frame shows, and ComposeFrame at the same time steps no further.
void StepSlideShow(BKFrameInputs& ioInputs, int inSlideCount);

class BKInstallerUICore;
// The frame for the UI core's current fields and clock (its NowMicroseconds); the slide step is
// written back to the core.
void ComposeFrame(BKInstallerUICore& ioCore, const BKInstallerAssets& inAssets, TZImage& ioFrame);
// The core's fields and clock as frame inputs, and the slide step of inAfter written back to the
// core when one was taken since inBefore.
BKFrameInputs ReadFrameInputs(BKInstallerUICore& inCore);
void WriteSlideStep(BKInstallerUICore& ioCore, const BKFrameInputs& inBefore, const BKFrameInputs& inAfter);
