// JPEG through libjpeg-turbo (straight into BGRA), PNG through libpng (expanded to 8-bit BGRA).
// Both libraries report errors by jumping back with longjmp; nothing with a destructor lives
// between the setjmp and the library calls.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "BKImageDecoder.h"

namespace {

// m_manager comes first, so the err pointer libjpeg passes back can be cast to the whole struct to
// reach m_jump.
struct JpegError {
  jpeg_error_mgr m_manager;
  jmp_buf m_jump;
};

// Jumps back to the setjmp in DecodeJpeg; it never returns to libjpeg.
void OnJpegError(j_common_ptr inInfo) {
  JpegError* error = reinterpret_cast<JpegError*>(inInfo->err);
  longjmp(error->m_jump, 1);
}

// Silences messages. libjpeg still counts warnings in num_warnings, which is checked after
// decoding.
void OnJpegMessage(j_common_ptr) {}

BKDecodeStep DecodeJpeg(const unsigned char* inData, size_t inSize, TZImage& outImage, int& outCode,
                        bool inHeaderOnly) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.m_manager);
  error.m_manager.error_exit = OnJpegError;
  error.m_manager.output_message = OnJpegMessage;
  // Volatile so a value set before a longjmp survives the jump. It tells the caller which stage
  // failed.
  volatile BKDecodeStep step = kDecodeHeader;
  if (setjmp(error.m_jump)) {
    // libjpeg's message code for the error. The image is reset so that no half-filled picture is
    // returned.
    outCode = info.err->msg_code;
    jpeg_destroy_decompress(&info);
    outImage = TZImage();
    return step;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, inData, static_cast<unsigned long>(inSize));
  jpeg_read_header(&info, TRUE);
  // A zero side, or one above kMaxImageSide, is rejected with code -1 before any pixel memory is
  // allocated.
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxImageSide ||
      info.image_height > kMaxImageSide) {
    outCode = -1;
    jpeg_destroy_decompress(&info);
    return kDecodeSize;
  }
  // Only YCbCr, grayscale and RGB pass. Any other colour space is reported with its number as the
  // code.
  if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
      info.jpeg_color_space != JCS_RGB) {
    outCode = info.jpeg_color_space;
    jpeg_destroy_decompress(&info);
    return kDecodePixelFormat;
  }
  // A header-only call stops after validation and leaves outImage empty.
  if (inHeaderOnly) {
    jpeg_destroy_decompress(&info);
    return kDecodeOK;
  }
  // JCS_EXT_BGRA is the libjpeg-turbo extension that writes four bytes per pixel straight into the
  // image rows.
  info.out_color_space = JCS_EXT_BGRA;
  step = kDecodePixels;
  // The step is set before allocating, so any later jump reports kDecodePixels.
  outImage = TZImage(static_cast<int32_t>(info.image_width), static_cast<int32_t>(info.image_height));
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = outImage.Row(static_cast<int32_t>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  // libjpeg fills the fourth byte of JCS_EXT_BGRA with 255: the picture is opaque.
  jpeg_finish_decompress(&info);
  // A stream that ended early is padded by libjpeg with a warning; treat it as damage.
  const bool truncated = info.err->num_warnings > 0;
  jpeg_destroy_decompress(&info);
  if (truncated) {
    outCode = -1;
    outImage = TZImage();
    return kDecodePixels;
  }
  return kDecodeOK;
}

struct PngSource {
  const unsigned char* m_data;
  size_t m_size;
  size_t m_offset;
};

void ReadPng(png_structp inPng, png_bytep outBytes, png_size_t inCount) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(inPng));
  // Compares against the bytes left instead of adding to the offset, so the check cannot overflow.
  // png_error jumps back to the setjmp in DecodePng.
  if (inCount > source->m_size - source->m_offset) png_error(inPng, "data cut short");
  std::memcpy(outBytes, source->m_data + source->m_offset, inCount);
  source->m_offset += inCount;
}

void OnPngWarning(png_structp, png_const_charp) {}

BKDecodeStep DecodePng(const unsigned char* inData, size_t inSize, TZImage& outImage, int& outCode,
                       bool inHeaderOnly) {
  // Warnings are silenced. With no error handler given, libpng jumps to png_jmpbuf on errors.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, OnPngWarning);
  if (!png) {
    outCode = -1;
    return kDecodeHeader;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    outCode = -1;
    return kDecodeHeader;
  }
  PngSource source{inData, inSize, 0};
  volatile BKDecodeStep step = kDecodeHeader;
  // Volatile so the handler deletes the array allocated after setjmp, not a stale null.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    delete[] rows;
    png_destroy_read_struct(&png, &info, nullptr);
    outImage = TZImage();
    outCode = -1;
    return step;
  }
  png_set_read_fn(png, &source, ReadPng);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
    png_destroy_read_struct(&png, &info, nullptr);
    outCode = -1;
    return kDecodeSize;
  }
  // Every colour model becomes 8-bit blue, green, red, alpha.
  const int colourType = png_get_color_type(png, info);
  // The transforms reduce 16-bit samples to 8 bits, expand palette and gray to RGB, turn tRNS into
  // alpha, add an opaque alpha where none exists, and swap to BGR order.
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transforms each row must be width*4 bytes, for example 400 for a width of 100.
  // Anything else is rejected before libpng writes into the image rows.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    outCode = -1;
    return kDecodePixelFormat;
  }
  if (inHeaderOnly) {
    png_destroy_read_struct(&png, &info, nullptr);
    return kDecodeOK;
  }
  step = kDecodePixels;
  outImage = TZImage(static_cast<int32_t>(width), static_cast<int32_t>(height));
  // Row pointers into outImage. They are freed on success below or in the setjmp handler.
  rows = new png_bytep[height];
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = outImage.Row(static_cast<int32_t>(y));
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  delete[] rows;
  png_destroy_read_struct(&png, &info, nullptr);
  return kDecodeOK;
}

}  // namespace

BKDecodeStep XBKDecodeImage(const unsigned char* inData, size_t inSize, TZImage& outImage, int& outCode,
                            bool inHeaderOnly) {
  static const unsigned char kJpegSignature[] = {0xFF, 0xD8, 0xFF};
  static const unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Clears both outputs first, so every failure path leaves an empty image.
  outImage = TZImage();
  outCode = 0;
  // Picks the decoder by comparing the leading bytes with each format's signature. Input too short
  // for a signature cannot match it.
  if (inSize >= sizeof kJpegSignature && std::memcmp(inData, kJpegSignature, sizeof kJpegSignature) == 0)
    return DecodeJpeg(inData, inSize, outImage, outCode, inHeaderOnly);
  if (inSize >= sizeof kPngSignature && std::memcmp(inData, kPngSignature, sizeof kPngSignature) == 0)
    return DecodePng(inData, inSize, outImage, outCode, inHeaderOnly);
  // Neither signature matched: code -1 and kDecodeUnknownFormat.
  outCode = -1;
  return kDecodeUnknownFormat;
}
