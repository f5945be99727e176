// Pictures of where two training images of one model differ: the line
// solver's and the converged solve's (varek-check --picture), made from their
// block flows at one threshold (indicator 1 where a flow is above it; a flow
// that is not a number is never above).
//
// Each drawn z layer gets one picture, laid out as the picture tool's layer
// pictures (layer_pictures.h: the same map, axes, face strips, font and
// margins), in which every block has one of four colours: vein in both
// images (amber, as a vein block), vein in neither (dark slate, as the
// matrix), vein in the line solver's image only (red) and vein in the
// converged one only (sky blue). The legend names the four with the layer's
// count of each; the title names the model, the layer, the threshold and how
// many blocks differ in the grid and in the layer.
//
// Layers are chosen as the picture tool chooses them (at most max_layers,
// spread evenly), and a grid more than 4096 blocks across is sampled, so a
// lone block that differs may fall between the pixels; the notes say both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "canvas.h"
#include "layer_pictures.h"
#include "outcome.h"

namespace varek::picture {

// Two training images of one grid, as block flows in field order.
struct ImagePair {
  std::int32_t nx = 0, ny = 0, nz = 0;
  std::span<const float> line, converged;  // one flow a block each
  float threshold = 0.0f;
  std::string model_name;  // the titles' first word: the parameter file as given
  // Where the line solver's flows come from, when not from its own run: a
  // training-image file ("--ti run.out").
  std::string line_source;
};

enum class BlockClass : std::uint8_t { neither, both, line_only, converged_only };
inline constexpr std::size_t block_classes = 4;

BlockClass classify(float line_flow, float converged_flow, float threshold);
Rgb class_colour(BlockClass c);

// The blocks of each class, indexed by BlockClass.
using ClassCounts = std::array<std::size_t, block_classes>;
// Over the whole grid (iz = 0) or over layer iz (1-based).
// Precondition: 0 <= iz <= nz, both spans hold nx*ny*nz flows.
ClassCounts class_counts(const ImagePair& pair, std::int32_t iz);

// The title of layer iz's picture, one entry a line.
std::vector<std::string> difference_title_lines(const ImagePair& pair, std::int32_t iz);

// Layer iz's picture and where its map lies. Precondition: 1 <= iz <= nz.
LayerLayout difference_layout(const ImagePair& pair, std::int32_t iz);
RgbImage difference_picture(const ImagePair& pair, std::int32_t iz);

// <prefix>_difference_z<iz>.png, as layer_picture_name.
std::string difference_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz);
// The names write_difference_pictures uses, in its order; none for a grid
// without blocks.
std::vector<std::string> difference_picture_names(const ImagePair& pair, const std::string& prefix,
                                                  std::size_t max_layers);

// A message when one of the pictures' files would be one of `inputs` (the
// model's files), else empty; only the pair's counts are used.
std::string refused_difference_outputs(const ImagePair& pair, const std::string& prefix,
                                       std::size_t max_layers,
                                       const std::vector<std::string>& inputs);

// Writes the pictures of difference_picture_names, refusing before the first
// when refused_difference_outputs says so. The pictures take the places of
// earlier ones of their names together, once all are written; the first
// file that cannot be written ends it with the earlier ones as they were. `written` gets the files, one line a picture,
// and notes on layers left out and sampling.
textio::Outcome write_difference_pictures(const ImagePair& pair, const std::string& prefix,
                                  std::size_t max_layers, const std::vector<std::string>& inputs,
                                  PicturesWritten& written);

}  // namespace varek::picture
