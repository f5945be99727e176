#include "scene.h"

#include <algorithm>

#include "bitmap_font.h"

namespace varek::picture {

Box join(const Box& a, const Box& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
          std::max(a.y1, b.y1)};
}

void Scene::fill(int x, int y, int w, int h, Rgb c) {
  items_.push_back({Kind::fill, x, y, w, h, c, {}, 0, {}});
}

void Scene::frame(int x, int y, int w, int h, Rgb c) {
  items_.push_back({Kind::frame, x, y, w, h, c, {}, 0, {}});
}

void Scene::text(int x, int y, std::string s, int scale, Rgb c) {
  const int w = text_width(s, scale), h = text_height(scale);
  items_.push_back({Kind::text, x, y, w, h, c, std::move(s), scale, {}});
}

void Scene::raster(int x, int y, int w, int h, PixelColour colour) {
  items_.push_back({Kind::raster, x, y, w, h, black, {}, 0, std::move(colour)});
}

void Scene::add(const Scene& other, int dx, int dy) {
  for (Item item : other.items_) {
    item.x += dx;
    item.y += dy;
    items_.push_back(std::move(item));
  }
}

Box Scene::bounds() const {
  Box b;
  for (const Item& item : items_) {
    Box ib{item.x, item.y, item.x + item.w, item.y + item.h};
    if (item.kind == Kind::frame) ib = {ib.x0 - 1, ib.y0 - 1, ib.x1 + 1, ib.y1 + 1};
    b = join(b, ib);
  }
  return b;
}

void Scene::draw(Canvas& canvas, int dx, int dy) const {
  for (const Item& item : items_) {
    const int x = item.x + dx, y = item.y + dy;
    switch (item.kind) {
      case Kind::fill: canvas.fill(x, y, item.w, item.h, item.colour); break;
      case Kind::frame: canvas.frame(x, y, item.w, item.h, item.colour); break;
      case Kind::text: draw_text(canvas, x, y, item.text, item.scale, item.colour); break;
      case Kind::raster:
        for (int py = 0; py < item.h; ++py) {
          for (int px = 0; px < item.w; ++px) canvas.set(x + px, y + py, item.pixels(px, py));
        }
        break;
    }
  }
}

RgbImage render(const Scene& scene, const Box& bounds, int margin) {
  Canvas canvas(std::max(1, bounds.width() + 2 * margin), std::max(1, bounds.height() + 2 * margin));
  scene.draw(canvas, margin - bounds.x0, margin - bounds.y0);
  return canvas.take();
}

}  // namespace varek::picture
