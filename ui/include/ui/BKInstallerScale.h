// The window's scale on high-density screens.
//
// The desktop says how dense the screen is: "Xft.dpi" in the X resources (96 is the usual
// density), else the GDK_SCALE variable (a factor). The window supports 1, 1.5 and 2 times the
// usual density, kept in percent (100, 150, 200); a desktop factor f becomes the nearest of them:
//   f < 1.25 -> 100 (also no value, a value that is not a number, 0 or less)
//   1.25 <= f < 1.75 -> 150
//   f >= 1.75 -> 200 (larger factors too: the artwork exists up to 2)
// e.g. Xft.dpi 96 -> 100, 120 -> 150, 144 -> 150, 168 -> 200, 192 -> 200, 288 -> 200.
//
// Everything the window shows is designed for 100: the regions (BKInstallerRegions.h), the
// positions of the pictures and the boxes' layout stay in those design coordinates and are scaled
// where they meet the screen (drawing, hit tests), each with BKScaled. The pictures themselves
// are drawn for each scale (resources id + 1000 at 150, id + 2000 at 200), never enlarged.
#pragma once

#include <cstdint>

constexpr int32_t kBKScale100 = 100;
constexpr int32_t kBKScale150 = 150;
constexpr int32_t kBKScale200 = 200;

// The scale for the desktop's settings: inXResources is the X resources' text (lines
// "name:\tvalue", as in the root window's RESOURCE_MANAGER property), inGdkScale the value of
// GDK_SCALE; either may be null. A valid Xft.dpi wins over GDK_SCALE.
int32_t BKScaleFromDesktop(const char* inXResources, const char* inGdkScale);

// A design coordinate or length at inScale, rounded down: the pixel where it starts.
constexpr int32_t BKScaled(int32_t inValue, int32_t inScale) {
  const int64_t product = static_cast<int64_t>(inValue) * inScale;
  return static_cast<int32_t>(product >= 0 ? product / 100 : -((-product + 99) / 100));
}

// The id of picture resource inId drawn for inScale.
constexpr int32_t BKScaledResourceId(int32_t inId, int32_t inScale) {
  return inScale >= kBKScale200 ? inId + 2000 : (inScale >= kBKScale150 ? inId + 1000 : inId);
}
