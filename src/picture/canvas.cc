#include "canvas.h"

#include <algorithm>
#include <cassert>

namespace varek::picture {

Canvas::Canvas(int width, int height) {
  // Precondition: a picture with pixels.
  assert(width >= 1 && height >= 1);
  image_.width = width;
  image_.height = height;
  image_.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255);
}

void Canvas::set(int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
  const std::size_t at = image_.offset(x, y);
  image_.rgb[at] = c.r;
  image_.rgb[at + 1] = c.g;
  image_.rgb[at + 2] = c.b;
}

void Canvas::fill(int x0, int y0, int w, int h, Rgb c) {
  const int xa = std::max(x0, 0), xb = std::min(x0 + w, image_.width);
  const int ya = std::max(y0, 0), yb = std::min(y0 + h, image_.height);
  for (int y = ya; y < yb; ++y) {
    for (int x = xa; x < xb; ++x) set(x, y, c);
  }
}

void Canvas::frame(int x0, int y0, int w, int h, Rgb c) {
  fill(x0 - 1, y0 - 1, w + 2, 1, c);
  fill(x0 - 1, y0 + h, w + 2, 1, c);
  fill(x0 - 1, y0 - 1, 1, h + 2, c);
  fill(x0 + w, y0 - 1, 1, h + 2, c);
}

}  // namespace varek::picture
