// An 8-bit RGB picture and the few drawing operations the pictures need:
// filled rectangles, one-pixel frames and lines along the axes. Drawing
// outside the picture is clipped, so callers may place parts at the edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varek::picture {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb white{255, 255, 255};
inline constexpr Rgb black{0, 0, 0};

// Rows from the top, three bytes per pixel.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // width*height*3

  Rgb at(int x, int y) const {
    const std::size_t i = offset(x, y);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  std::size_t offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
            static_cast<std::size_t>(x)) * 3;
  }
};

class Canvas {
 public:
  // A white picture. Precondition: width >= 1, height >= 1.
  Canvas(int width, int height);

  int width() const { return image_.width; }
  int height() const { return image_.height; }
  void set(int x, int y, Rgb c);
  void fill(int x0, int y0, int w, int h, Rgb c);
  // A one-pixel frame just outside the rectangle.
  void frame(int x0, int y0, int w, int h, Rgb c = black);
  const RgbImage& image() const { return image_; }
  RgbImage take() { return std::move(image_); }

 private:
  RgbImage image_;
};

}  // namespace varek::picture
