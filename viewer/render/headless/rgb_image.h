// A picture read back from OpenGL, and its PNG form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ramulo::headless {

/// 8-bit RGB pixels, top row first, rows packed without padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  ///< 3 × width × height bytes

  struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
  };
  /// Pixel at column x, row y counted from the top; (0, 0, 0) outside.
  Rgb At(int x, int y) const;
};

/// Writes image to path as an 8-bit RGB PNG. On failure returns false and
/// says why in error.
bool WritePng(const std::string& path, const RgbImage& image, std::string* error);
/// Reads an 8-bit RGB or RGBA PNG into image (alpha dropped). On failure
/// returns false, leaves image alone and says why in error.
bool ReadPng(const std::string& path, RgbImage* image, std::string* error);

}  // namespace ramulo::headless
