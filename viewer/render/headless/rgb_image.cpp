/*
 * Looks up single pixels in a packed RGB buffer and moves such buffers to and from PNG files
 * through libpng's simplified API. Both directions use the same layout, three bytes a pixel with
 * no row padding.
 */
#include "render/headless/rgb_image.h"

#include <png.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace ramulo::headless {

RgbImage::Rgb RgbImage::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  // Widened before multiplying so that a large picture does not overflow int. In a picture 4 wide,
  // pixel (1, 2) starts at (2 * 4 + 1) * 3 = 27.
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

bool WritePng(const std::string& path, const RgbImage& image, std::string* error) {
  const std::size_t expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
  if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) {
    *error = "no picture to write";
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // The zero row stride tells libpng that the rows are packed.
  const int ok = png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr);
  if (!ok) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, RgbImage* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = path + ": " + png.message;
    return false;
  }
  // Replaces the format found in the file, so that png_image_finish_read converts to three bytes a
  // pixel.
  png.format = PNG_FORMAT_RGB;
  // Pictures here are views of at most 8192 pixels a side.
  if (png.width == 0 || png.height == 0 || png.width > 8192 || png.height > 8192) {
    *error = path + ": picture size out of range";
    png_image_free(&png);
    return false;
  }
  // At most 8192 * 8192 * 3 = 201326592 bytes. Decoding into a local buffer keeps image unchanged
  // on failure.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->pixels = std::move(pixels);
  return true;
}

}  // namespace ramulo::headless
