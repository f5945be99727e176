// Pictures of a training image, as PNG files.
//
// Each drawn z layer gets two pictures of exactly the same size, with the map
// of blocks at the same place, so that they line up side by side: the
// indicator (vein blocks amber, the matrix dark slate) with its legend, and
// the flow on a logarithmic colour scale with a named colour bar. Blocks whose
// flow is zero or below are grey, blocks whose flow is not a number magenta.
// One colour scale serves every picture, so layers compare. As on a map, y
// points up: the row iy = ny is the top of the map, ix = 1 its left edge.
// Both pictures carry a title (the file, the layer, the vein blocks, the
// thresholds the indicators allow and, when it is known, the threshold in
// use), numbered ix and iy axes, and strips that mark the inlet face ix = 1
// (blue, left) and the outlet face ix = nx (orange, right). With the model's
// permeability a third picture of the same size shows it on a logarithmic
// colour scale of its own, grey for values of zero or below.
//
// A grid of more than one layer also gets an overview of the drawn layers and
// two vertical sections through its middle (grid_overview.h).
//
// A map has whole pixels per block, the same across and down, sized by the
// block counts (plot_parts.h: MapSizing); a grid more than 4096 blocks across
// is sampled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"
#include "outcome.h"
#include "picture_context.h"
#include "plot_parts.h"
#include "replacing_files.h"
#include "summary.h"
#include "training_image_reader.h"

namespace varek::picture {

inline constexpr std::size_t default_max_layers = 12;

// The z layers (1-based) that get pictures: every layer when nz <= max_layers,
// otherwise max_layers of them spread evenly from 1 to nz, both ends included.
// Precondition: max_layers >= 2.
std::vector<std::int32_t> layers_to_draw(std::int32_t nz, std::size_t max_layers);

// Where the map of a layer picture sits: its top-left pixel and its size.
// The same for the indicator and the flow picture of the layer.
struct LayerLayout {
  int width = 0, height = 0;  // of the picture
  int map_x = 0, map_y = 0;
  MapGeometry map;
};
// Precondition for these: 1 <= iz <= nz of the context's image; for
// permeability_picture, a context with a permeability.
LayerLayout layer_layout(const PictureContext& context, std::int32_t iz);
RgbImage indicator_picture(const PictureContext& context, std::int32_t iz);
RgbImage flow_picture(const PictureContext& context, std::int32_t iz);
RgbImage permeability_picture(const PictureContext& context, std::int32_t iz);

// The title of a layer's picture of `what` ("indicator", "flow per block"),
// one entry a line: the file, the layer and `what`; the vein blocks; the
// thresholds the indicators allow; the threshold in use, when known.
std::vector<std::string> layer_title_lines(const PictureContext& context, std::int32_t iz,
                                           std::string_view what);

// The map of a layer of nx x ny blocks as every layer picture draws it: its
// size, the ix and iy axes and the face strips; colours not set.
// Precondition: nx >= 1, ny >= 1.
MapPlot layer_map_plot(std::int32_t nx, std::int32_t ny);

// Writes `picture` through libpng as one file of a set that takes its place
// together (textio::ReplacingFiles).
textio::Outcome write_png(textio::ReplacingFiles& files, const std::string& file_name,
                  const RgbImage& picture);
// The same picture on its own, in place once complete.
textio::Outcome write_png(const std::string& file_name, const RgbImage& picture);

struct PicturesWritten {
  std::vector<std::string> files;
  // The files as the console reports them: a layer's pictures on one line.
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> notes;  // what was left out, and sampling
};

// The names write_pictures uses, in the order it writes them:
// <prefix>_indicator_z<iz>.png, <prefix>_flow_z<iz>.png and, with
// `permeability`, <prefix>_permeability_z<iz>.png for each layer of
// layers_to_draw (iz zero-padded to the width of nz), then, when nz > 1,
// <prefix>_overview.png, <prefix>_section_xz.png and <prefix>_section_yz.png.
std::vector<std::string> picture_names(const ti::TrainingImage& image, const std::string& prefix,
                                       std::size_t max_layers, bool permeability = false);
// <prefix>_<what>_z<iz>.png, iz zero-padded to the width of nz.
std::string layer_picture_name(const std::string& prefix, std::string_view what, std::int32_t iz,
                               std::int32_t nz);
std::string indicator_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz);
std::string flow_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz);
std::string permeability_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz);

// Writes every picture of picture_names (with `permeability` when extras has
// one) into `files`, which the caller puts in place once every file of its
// set is written; `file_name` is the training image's, for the titles.
// Nothing when the grid has no blocks. Stops at the first file that cannot be
// written.
textio::Outcome write_pictures(textio::ReplacingFiles& files, const ti::TrainingImage& image,
                       const ti::Summary& summary,
                       const std::string& file_name, const std::string& prefix,
                       std::size_t max_layers, PicturesWritten& written,
                       const PictureExtras& extras = {});

}  // namespace varek::picture
