// TZImage: a picture of 32-bit pixels in the order blue, green, red, alpha, rows top-down with no
// padding between them. The image owns its pixels and copies them when copied. An empty image is
// 0 x 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct TZImage {
  TZImage() = default;
  TZImage(int32_t inWidth, int32_t inHeight)
      : m_pixels(static_cast<size_t>(inWidth) * static_cast<size_t>(inHeight) * 4),
        m_width(inWidth),
        m_height(inHeight) {}

  bool IsEmpty() const { return m_width <= 0 || m_height <= 0; }
  uint8_t* Row(int32_t inY) {
    return m_pixels.data() + static_cast<size_t>(inY) * static_cast<size_t>(m_width) * 4;
  }
  const uint8_t* Row(int32_t inY) const {
    return m_pixels.data() + static_cast<size_t>(inY) * static_cast<size_t>(m_width) * 4;
  }

  std::vector<uint8_t> m_pixels;
  int32_t m_width = 0;
  int32_t m_height = 0;
};
