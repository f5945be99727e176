// The parts the pictures are made of: the colours, the size of a map of
// blocks, a map with its axes and its inlet and outlet faces, the legends and
// the title. Each part is a Scene in coordinates of its own, so the pictures
// (layer_pictures.h, grid_overview.h) only place parts beside each other.
//
// All text is the pictures' own bitmap font at text_scale.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas.h"
#include "scene.h"

namespace varek::picture {

inline constexpr Rgb rock_colour{45, 55, 85};       // indicator 0, the matrix
inline constexpr Rgb vein_colour{250, 185, 20};     // indicator 1
inline constexpr Rgb no_flow_colour{170, 170, 170}; // flow zero or below
inline constexpr Rgb nan_colour{255, 0, 255};       // flow not a number
// The ends of the flow scale: the lowest and the highest positive flow.
inline constexpr Rgb scale_low_colour{68, 1, 84};
inline constexpr Rgb scale_high_colour{253, 231, 37};
// The strips beside the inlet face (ix = 1) and the outlet face (ix = nx).
inline constexpr Rgb inlet_colour{0, 114, 178};
inline constexpr Rgb outlet_colour{213, 94, 0};
// A block of two training images of one model (difference_pictures.h): vein
// in both and in neither keep the indicator's colours; a block vein in one
// image only gets a colour far from both and from each other, red for the
// line solver's image, sky blue for the converged one.
inline constexpr Rgb line_only_colour{220, 30, 70};
inline constexpr Rgb converged_only_colour{90, 200, 245};

inline constexpr int text_scale = 2;
// White pixels around every picture.
inline constexpr int picture_margin = 16;

// How big a map of blocks is drawn. A map gets whole pixels per block, the
// same across and down, aiming at target_pixels along its longer side, at
// most max_block_pixels; a side of fewer than min_short_side pixels gets
// taller (or wider) blocks, up to max_block_pixels; each row is at least
// min_row_pixels high. A grid more than max_pixels blocks along a side is
// sampled instead: max_pixels pixels along that side, each pixel showing the
// block under its corner.
struct MapSizing {
  int target_pixels;
  int max_block_pixels;
  int max_pixels;
  int min_short_side;
  int min_row_pixels;
};
inline constexpr MapSizing layer_map_sizing{600, 64, 4096, 64, 1};
inline constexpr MapSizing panel_map_sizing{150, 16, 150, 24, 1};
// Sections through a flat grid: at least 6 pixels a layer.
inline constexpr MapSizing section_map_sizing{600, 32, 4096, 96, 6};

struct MapGeometry {
  int width = 0, height = 0;
  // Pixels per block across and down; 0 when the map is sampled.
  int block_width = 0, block_height = 0;
};
// Precondition: columns >= 1, rows >= 1.
MapGeometry map_geometry(std::int64_t columns, std::int64_t rows, const MapSizing& sizing);

// The logarithmic flow scale: [low, high], both positive.
using FlowLimits = std::pair<double, double>;
// A colour of the scale for the position t in [0, 1] (clamped; NaN is 0).
Rgb scale_colour(double t);
// Grey for a flow of zero or below (or for every flow when there is no scale),
// magenta for NaN, the top of the scale for infinity.
Rgb flow_colour(float flow, const std::optional<FlowLimits>& scale);

// A map of `columns` x `rows` blocks, columns to the right, rows upwards.
struct MapPlot {
  MapGeometry map;
  std::int32_t columns = 1, rows = 1;
  std::string column_name, row_name;  // the axes' names: "ix", "iy", "iz"
  bool ticks = true;                  // numbered axes below and to the left
  // The first column is the inlet face and the last the outlet face: strips
  // beside them, with words above when face_labels.
  bool faces = false;
  bool face_labels = true;
  std::function<Rgb(std::int32_t column, std::int32_t row)> colour;  // 0-based
};
// The map's top-left pixel at (0, 0).
Scene plot_scene(const MapPlot& plot);

// The words over the face strips, longest first: "inlet ix = 1" and
// "outlet ix = nx", "inlet" and "outlet", "in" and "out". A map too narrow for
// the first pair has its legend say which face is which (faces_legend).
struct FaceWords {
  std::string in, out;
};
std::vector<FaceWords> face_words(std::int32_t nx);
bool face_words_shortened(const MapPlot& plot);

// The centre of 1-based block k of an axis of n blocks drawn over `pixels`.
int block_centre(std::int32_t k, std::int32_t n, int pixels);

// Lines of text one under another, the first at the top-left (0, 0).
Scene text_lines(const std::vector<std::string>& lines);

// The parts of a legend, each with its top-left at (0, 0).
Scene indicator_legend();
Scene faces_legend(std::int32_t nx);
// The named colour bar of the flow, `height` pixels, with tick values; the
// band of thresholds that give the indicators, when known, is bracketed
// beside it. Swatches follow for flows of zero or below and for NaN when the
// grid has such blocks.
struct FlowLegendContent {
  std::string name = "flow per block";  // the bar's name, above "log scale"
  std::optional<FlowLimits> scale;
  int bar_height = 240;
  std::optional<FlowLimits> threshold_band;
  bool any_no_flow = false, any_nan = false;
};
Scene flow_legend(const FlowLegendContent& plot);

// Parts one under another, `gap` pixels apart, their left edges at x = 0.
Scene stacked(const std::vector<Scene>& parts, int gap);

// A layer picture's parts placed: the map scene with its top-left pixel at
// (0, 0), the title's lines above it, the legend to its right, top-aligned
// with the map.
Scene titled_map(const Scene& map, const std::vector<std::string>& title, const Scene& legend);

// A legend of coloured swatches, one under another, each with its label.
Scene swatch_legend(const std::vector<std::pair<Rgb, std::string>>& swatches);

// A number as the console summary writes it (free format, trimmed).
std::string flow_number(float value);

}  // namespace varek::picture
