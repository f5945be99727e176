#include "layer_pictures.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "problem.h"

namespace varek::picture {

namespace {

constexpr Rgb black{0, 0, 0};

// Picture layout, in pixels.
constexpr int margin = 12;
constexpr int gap = 24;           // between the map and its legend or bar
constexpr int bar_width = 20;
constexpr int tick_length = 5;
constexpr int swatch_height = 14;
constexpr int glyph_scale = 2;    // the 5 x 7 glyphs are drawn at twice their size
constexpr int glyph_width = 5 * glyph_scale;
constexpr int glyph_height = 7 * glyph_scale;
constexpr int glyph_advance = glyph_width + glyph_scale;
constexpr int label_room = 9 * glyph_advance;  // "1.23E-05" and a little
constexpr int min_label_spacing = glyph_height + 4;

// Pixels per block aim at a map about this wide (or high), capped at 32.
constexpr int target_map_pixels = 600;
constexpr int max_block_pixels = 32;

// A 5 x 7 bitmap font for the characters that labels need; each row is five
// bits, the highest bit the leftmost column.
struct Glyph {
  char c;
  std::array<std::uint8_t, 7> rows;
};
constexpr std::array<Glyph, 16> glyphs = {{
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
}};

class Canvas {
 public:
  Canvas(int width, int height) {
    image_.width = width;
    image_.height = height;
    image_.rgb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 255);
  }
  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
         static_cast<std::size_t>(x)) * 3;
    image_.rgb[at] = c.r;
    image_.rgb[at + 1] = c.g;
    image_.rgb[at + 2] = c.b;
  }
  void fill(int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) set(x, y, c);
    }
  }
  // A one-pixel frame just outside the rectangle.
  void frame(int x0, int y0, int w, int h) {
    fill(x0 - 1, y0 - 1, w + 2, 1, black);
    fill(x0 - 1, y0 + h, w + 2, 1, black);
    fill(x0 - 1, y0 - 1, 1, h + 2, black);
    fill(x0 + w, y0 - 1, 1, h + 2, black);
  }
  // Text whose glyphs' top-left corner starts at (x, y); unknown characters
  // leave a gap.
  void text(int x, int y, std::string_view s) {
    for (char ch : s) {
      for (const Glyph& g : glyphs) {
        if (g.c != ch) continue;
        for (int row = 0; row < 7; ++row) {
          for (int col = 0; col < 5; ++col) {
            if (g.rows[static_cast<std::size_t>(row)] & (0x10 >> col)) {
              fill(x + col * glyph_scale, y + row * glyph_scale, glyph_scale, glyph_scale, black);
            }
          }
        }
      }
      x += glyph_advance;
    }
  }
  RgbImage take() { return std::move(image_); }

 private:
  RgbImage image_;
};

// A perceptually even scale from dark purple through teal to yellow.
Rgb scale_colour(double t) {
  static constexpr std::array<Rgb, 9> stops = {{scale_low_colour,
                                                {71, 44, 122},
                                                {59, 81, 139},
                                                {44, 113, 142},
                                                {33, 144, 141},
                                                {39, 173, 129},
                                                {92, 200, 99},
                                                {170, 220, 50},
                                                scale_high_colour}};
  if (!(t > 0.0)) t = 0.0;  // also a NaN position
  if (t > 1.0) t = 1.0;
  const double x = t * static_cast<double>(stops.size() - 1);
  const std::size_t k = std::min(static_cast<std::size_t>(x), stops.size() - 2);
  const double u = x - static_cast<double>(k);
  auto mix = [u](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * u));
  };
  return {mix(stops[k].r, stops[k + 1].r), mix(stops[k].g, stops[k + 1].g),
          mix(stops[k].b, stops[k + 1].b)};
}

struct Scale {
  double log_low, log_high;
  double position(double flow) const {
    return (std::log10(flow) - log_low) / (log_high - log_low);
  }
};

Rgb flow_colour(float f, const std::optional<Scale>& scale) {
  if (std::isnan(f)) return nan_colour;
  if (!(f > 0.0f) || !scale) return no_flow_colour;
  if (std::isinf(f)) return scale_colour(1.0);
  return scale_colour(scale->position(static_cast<double>(f)));
}

std::string label(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2E", value);
  return buffer;
}

// Draws the map of layer iz at (x0, y0), y pointing up.
template <typename Colour>
void draw_map(Canvas& canvas, const TrainingImage& image, std::int32_t iz, const MapGeometry& m,
              int x0, int y0, Colour colour) {
  const auto nx = static_cast<std::int64_t>(image.nx);
  const auto ny = static_cast<std::int64_t>(image.ny);
  const auto z = static_cast<std::size_t>(iz - 1);
  for (int py = 0; py < m.height; ++py) {
    const std::int64_t from_top = static_cast<std::int64_t>(py) * ny / m.height;
    const auto iy = static_cast<std::size_t>(ny - 1 - from_top);
    for (int px = 0; px < m.width; ++px) {
      const auto ix = static_cast<std::size_t>(static_cast<std::int64_t>(px) * nx / m.width);
      canvas.set(x0 + px, y0 + py, colour(image.index(ix, iy, z)));
    }
  }
  canvas.frame(x0, y0, m.width, m.height);
}

