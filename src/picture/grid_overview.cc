#include "grid_overview.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <utility>

#include "bitmap_font.h"
#include "plot_parts.h"

namespace varek::picture {

namespace {

constexpr int pair_gap = 16;      // between a panel's indicator and flow maps
constexpr int panel_gap = 24;     // between panels
constexpr int caption_gap = 6;    // between a caption and its map
constexpr double panel_ratio = 1.6;  // the grid of panels aims at this width : height

int text_w(const std::string& s) { return text_width(s, text_scale); }

Rgb indicator_colour(std::uint8_t indicator) { return indicator == 1 ? vein_colour : rock_colour; }

std::string share(std::size_t part, std::size_t whole) {
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return percent;
}

// The title lines that every picture of the grid ends with: the threshold
// in use, when known.
std::vector<std::string> with_threshold_used(std::vector<std::string> title,
                                             const PictureContext& c) {
  if (!c.threshold_used_line.empty()) title.push_back(c.threshold_used_line);
  return title;
}

}  // namespace

namespace {

// The number of columns whose grid of n panels of w x h pixels comes nearest
// the overview's ratio of width to height.
std::size_t panel_columns(std::size_t n, int w, int h) {
  std::size_t columns = 1;
  double best = 1e300;
  for (std::size_t cols = 1; cols <= n; ++cols) {
    const std::size_t rows = (n + cols - 1) / cols;
    const double ratio = static_cast<double>(cols * static_cast<std::size_t>(w + panel_gap)) /
                         static_cast<double>(rows * static_cast<std::size_t>(h + panel_gap));
    const double miss = std::abs(std::log(ratio / panel_ratio));
    if (miss < best - 1e-9) {
      best = miss;
      columns = cols;
    }
  }
  return columns;
}

}  // namespace

RgbImage overview_picture(const PictureContext& c, const std::vector<std::int32_t>& layers) {
  const ti::TrainingImage& image = *c.image;
  const std::size_t per_layer =
      static_cast<std::size_t>(image.nx) * static_cast<std::size_t>(image.ny);
  MapPlot base;
  base.map = map_geometry(image.nx, image.ny, panel_map_sizing);
  base.columns = image.nx;
  base.rows = image.ny;
  base.ticks = false;
  base.faces = true;
  base.face_labels = false;
  const int pair_width = 2 * base.map.width + pair_gap;

  // Each panel: its label, then the indicator and the flow of the layer.
  std::vector<std::string> labels;
  bool with_share = true;
  for (std::int32_t iz : layers) {
    // Precondition: a layer of the grid.
    assert(iz >= 1 && iz <= image.nz);
    const auto begin = image.indicator.begin() +
                       static_cast<std::ptrdiff_t>(per_layer * static_cast<std::size_t>(iz - 1));
    const auto veins = static_cast<std::size_t>(
        std::count(begin, begin + static_cast<std::ptrdiff_t>(per_layer), 1));
    labels.push_back("z = " + std::to_string(iz) + "   vein " + share(veins, per_layer) + " %");
    with_share = with_share && text_w(labels.back()) <= pair_width;
  }
  std::vector<Scene> panels;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    const auto z = static_cast<std::size_t>(layers[k] - 1);
    MapPlot ind = base, flo = base;
    ind.colour = [&image, z](std::int32_t ix, std::int32_t iy) {
      return indicator_colour(image.indicator[image.index(static_cast<std::size_t>(ix),
                                                          static_cast<std::size_t>(iy), z)]);
    };
    const auto scale = c.scale;
    flo.colour = [&image, z, scale](std::int32_t ix, std::int32_t iy) {
      return flow_colour(image.flow[image.index(static_cast<std::size_t>(ix),
                                                static_cast<std::size_t>(iy), z)],
                         scale);
    };
    Scene p;
    const std::string label =
        with_share ? labels[k] : "z = " + std::to_string(layers[k]);
    p.text(0, 0, label, text_scale);
    const int map_y = text_height(text_scale) + caption_gap + 1;
    p.add(plot_scene(ind), 0, map_y);
    p.add(plot_scene(flo), base.map.width + pair_gap, map_y);
    panels.push_back(std::move(p));
  }
  int panel_w = 0, panel_h = 0;
  for (const Scene& p : panels) {
    const Box b = p.bounds();
    panel_w = std::max(panel_w, b.width());
    panel_h = std::max(panel_h, b.height());
  }
  const std::size_t n = panels.size();
  const std::size_t columns = panel_columns(n, panel_w, panel_h);
  Scene body;
  for (std::size_t k = 0; k < n; ++k) {
    const Box b = panels[k].bounds();
    const int x = static_cast<int>(k % columns) * (panel_w + panel_gap);
    const int y = static_cast<int>(k / columns) * (panel_h + panel_gap);
    body.add(panels[k], x - b.x0, y - b.y0);
  }

