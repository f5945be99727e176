// A picture described before it is drawn: filled rectangles, frames, text and
// rasters, each placed in coordinates of the scene's own. The size of a
// picture is the bounding box of its scene, so the arithmetic that places the
// parts is the same that sizes the picture, and two pictures that must line
// up (the indicator and the flow of one layer) take the union of their boxes
// and draw with the same offset.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "canvas.h"

namespace varek::picture {

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};
Box join(const Box& a, const Box& b);

class Scene {
 public:
  // The colour of the raster pixel (px, py), 0-based from its top-left.
  using PixelColour = std::function<Rgb(int px, int py)>;

  void fill(int x, int y, int w, int h, Rgb c);
  void frame(int x, int y, int w, int h, Rgb c = black);  // one pixel outside
  void text(int x, int y, std::string s, int scale, Rgb c = black);
  void raster(int x, int y, int w, int h, PixelColour colour);
  // Everything of `other`, moved by (dx, dy).
  void add(const Scene& other, int dx, int dy);

  Box bounds() const;
  // Draws the scene with its point (0, 0) at (dx, dy) of the canvas.
  void draw(Canvas& canvas, int dx, int dy) const;

 private:
  enum class Kind { fill, frame, text, raster };
  struct Item {
    Kind kind;
    int x, y, w, h;
    Rgb colour;
    std::string text;
    int scale;
    PixelColour pixels;
  };
  std::vector<Item> items_;
};

// A picture of the scene with `margin` white pixels around its bounds; the
// scene's point (0, 0) lands at (margin - bounds.x0, margin - bounds.y0).
RgbImage render(const Scene& scene, const Box& bounds, int margin);

}  // namespace varek::picture