int digits(std::int32_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::string layer_suffix(std::int32_t iz, std::int32_t nz) {
  std::string s = std::to_string(iz);
  const int width = digits(nz);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

}  // namespace

std::vector<std::int32_t> layers_to_draw(std::int32_t nz, std::size_t max_layers) {
  // Precondition: room for both end layers.
  assert(max_layers >= 2);
  std::vector<std::int32_t> layers;
  if (nz <= 0) return layers;
  const auto n = static_cast<std::size_t>(nz);
  if (n <= max_layers) {
    for (std::int32_t iz = 1; iz <= nz; ++iz) layers.push_back(iz);
    return layers;
  }
  for (std::size_t k = 0; k < max_layers; ++k) {
    // Layer 1 + round(k (nz - 1) / (max_layers - 1)), in whole numbers.
    const std::size_t step = (2 * k * (n - 1) + (max_layers - 1)) / (2 * (max_layers - 1));
    layers.push_back(static_cast<std::int32_t>(1 + step));
  }
  return layers;
}

MapGeometry map_geometry(std::int32_t nx, std::int32_t ny) {
  // Precondition: a grid with blocks.
  assert(nx >= 1 && ny >= 1);
  const std::int64_t across = std::max(nx, ny);
  MapGeometry m;
  if (across <= max_map_pixels) {
    m.block_pixels = static_cast<int>(
        std::clamp<std::int64_t>(target_map_pixels / across, 1, max_block_pixels));
    m.width = nx * m.block_pixels;
    m.height = ny * m.block_pixels;
  } else {
    const double factor = static_cast<double>(max_map_pixels) / static_cast<double>(across);
    m.block_pixels = 0;
    m.width = std::max(1, static_cast<int>(std::lround(nx * factor)));
    m.height = std::max(1, static_cast<int>(std::lround(ny * factor)));
  }
  return m;
}

std::optional<std::pair<double, double>> flow_scale(const TrainingImage& image) {
  float low = 0.0f, high = 0.0f;
  bool any = false;
  for (float f : image.flow) {
    if (!(f > 0.0f) || std::isinf(f)) continue;
    if (!any || f < low) low = f;
    if (!any || f > high) high = f;
    any = true;
  }
  if (!any) return std::nullopt;
  double lo = low, hi = high;
  // One flow for every block: a decade either side, so it sits mid-scale.
  if (hi <= lo) {
    lo /= 10.0;
    hi *= 10.0;
  }
  return std::pair{lo, hi};
}

RgbImage indicator_picture(const TrainingImage& image, std::int32_t iz) {
  // Precondition: a layer of a grid with blocks.
  assert(image.blocks() > 0 && iz >= 1 && iz <= image.nz);
  const MapGeometry m = map_geometry(image.nx, image.ny);
  const int legend_height = 2 * swatch_height + 8;
  const int content_height = std::max(m.height, legend_height);
  const int width = map_left + m.width + gap + bar_width + tick_length + 2 * glyph_advance + margin;
  const int height = map_top + content_height + margin;
  Canvas canvas(width, height);
  draw_map(canvas, image, iz, m, map_left, map_top,
           [&](std::size_t i) { return image.indicator[i] == 1 ? vein_colour : rock_colour; });
  const int lx = map_left + m.width + gap;
  canvas.fill(lx, map_top, bar_width, swatch_height, vein_colour);
  canvas.frame(lx, map_top, bar_width, swatch_height);
  canvas.text(lx + bar_width + tick_length, map_top, "1");
  const int y0 = map_top + swatch_height + 8;
  canvas.fill(lx, y0, bar_width, swatch_height, rock_colour);
  canvas.frame(lx, y0, bar_width, swatch_height);
  canvas.text(lx + bar_width + tick_length, y0, "0");
  return canvas.take();
}

RgbImage flow_picture(const TrainingImage& image, std::int32_t iz,
                      const std::optional<std::pair<double, double>>& scale_limits) {
  // Precondition: a layer of a grid with blocks.
  assert(image.blocks() > 0 && iz >= 1 && iz <= image.nz);
  std::optional<Scale> scale;
  if (scale_limits) scale = Scale{std::log10(scale_limits->first), std::log10(scale_limits->second)};
  bool any_no_flow = false, any_nan = false;
  for (float f : image.flow) {
    if (std::isnan(f)) any_nan = true;
    else if (!(f > 0.0f)) any_no_flow = true;
  }
  if (!scale) any_no_flow = true;

  const MapGeometry m = map_geometry(image.nx, image.ny);
  const int bar_height = scale ? std::clamp(m.height, 200, 800) : 0;
  const int swatches = (any_no_flow ? 1 : 0) + (any_nan ? 1 : 0);
  const int swatch_block = swatches * (swatch_height + 8);
  // Labels stand centred on their ticks, so half a glyph sticks out above.
  const int top = map_top;
  static_assert(map_top >= margin + glyph_height / 2);
  const int content_height = std::max(m.height, bar_height + glyph_height / 2 + 8 + swatch_block);
  const int width = map_left + m.width + gap + bar_width + tick_length + 2 + label_room + margin;
  const int height = top + content_height + margin;
  Canvas canvas(width, height);
  draw_map(canvas, image, iz, m, map_left, top,
           [&](std::size_t i) { return flow_colour(image.flow[i], scale); });

  const int bx = map_left + m.width + gap;
  const int text_x = bx + bar_width + tick_length + 2;
  int y = top;
  if (scale) {
    for (int row = 0; row < bar_height; ++row) {
      const double t = 1.0 - (row + 0.5) / bar_height;
      canvas.fill(bx, top + row, bar_width, 1, scale_colour(t));
    }
    canvas.frame(bx, top, bar_width, bar_height);
    std::vector<int> used;
    auto tick = [&](double t, double value, bool always) {
      const int ty = top + static_cast<int>(std::lround((1.0 - t) * (bar_height - 1)));
      if (!always) {
        for (int u : used) {
          if (std::abs(u - ty) < min_label_spacing) return;
        }
      }
      used.push_back(ty);
      canvas.fill(bx + bar_width, ty, tick_length, 1, black);
      canvas.text(text_x, ty - glyph_height / 2, label(value));
    };
    const double lo = scale_limits->first, hi = scale_limits->second;
    tick(0.0, lo, true);
    tick(1.0, hi, true);
    for (double k = std::ceil(scale->log_low); k <= std::floor(scale->log_high); k += 1.0) {
      tick((k - scale->log_low) / (scale->log_high - scale->log_low), std::pow(10.0, k), false);
    }
    y = top + bar_height + glyph_height / 2 + 8;
  }
  if (any_no_flow) {
    canvas.fill(bx, y, bar_width, swatch_height, no_flow_colour);
    canvas.frame(bx, y, bar_width, swatch_height);
    canvas.text(text_x, y, "0");
    y += swatch_height + 8;
  }
  if (any_nan) {
    canvas.fill(bx, y, bar_width, swatch_height, nan_colour);
    canvas.frame(bx, y, bar_width, swatch_height);
    canvas.text(text_x, y, "NaN");
  }
  return canvas.take();
}

Outcome write_png(const std::string& file_name, const RgbImage& picture) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(picture.width);
  png.height = static_cast<png_uint_32>(picture.height);
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_file(&png, file_name.c_str(), 0, picture.rgb.data(), 0, nullptr) == 0) {
    std::string message =
        textio::shown_name(file_name) + ": cannot write the picture (" + png.message + ")";
    png_image_free(&png);
    return Outcome::failure(std::move(message));
  }
  return Outcome::success();
}

