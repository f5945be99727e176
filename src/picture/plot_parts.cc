#include "plot_parts.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>

#include "axis_ticks.h"
#include "bitmap_font.h"
#include "free_format.h"

namespace varek::picture {

namespace {

constexpr int tick_length = 5;
constexpr int tick_gap = 3;        // between a tick and its label
constexpr int line_gap = 4;        // between lines of text
constexpr int name_gap = 14;       // between the tick labels and the axis name
constexpr int labelled_strip = 6;  // face strips of a numbered map
constexpr int plain_strip = 3;     // face strips of a small panel
constexpr int swatch_width = 24;
constexpr int swatch_height = 16;
constexpr int bar_width = 24;

int char_width() { return text_width("0", text_scale); }
int line_height() { return text_height(text_scale); }
// Text is placed by its box; the capitals and digits fill its top 7 rows.
int cap_height() { return 7 * text_scale; }

std::string tick_label(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2E", value);
  return buffer;
}

int text_w(const std::string& s) { return text_width(s, text_scale); }

}  // namespace

std::vector<FaceWords> face_words(std::int32_t nx) {
  return {{"inlet ix = 1", "outlet ix = " + std::to_string(nx)}, {"inlet", "outlet"}, {"in", "out"}};
}

bool face_words_shortened(const MapPlot& plot) {
  if (!plot.faces || !plot.face_labels) return false;
  const FaceWords full = face_words(plot.columns).front();
  const int strip = labelled_strip;
  return -1 - strip + text_w(full.in) + char_width() > plot.map.width + 1 + strip - text_w(full.out);
}

MapGeometry map_geometry(std::int64_t columns, std::int64_t rows, const MapSizing& sizing) {
  // Precondition: a map with blocks.
  assert(columns >= 1 && rows >= 1);
  const std::int64_t longer = std::max(columns, rows);
  MapGeometry m;
  if (longer > sizing.max_pixels) {
    const double factor = static_cast<double>(sizing.max_pixels) / static_cast<double>(longer);
    const auto side = [&](std::int64_t n) {
      const std::int64_t sampled = std::max<std::int64_t>(1, std::llround(static_cast<double>(n) * factor));
      const std::int64_t least = std::min<std::int64_t>(sizing.min_short_side, n * sizing.max_block_pixels);
      return std::max(sampled, least);
    };
    m.width = static_cast<int>(side(columns));
    m.height = static_cast<int>(std::max(
        side(rows), std::min<std::int64_t>(rows * sizing.min_row_pixels, sizing.max_pixels)));
    return m;
  }
  const int cell = static_cast<int>(
      std::clamp<std::int64_t>(sizing.target_pixels / longer, 1, sizing.max_block_pixels));
  // Blocks along a short side grow until it is min_short_side long.
  const auto block = [&](std::int64_t n) {
    const std::int64_t wanted = (sizing.min_short_side + n - 1) / n;
    return static_cast<int>(std::clamp<std::int64_t>(wanted, cell, std::max(cell, sizing.max_block_pixels)));
  };
  m.block_width = block(columns);
  m.block_height = std::max(block(rows), sizing.min_row_pixels);
  // A tall stack of rows at their least height stays within max_pixels.
  if (rows * m.block_height > sizing.max_pixels) {
    m.block_height = std::max(cell, static_cast<int>(sizing.max_pixels / rows));
  }
  m.width = static_cast<int>(columns) * m.block_width;
  m.height = static_cast<int>(rows) * m.block_height;
  return m;
}

Rgb scale_colour(double t) {
  // A perceptually even scale from dark purple through teal to yellow.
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

namespace {

double scale_position(double flow, const FlowLimits& scale) {
  const double lo = std::log10(scale.first), hi = std::log10(scale.second);
  return (std::log10(flow) - lo) / (hi - lo);
}

}  // namespace

Rgb flow_colour(float f, const std::optional<FlowLimits>& scale) {
  if (std::isnan(f)) return nan_colour;
  if (!(f > 0.0f) || !scale) return no_flow_colour;
  if (std::isinf(f)) return scale_colour(1.0);
  return scale_colour(scale_position(static_cast<double>(f), *scale));
}

int block_centre(std::int32_t k, std::int32_t n, int pixels) {
  // The block's first and last pixel as the map's sampling finds them.
  const auto first = [&](std::int64_t b) {
    return static_cast<int>((b * pixels + n - 1) / n);
  };
  const int a = first(k - 1), b = std::max(a, first(k) - 1);
  return (a + b) / 2;
}

Scene plot_scene(const MapPlot& plot) {
  Scene s;
  const MapGeometry& m = plot.map;
  const std::int64_t columns = plot.columns, rows = plot.rows;
  auto colour = plot.colour;
  s.raster(0, 0, m.width, m.height, [=](int px, int py) {
    const auto c = static_cast<std::int32_t>(px * columns / m.width);
    const auto from_top = static_cast<std::int32_t>(py * rows / m.height);
    return colour(c, static_cast<std::int32_t>(rows - 1 - from_top));
  });
  s.frame(0, 0, m.width, m.height);

  const int strip = plot.faces ? (plot.face_labels ? labelled_strip : plain_strip) : 0;
  if (plot.faces) {
    s.fill(-1 - strip, 0, strip, m.height, inlet_colour);
    s.fill(m.width + 1, 0, strip, m.height, outlet_colour);
  }
  if (plot.faces && plot.face_labels) {
    const std::vector<FaceWords> words = face_words(plot.columns);
    const int row = -1 - line_gap - line_height();
    const int in_x = -1 - strip;
    const int out_end = m.width + 1 + strip;
    // The longest words that fit side by side over the map; when even the
    // shortest do not, the inlet's stand a line higher.
    std::size_t k = 0;
    while (k + 1 < words.size() &&
           in_x + text_w(words[k].in) + char_width() > out_end - text_w(words[k].out)) {
      ++k;
    }
    const bool one_row = in_x + text_w(words[k].in) + char_width() <= out_end - text_w(words[k].out);
    s.text(in_x, one_row ? row : row - line_height() - line_gap, words[k].in, text_scale,
           inlet_colour);
    s.text(out_end - text_w(words[k].out), row, words[k].out, text_scale, outlet_colour);
  }
  if (!plot.ticks) return s;

  // The left axis: rows upwards from 1.
  const int left = -1 - strip - tick_length;
  const auto row_ticks =
      axis_ticks(plot.rows, static_cast<double>(m.height) / static_cast<double>(rows),
                 2 * line_height() + 8);
  int widest = 0;
  for (std::int32_t r : row_ticks) {
    const int y = m.height - 1 - block_centre(r, plot.rows, m.height);
    const std::string label = std::to_string(r);
    s.fill(left, y, tick_length, 1, black);
    s.text(left - tick_gap - text_w(label), y - cap_height() / 2, label, text_scale);
    widest = std::max(widest, text_w(label));
  }
  s.text(left - tick_gap - widest - name_gap - text_w(plot.row_name),
         m.height / 2 - cap_height() / 2, plot.row_name, text_scale);

  // The bottom axis: columns to the right from 1.
  const int top = m.height + 1;
  const std::string longest = std::to_string(plot.columns);
  const auto column_ticks =
      axis_ticks(plot.columns, static_cast<double>(m.width) / static_cast<double>(columns),
                 2 * text_w(longest) + char_width());
  for (std::int32_t c : column_ticks) {
    const int x = block_centre(c, plot.columns, m.width);
    const std::string label = std::to_string(c);
    s.fill(x, top, 1, tick_length, black);
    s.text(x - text_w(label) / 2, top + tick_length + tick_gap, label, text_scale);
  }
  s.text(m.width / 2 - text_w(plot.column_name) / 2,
         top + tick_length + tick_gap + line_height() + line_gap, plot.column_name, text_scale);
  return s;
}

Scene text_lines(const std::vector<std::string>& lines) {
  Scene s;
  int y = 0;
  for (const std::string& line : lines) {
    s.text(0, y, line, text_scale);
    y += line_height() + line_gap;
  }
  return s;
}

namespace {

Scene swatch(Rgb colour, const std::string& label) {
  Scene s;
  s.fill(0, 0, swatch_width, swatch_height, colour);
  s.frame(0, 0, swatch_width, swatch_height);
  s.text(swatch_width + 2 * tick_gap, (swatch_height - cap_height()) / 2, label, text_scale);
  return s;
}

}  // namespace

Scene swatch_legend(const std::vector<std::pair<Rgb, std::string>>& swatches) {
  std::vector<Scene> parts;
  for (const auto& [colour, label] : swatches) parts.push_back(swatch(colour, label));
  return stacked(parts, line_gap + 2);
}

Scene indicator_legend() {
  return swatch_legend({{vein_colour, "vein (1)"}, {rock_colour, "matrix (0)"}});
}

Scene faces_legend(std::int32_t nx) {
  return swatch_legend(
      {{inlet_colour, "inlet ix = 1"}, {outlet_colour, "outlet ix = " + std::to_string(nx)}});
}

Scene titled_map(const Scene& map, const std::vector<std::string>& title, const Scene& legend) {
  // Between the title and the map, and between the map's right side and
  // the legend.
  constexpr int title_gap = 14, legend_gap = 36;
  Scene s;
  const Box mb = map.bounds();
  const Scene t = text_lines(title);
  s.add(map, 0, 0);
  s.add(t, mb.x0, mb.y0 - title_gap - t.bounds().height());
  s.add(legend, mb.x1 + legend_gap - legend.bounds().x0, 0);
  return s;
}

Scene flow_legend(const FlowLegendContent& legend) {
  std::vector<Scene> parts;
  parts.push_back(text_lines({legend.name, "log scale"}));
  if (legend.scale) {
    Scene bar;
    const int h = legend.bar_height;
    // The name's lines end a little above; the top label sticks up by half.
    const int top = cap_height() / 2;
    for (int row = 0; row < h; ++row) {
      const double t = 1.0 - (row + 0.5) / h;
      bar.fill(0, top + row, bar_width, 1, scale_colour(t));
    }
    bar.frame(0, top, bar_width, h);
    const auto y_of = [&](double flow) {
      const double t = std::clamp(scale_position(flow, *legend.scale), 0.0, 1.0);
      return top + static_cast<int>(std::lround((1.0 - t) * (h - 1)));
    };
    std::vector<int> used;
    const int spacing = line_height() + 4;
    const auto tick = [&](double value, bool always) {
      const int y = y_of(value);
      if (!always) {
        for (int u : used) {
          if (std::abs(u - y) < spacing) return;
        }
      }
      used.push_back(y);
      bar.fill(bar_width + 1, y, tick_length, 1, black);
      bar.text(bar_width + 1 + tick_length + tick_gap, y - cap_height() / 2, tick_label(value),
               text_scale);
    };
    const double lo = legend.scale->first, hi = legend.scale->second;
    tick(lo, true);
    tick(hi, true);
    // Powers of ten between the ends; within less than two decades also the
    // values 2 and 5 times a power of ten.
    const double k0 = std::ceil(std::log10(lo)), k1 = std::floor(std::log10(hi));
    const bool fine = k1 - k0 < 1.0;
    for (double k = std::floor(std::log10(lo)); k <= k1; k += 1.0) {
      for (double f : {1.0, 2.0, 5.0}) {
        if (f != 1.0 && !fine) continue;
        const double v = f * std::pow(10.0, k);
        if (v > lo && v < hi) tick(v, false);
      }
    }
    if (legend.threshold_band) {
      // A bracket on the left of the bar over the thresholds that make the
      // indicators, and the letter t.
      const int ya = y_of(legend.threshold_band->second), yb = y_of(legend.threshold_band->first);
      const int y0 = std::min(ya, yb), y1 = std::max(std::max(ya, yb), y0 + 2);
      bar.fill(-4, y0, 2, y1 - y0 + 1, black);
      bar.fill(-4, y0, 4, 1, black);
      bar.fill(-4, y1, 4, 1, black);
      bar.text(-6 - char_width(), (y0 + y1) / 2 - cap_height() / 2, "t", text_scale);
    }
    parts.push_back(std::move(bar));
  }
  if (legend.any_no_flow) parts.push_back(swatch(no_flow_colour, "0 or below"));
  if (legend.any_nan) parts.push_back(swatch(nan_colour, "not a number"));
  return stacked(parts, line_gap + 4);
}

Scene stacked(const std::vector<Scene>& parts, int gap) {
  Scene s;
  int y = 0;
  bool first = true;
  for (const Scene& part : parts) {
    const Box b = part.bounds();
    if (b.empty()) continue;
    if (!first) y += gap;
    first = false;
    s.add(part, 0, y - b.y0);
    y += b.height();
  }
  return s;
}

std::string flow_number(float value) {
  std::string s = textio::free_real(value);
  const std::size_t first = s.find_first_not_of(' ');
  const std::size_t last = s.find_last_not_of(' ');
  return first == std::string::npos ? s : s.substr(first, last - first + 1);
}

}  // namespace varek::picture
