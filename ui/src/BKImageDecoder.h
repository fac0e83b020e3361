// Decoding of compressed pictures (platform half in sdl/XBKImageDecoder.cpp: libjpeg-turbo and
// libpng).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/TZImage.h"

enum BKDecodeStep {
  kDecodeOK,
  kDecodeUnknownFormat,  // neither a JPEG nor a PNG signature
  kDecodeHeader,         // the header could not be read
  kDecodeSize,           // width or height 0, or larger than kMaxImageSide
  kDecodePixelFormat,    // a colour model the decoder does not turn into blue-green-red(-alpha)
  kDecodePixels,         // the pixel data is damaged or cut short
};

constexpr int32_t kMaxImageSide = 16384;

// Decodes inData into outImage (blue, green, red, alpha). On failure returns the failing step and
// the decoder's error code in outCode (-1 when the decoder has none); outImage is then empty.
// With inHeaderOnly the data is read only as far as the size and colour model (outImage stays
// empty): a cheap check of a picture that is decoded later.
BKDecodeStep XBKDecodeImage(const unsigned char* inData, size_t inSize, TZImage& outImage, int& outCode,
                            bool inHeaderOnly = false);
