// Loading the window's pictures and the certificate bundle from the program's own resources
// (resources/TZResources.h).
//
// Every failure logs one line and throws TZBKException with the key kTZErrorInternal, the window
// layer's source path and the line of the failing step:
//   "LoadBGRAImageFromResource FindResource failed."                       50  no such resource
//   "LoadBGRAImageFromResource SizeofResource is 0."                       68  empty resource
//   "LoadBGRAImageFromResource CreateDecoderFromStream returned %d."       96  neither JPEG nor PNG
//   "LoadBGRAImageFromResource GetFrame returned %d."                      103 header unreadable
//   "LoadBGRAImageFromResource GetSize returned %d."                       110 size 0 or too large
//   "LoadBGRAImageFromResource GetPixelFormat returned %d."                117 colour model not supported
//   "LoadBGRAImageFromResource CopyPixels returned %d."                    127 pixel data damaged
//   "LoadTempFileFromResource FindResource failed."                        143
//   "LoadTempFileFromResource SizeofResource is 0."                        161
//   "LoadTempFileFromResource !fp"                                         170 file not written
// The number in a decoder line is the decoder's own error code (libjpeg's message code; -1 where
// the decoder gives none).
//
// Threads: any; the window layer calls them on the main thread at start-up.
#pragma once

#include <cstdint>

#include "platform/TZPath.h"
#include "platform/TZString.h"
#include "ui/BKInstallerScreens.h"
#include "ui/TZImage.h"

// The source path that the window layer's exceptions carry.
extern const char kBKWindowSourcePath[];

// Decodes image resource inId of type inType ("JPG" or "PNG"; the content decides the decoder)
// into blue-green-red-alpha pixels; a JPEG is opaque (alpha 255 everywhere).
TZImage LoadBGRAImageFromResource(int32_t inId, const TZString& inType);

// Writes the certificate bundle (binary resource 156) to "cacert.pem" in a new folder of the
// session folder (prefix "TZ", suffix "morlix_cacert") and returns the file's path.
TZPath LoadTempFileFromResource();

// Decodes every picture, resources 102 to 154 in id order, into outAssets, then writes the
// certificate bundle and stores its path in outCaCertPath. Throws as above; outAssets may then
// be partly filled.
void LoadAssets(BKInstallerAssets& outAssets, TZPath& outCaCertPath);

// As above with the pictures drawn for inScale (BKInstallerScale.h). With inScreensOnDemand the
// screens' backgrounds (slides, surveys) and, above 1x, the dimming layer are only checked as far
// as their headers (with the same failures) and left empty; LoadScreenPictures decodes them when a
// screen (or a box) needs them.
void LoadAssets(BKInstallerAssets& outAssets, TZPath& outCaCertPath, int32_t inScale, bool inScreensOnDemand);

// Decodes the full-window pictures the frame of inState (and slide inSlideIndex) needs, the
// dimming layer when inModal, and releases the other backgrounds: one background is held at a
// time. Throws as LoadBGRAImageFromResource when a picture fails.
void LoadScreenPictures(BKInstallerAssets& ioAssets, int32_t inState, int inSlideIndex, bool inModal);
