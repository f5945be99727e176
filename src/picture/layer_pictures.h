// Pictures of the z layers of a training image, as PNG files.
//
// Each drawn layer gets two pictures: the indicator in two colours (vein
// blocks bright amber, the others dark slate) with a small legend, and the
// flow on a logarithmic colour scale with a colour bar labelled with its
// limits and the powers of ten between them. Blocks whose flow is zero or
// below are grey, blocks whose flow is not a number magenta. One colour scale
// serves every layer, so layers compare. As on a map, y points up: the row
// iy = ny is the top of the picture, ix = 1 its left edge.
//
// Each block is several pixels wide, so that small grids are visible; a grid
// more than max_map_pixels blocks across is sampled (each pixel shows the
// block under its corner).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "training_image_reader.h"

namespace varek::picture {

inline constexpr std::size_t default_max_layers = 12;
inline constexpr int max_map_pixels = 4096;

// The z layers (1-based) that get pictures: every layer when nz <= max_layers,
// otherwise max_layers of them spread evenly from 1 to nz, both ends included.
// Precondition: max_layers >= 2.
std::vector<std::int32_t> layers_to_draw(std::int32_t nz, std::size_t max_layers);

// The colours of the pictures.
struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
inline constexpr Rgb rock_colour{45, 55, 85};       // indicator 0
inline constexpr Rgb vein_colour{250, 185, 20};     // indicator 1
inline constexpr Rgb no_flow_colour{170, 170, 170}; // flow zero or below
inline constexpr Rgb nan_colour{255, 0, 255};       // flow not a number
// The ends of the flow scale: the lowest and the highest positive flow.
inline constexpr Rgb scale_low_colour{68, 1, 84};
inline constexpr Rgb scale_high_colour{253, 231, 37};

// Both pictures of a layer place the top-left pixel of the map here.
inline constexpr int map_left = 12;
inline constexpr int map_top = 19;

// The map part of a picture: its size in pixels and the block under a pixel.
struct MapGeometry {
  int width = 0, height = 0;
  int block_pixels = 0;  // pixels per block, 0 when the grid is sampled
};
// Precondition: nx >= 1, ny >= 1.
MapGeometry map_geometry(std::int32_t nx, std::int32_t ny);

// An 8-bit RGB picture, rows from the top.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // width*height*3
};

// The logarithmic colour scale of the flow: [low, high], both positive.
// Empty when no flow is a positive finite number.
std::optional<std::pair<double, double>> flow_scale(const TrainingImage& image);

// Precondition for both: image has blocks, 1 <= iz <= nz.
RgbImage indicator_picture(const TrainingImage& image, std::int32_t iz);
RgbImage flow_picture(const TrainingImage& image, std::int32_t iz,
                      const std::optional<std::pair<double, double>>& scale);

// Writes `picture` through libpng.
Outcome write_png(const std::string& file_name, const RgbImage& picture);

struct PicturesWritten {
  std::vector<std::string> files;
  std::vector<std::string> notes;  // what was left out, and sampling
};

// Writes <prefix>_indicator_z<iz>.png and <prefix>_flow_z<iz>.png for each
// layer of layers_to_draw (iz zero-padded to the width of nz). Nothing when
// the grid has no blocks. Stops at the first file that cannot be written.
Outcome write_layer_pictures(const TrainingImage& image, const std::string& prefix,
                             std::size_t max_layers, PicturesWritten& written);

// The names write_layer_pictures uses.
std::string indicator_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz);
std::string flow_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz);

}  // namespace varek::picture
