/*
 * Compares two training images of one grid block by block and draws the result, one picture for
 * each chosen z layer. classify puts a block in one of four classes, class_counts adds them up for
 * a layer or the grid, and difference_scene joins map, title and legend into a scene that both the
 * picture and its layout are taken from. write_difference_pictures runs the whole: it refuses
 * names that would hit an input, writes the pictures, puts them in place together and reports what
 * was left out. File names and layers come from the same layer choice, so they match by position.
 */
#include "difference_pictures.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "plot_parts.h"
#include "picture_context.h"
#include "problem.h"
#include "scene.h"
#include "text_unit.h"
#include "training_image.h"

namespace varek::picture {

namespace {

std::size_t layer_blocks(const ImagePair& p) {
  return static_cast<std::size_t>(p.nx) * static_cast<std::size_t>(p.ny);
}

// A count of zero or less in any direction gives 0; without the test a negative one would turn
// into a huge unsigned number.
std::size_t blocks(const ImagePair& p) {
  return p.nx <= 0 || p.ny <= 0 || p.nz <= 0
             ? 0
             : layer_blocks(p) * static_cast<std::size_t>(p.nz);
}

// The enumerators run from 0 to 3 and serve directly as places in ClassCounts, so block_classes
// must grow with them.
std::size_t index_of(BlockClass c) { return static_cast<std::size_t>(c); }

std::size_t differing(const ClassCounts& n) {
  return n[index_of(BlockClass::line_only)] + n[index_of(BlockClass::converged_only)];
}

// Map, title and legend all read the same pair and threshold, so the colours agree with the
// printed counts. The colour function holds p by reference and must not outlive it.
Scene difference_scene(const ImagePair& p, std::int32_t iz) {
  // Precondition: a layer of the grid.
  assert(iz >= 1 && iz <= p.nz);
  MapPlot plot = layer_map_plot(p.nx, p.ny);
  // Flows lie with ix fastest, then iy, then iz. In a grid of 4 x 3 blocks a layer, layer 2 starts
  // at 12, and its block with zero-based ix = 1, iy = 2 is 12 + 1 + 4 * 2 = 21.
  const std::size_t first = layer_blocks(p) * static_cast<std::size_t>(iz - 1);
  const std::size_t nx = static_cast<std::size_t>(p.nx);
  plot.colour = [&p, first, nx](std::int32_t ix, std::int32_t iy) {
    const std::size_t i = first + static_cast<std::size_t>(ix) + nx * static_cast<std::size_t>(iy);
    return class_colour(classify(p.line[i], p.converged[i], p.threshold));
  };
  const ClassCounts n = class_counts(p, iz);
  const auto count = [&](BlockClass c) { return ": " + std::to_string(n[index_of(c)]); };
  std::vector<Scene> legend = {
      text_lines({p.nz > 1 ? "blocks of this layer" : "blocks"}),
      swatch_legend({{vein_colour, "vein in both" + count(BlockClass::both)},
                     {line_only_colour, "line solver only" + count(BlockClass::line_only)},
                     {converged_only_colour, "converged only" + count(BlockClass::converged_only)},
                     {rock_colour, "vein in neither" + count(BlockClass::neither)}})};
  // The faces are explained in the legend only when their words did not fit in full beside the
  // map.
  if (face_words_shortened(plot)) legend.push_back(faces_legend(p.nx));
  return titled_map(plot_scene(plot), difference_title_lines(p, iz), stacked(legend, 10));
}

}  // namespace

// Only the side of the threshold matters, not how far apart the flows are: at threshold 0.5, flows
// of 0.6 and 0.9 are both vein, while 0.6 and 0.4 are line_only.
BlockClass classify(float line_flow, float converged_flow, float threshold) {
  const bool line = ti::vein_indicator(line_flow, threshold) == 1;
  const bool converged = ti::vein_indicator(converged_flow, threshold) == 1;
  if (line && converged) return BlockClass::both;
  if (line) return BlockClass::line_only;
  if (converged) return BlockClass::converged_only;
  return BlockClass::neither;
}

Rgb class_colour(BlockClass c) {
  // There is no default, so a compiler that checks switches over enums can point out a class added
  // later.
  switch (c) {
    case BlockClass::both: return vein_colour;
    case BlockClass::line_only: return line_only_colour;
    case BlockClass::converged_only: return converged_only_colour;
    case BlockClass::neither: break;
  }
  return rock_colour;
}

ClassCounts class_counts(const ImagePair& p, std::int32_t iz) {
  // Precondition: the whole grid or one of its layers, a flow a block each.
  assert(iz >= 0 && iz <= p.nz);
  assert(p.line.size() == blocks(p) && p.converged.size() == blocks(p));
  // Layers count from 1, which leaves 0 free for the whole grid. With 12 blocks a layer and 2
  // layers, iz = 0 covers 0 to 23 and iz = 2 covers 12 to 23.
  const std::size_t begin = iz == 0 ? 0 : layer_blocks(p) * static_cast<std::size_t>(iz - 1);
  const std::size_t end = iz == 0 ? blocks(p) : begin + layer_blocks(p);
  ClassCounts n{};
  for (std::size_t i = begin; i < end; ++i) {
    ++n[index_of(classify(p.line[i], p.converged[i], p.threshold))];
  }
  return n;
}

std::vector<std::string> difference_title_lines(const ImagePair& p, std::int32_t iz) {
  const ClassCounts all = class_counts(p, 0);
  std::string which = "line solver";
  if (!p.line_source.empty()) which += " (" + p.line_source + ")";
  std::string differ = "threshold " + flow_number(p.threshold) + ": " +
                       share_text(differing(all), blocks(p)) + " blocks differ";
  // With a single layer its share would only repeat the grid's.
  if (p.nz > 1) {
    differ += ", in this layer " + share_text(differing(class_counts(p, iz)), layer_blocks(p));
  }
  // The vein blocks of one image are those both share plus its own: with 40 in both, 3 line_only
  // and 5 converged_only, the line solver has 43 and the converged image 45.
  const auto vein = [](const ClassCounts& n, BlockClass own) {
    return std::to_string(n[index_of(BlockClass::both)] + n[index_of(own)]);
  };
  return {p.model_name + "   layer z = " + std::to_string(iz) + " of " + std::to_string(p.nz) +
              "   indicators: " + which + " against converged",
          differ,
          "vein blocks: " + vein(all, BlockClass::line_only) + " line solver, " +
              vein(all, BlockClass::converged_only) + " converged"};
}

// Builds the same scene as difference_picture, so the two cannot drift apart. The picture's margin
// starts at the scene's bounds, so the map, at the scene's origin, moves by the margin less the
// bounds' corner: with a margin of 10 and x0 = -60 it lies at x = 70.
LayerLayout difference_layout(const ImagePair& p, std::int32_t iz) {
  const Box b = difference_scene(p, iz).bounds();
  LayerLayout l;
  l.width = b.width() + 2 * picture_margin;
  l.height = b.height() + 2 * picture_margin;
  l.map_x = picture_margin - b.x0;
  l.map_y = picture_margin - b.y0;
  l.map = layer_map_plot(p.nx, p.ny).map;
  return l;
}

RgbImage difference_picture(const ImagePair& p, std::int32_t iz) {
  const Scene s = difference_scene(p, iz);
  return render(s, s.bounds(), picture_margin);
}

std::string difference_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz) {
  return layer_picture_name(prefix, "difference", iz, nz);
}