  std::string which = layers.size() == static_cast<std::size_t>(image.nz)
                          ? "all " + std::to_string(image.nz) + " z layers"
                          : std::to_string(layers.size()) + " of the " +
                                std::to_string(image.nz) + " z layers";
  const std::vector<std::string> title = {
      c.file_name + "   overview of " + which,
      "each panel: indicator (left) and flow (right), ix to the right, iy up",
      c.vein_line, c.threshold_line};
  const Scene legend =
      stacked({indicator_legend(), faces_legend(image.nx), flow_legend(flow_legend_content(c, 200))},
              18);
  const Scene s = titled_map(body, with_threshold_used(title, c), legend);
  return render(s, s.bounds(), picture_margin);
}

std::int32_t section_position(const ti::TrainingImage& image, SectionAxis axis) {
  return axis == SectionAxis::x ? (image.ny + 1) / 2 : (image.nx + 1) / 2;
}

RgbImage section_picture(const PictureContext& c, SectionAxis axis) {
  const ti::TrainingImage& image = *c.image;
  const bool along_x = axis == SectionAxis::x;
  const std::int32_t at = section_position(image, axis);
  const auto fixed = static_cast<std::size_t>(at - 1);
  MapPlot base;
  base.columns = along_x ? image.nx : image.ny;
  base.rows = image.nz;
  base.map = map_geometry(base.columns, base.rows, section_map_sizing);
  base.column_name = along_x ? "ix" : "iy";
  base.row_name = "iz";
  // The faces ix = 1 and ix = nx are the ends of an x-z section; a y-z
  // section lies parallel to them.
  base.faces = along_x;
  const auto block = [&image, along_x, fixed](std::int32_t col, std::int32_t iz) {
    const auto a = static_cast<std::size_t>(col), z = static_cast<std::size_t>(iz);
    return along_x ? image.index(a, fixed, z) : image.index(fixed, a, z);
  };
  MapPlot ind = base, flo = base;
  ind.colour = [&image, block](std::int32_t col, std::int32_t iz) {
    return indicator_colour(image.indicator[block(col, iz)]);
  };
  const auto scale = c.scale;
  flo.colour = [&image, block, scale](std::int32_t col, std::int32_t iz) {
    return flow_colour(image.flow[block(col, iz)], scale);
  };
  std::size_t veins = 0;
  for (std::int32_t iz = 0; iz < base.rows; ++iz) {
    for (std::int32_t col = 0; col < base.columns; ++col) veins += image.indicator[block(col, iz)] == 1;
  }
  const std::size_t blocks =
      static_cast<std::size_t>(base.columns) * static_cast<std::size_t>(base.rows);

  // The indicator above the flow, each under its caption; beside it when the
  // section is taller than wide.
  const bool beside = base.map.height > base.map.width;
  Scene body;
  int at_x = 0, at_y = 0;
  const int caption_room = caption_gap + text_height(text_scale);
  for (const auto& [plot, caption] :
       {std::pair{&ind, "indicator"}, std::pair{&flo, "flow per block"}}) {
    const Scene p = plot_scene(*plot);
    const Box b = p.bounds();
    if (!body.bounds().empty()) {
      if (beside) at_x = body.bounds().x1 + panel_gap - b.x0;
      else at_y = body.bounds().y1 + panel_gap + caption_room - b.y0;
    }
    body.text(at_x + b.x0, at_y + b.y0 - caption_room, caption, text_scale);
    body.add(p, at_x, at_y);
  }

  const std::string name = along_x ? "x-z section at iy = " : "y-z section at ix = ";
  const std::string of = std::to_string(along_x ? image.ny : image.nx);
  const std::vector<std::string> title = {
      c.file_name + "   " + name + std::to_string(at) + " of " + of,
      along_x ? std::string("z up (iz = 1 at the bottom), ix to the right")
              : "z up (iz = 1 at the bottom); parallel to the inlet face ix = 1 and the outlet "
                "face ix = " + std::to_string(image.nx),
      c.vein_line + ", in this section " + share_text(veins, blocks), c.threshold_line};
  const int bar = std::clamp(body.bounds().height() / 2, 200, 400);
  std::vector<Scene> legend_parts = {indicator_legend()};
  if (face_words_shortened(base)) legend_parts.push_back(faces_legend(image.nx));
  legend_parts.push_back(flow_legend(flow_legend_content(c, bar)));
  const Scene legend = stacked(legend_parts, 18);
  const Scene s = titled_map(body, with_threshold_used(title, c), legend);
  return render(s, s.bounds(), picture_margin);
}

std::string overview_picture_name(const std::string& prefix) { return prefix + "_overview.png"; }

std::string section_picture_name(const std::string& prefix, SectionAxis axis) {
  return prefix + (axis == SectionAxis::x ? "_section_xz.png" : "_section_yz.png");
}

}  // namespace varek::picture