std::string indicator_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz) {
  return prefix + "_indicator_z" + layer_suffix(iz, nz) + ".png";
}

std::string flow_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz) {
  return prefix + "_flow_z" + layer_suffix(iz, nz) + ".png";
}

Outcome write_layer_pictures(const TrainingImage& image, const std::string& prefix,
                             std::size_t max_layers, PicturesWritten& written) {
  if (image.blocks() == 0) {
    written.notes.push_back("the grid has no blocks: no pictures");
    return Outcome::success();
  }
  const std::vector<std::int32_t> layers = layers_to_draw(image.nz, max_layers);
  const auto scale = flow_scale(image);
  for (std::int32_t iz : layers) {
    const std::string a = indicator_picture_name(prefix, iz, image.nz);
    if (Outcome o = write_png(a, indicator_picture(image, iz)); !o.ok) return o;
    written.files.push_back(a);
    const std::string b = flow_picture_name(prefix, iz, image.nz);
    if (Outcome o = write_png(b, flow_picture(image, iz, scale)); !o.ok) return o;
    written.files.push_back(b);
  }
  if (layers.size() < static_cast<std::size_t>(image.nz)) {
    std::string drawn;
    for (std::int32_t iz : layers) drawn += (drawn.empty() ? "" : ", ") + std::to_string(iz);
    written.notes.push_back("pictures of " + std::to_string(layers.size()) + " of the " +
                            std::to_string(image.nz) + " z layers: " + drawn);
    written.notes.push_back(
        "the other " + std::to_string(image.nz - static_cast<std::int32_t>(layers.size())) +
        " layers are left out; the .vti file holds every layer");
  }
  const MapGeometry m = map_geometry(image.nx, image.ny);
  if (m.block_pixels == 0) {
    written.notes.push_back("the grid is more than " + std::to_string(max_map_pixels) +
                            " blocks across: the pictures show a sample of the blocks");
  }
  return Outcome::success();
}

}  // namespace varek::picture