std::vector<std::string> difference_picture_names(const ImagePair& p, const std::string& prefix,
                                                  std::size_t max_layers) {
  std::vector<std::string> names;
  if (blocks(p) == 0) return names;
  for (std::int32_t iz : layers_to_draw(p.nz, max_layers)) {
    names.push_back(difference_picture_name(prefix, iz, p.nz));
  }
  return names;
}

// Tests the very names that the writer will use and needs no flows, so it can be asked before
// either image exists. The first clash found is the one reported.
std::string refused_difference_outputs(const ImagePair& p, const std::string& prefix,
                                       std::size_t max_layers,
                                       const std::vector<std::string>& inputs) {
  for (const std::string& name : difference_picture_names(p, prefix, max_layers)) {
    for (const std::string& input : inputs) {
      if (textio::same_file(input, name)) {
        return textio::shown_name(name) +
               " is an input of the model: choose another PREFIX for --picture";
      }
    }
  }
  return {};
}

textio::Outcome write_difference_pictures(const ImagePair& p, const std::string& prefix,
                                  std::size_t max_layers, const std::vector<std::string>& inputs,
                                  PicturesWritten& written) {
  if (blocks(p) == 0) {
    written.notes.push_back("the grid has no blocks: no pictures");
    return textio::Outcome::success();
  }
  // Refusing comes before any picture is made, so an input of the model is never replaced.
  if (std::string refused = refused_difference_outputs(p, prefix, max_layers, inputs);
      !refused.empty()) {
    return textio::Outcome::failure(std::move(refused));
  }
  const std::vector<std::string> names = difference_picture_names(p, prefix, max_layers);
  // Where to look: the layers that hold blocks that differ, with their counts.
  std::string where;
  // Goes through every layer, drawn or not, so the note also points to differences that no picture
  // shows. It is added before the writing and stays in written.notes even if a file then fails.
  for (std::int32_t iz = 1; iz <= p.nz; ++iz) {
    if (const std::size_t n = differing(class_counts(p, iz))) {
      where += (where.empty() ? "" : ", ") + std::to_string(iz) + " (" + std::to_string(n) + ")";
    }
  }
  written.notes.push_back(where.empty() ? "no block differs"
                                        : "the z layers where blocks differ (how many): " + where);
  const std::vector<std::int32_t> layers = layers_to_draw(p.nz, max_layers);
  std::size_t drawn_differ = 0;
  // The pictures replace earlier ones of these names together, once all are
  // written.
  textio::ReplacingFiles files;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    // Leaving here skips put_in_place, and written.files and written.lines are still untouched.
    if (textio::Outcome o = write_png(files, names[k], difference_picture(p, layers[k])); !o.ok) return o;
    drawn_differ += differing(class_counts(p, layers[k]));
  }
  if (textio::Outcome o = textio::put_in_place(files); !o.ok) return o;
  // Files are reported only now that they stand under their final names.
  for (const std::string& name : names) {
    written.files.push_back(name);
    written.lines.push_back({name});
  }
  if (layers.size() < static_cast<std::size_t>(p.nz)) {
    std::string drawn;
    for (std::int32_t iz : layers) drawn += (drawn.empty() ? "" : ", ") + std::to_string(iz);
    written.notes.push_back("pictures of " + std::to_string(layers.size()) + " of the " +
                            std::to_string(p.nz) + " z layers: " + drawn);
    // The grid's count less that of the drawn layers: 12 blocks that differ, 9 of them drawn,
    // leave 3 to mention. At 0 there is no note.
    if (const std::size_t left_out = differing(class_counts(p, 0)) - drawn_differ) {
      written.notes.push_back(std::to_string(left_out) +
                              (left_out == 1 ? " block that differs lies" : " blocks that differ lie") +
                              " in the layers left out");
    }
  }
  if (std::max(p.nx, p.ny) > layer_map_sizing.max_pixels) {
    written.notes.push_back("the grid is more than " + std::to_string(layer_map_sizing.max_pixels) +
                            " blocks across: the pictures show a sample of the blocks");
  }
  return textio::Outcome::success();
}

}  // namespace varek::picture
