/*
 * Reads and writes PNG files through libpng's simplified API, and compares a rendered frame with a
 * golden file kept under the source tree. CompareWithGolden reads the golden with ReadPngFile,
 * checks that both images have the same size, then counts the bytes that differ. When the images
 * are equal, it deletes any stale .actual.png. Otherwise it either rewrites the golden (when
 * TZ_UPDATE_GOLDENS is exactly "1") or writes the actual frame with WritePngFile and returns a
 * text saying where the images differ.
 */
#include "GoldenImage.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string GoldenPath(const std::string& inName, const char* inSuffix) {
  return std::string(TZ_SOURCE_DIR) + "/tests/ui/golden/" + inName + inSuffix;
}

}  // namespace

// format is set after begin_read so that finish_read converts any colour model to BGRA. Stride 0
// means tightly packed rows, so the buffer must hold width * height * 4 bytes.
bool ReadPngFile(const std::string& inPath, TZImage& outImage) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, inPath.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  outImage = TZImage(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
  if (!png_image_finish_read(&image, nullptr, outImage.m_pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

bool WritePngFile(const std::string& inPath, const TZImage& inImage) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(inImage.m_width);
  image.height = static_cast<png_uint_32>(inImage.m_height);
  image.format = PNG_FORMAT_BGRA;
  // Stride 0: rows are read from the buffer back to back, width * 4 bytes each.
  return png_image_write_to_file(&image, inPath.c_str(), 0, inImage.m_pixels.data(), 0, nullptr) != 0;
}

std::string CompareWithGolden(const std::string& inName, const TZImage& inActual) {
  const std::string goldenPath = GoldenPath(inName, ".png");
  const std::string actualPath = GoldenPath(inName, ".actual.png");
  const char* update = std::getenv("TZ_UPDATE_GOLDENS");
  TZImage golden;
  std::string difference;
  if (!ReadPngFile(goldenPath, golden)) {
    difference = "no readable golden " + goldenPath;
  } else if (golden.m_width != inActual.m_width || golden.m_height != inActual.m_height) {
    difference = "size " + std::to_string(inActual.m_width) + "x" + std::to_string(inActual.m_height) +
                 ", golden " + std::to_string(golden.m_width) + "x" + std::to_string(golden.m_height);
  } else {
    size_t count = 0;
    size_t first = 0;
    // Counts differing bytes, not pixels. first is the pixel index of the first one: for width
    // 868, byte 3476 is pixel 869, reported as x=1 y=1.
    for (size_t i = 0; i < golden.m_pixels.size(); ++i) {
      if (golden.m_pixels[i] != inActual.m_pixels[i]) {
        if (count++ == 0) first = i / 4;
      }
    }
    if (count > 0) {
      const size_t width = static_cast<size_t>(golden.m_width);
      difference = std::to_string(count) + " bytes differ, first at x=" + std::to_string(first % width) +
                   " y=" + std::to_string(first / width);
    }
  }
  // Equal frames remove a leftover .actual.png from an earlier failing run.
  if (difference.empty()) {
    std::remove(actualPath.c_str());
    return difference;
  }
  // Only the exact value "1" rewrites the golden; the mismatch then counts as passed.
  if (update && std::string(update) == "1") {
    WritePngFile(goldenPath, inActual);
    return std::string();
  }
  WritePngFile(actualPath, inActual);
  return inName + ": " + difference + "; actual frame written to " + actualPath;
}
