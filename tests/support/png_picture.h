// A PNG file read back through libpng, for the tests of the pictures.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "canvas.h"

namespace varek::testing {

struct PngPicture {
  bool ok = false;  // the file was read as a PNG
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel
  picture::Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline PngPicture read_png(const std::filesystem::path& file) {
  PngPicture p;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, file.string().c_str()) == 0) return p;
  png.format = PNG_FORMAT_RGB;
  p.width = static_cast<int>(png.width);
  p.height = static_cast<int>(png.height);
  p.rgb.resize(PNG_IMAGE_SIZE(png));
  p.ok = png_image_finish_read(&png, nullptr, p.rgb.data(), 0, nullptr) != 0;
  return p;
}

}  // namespace varek::testing
