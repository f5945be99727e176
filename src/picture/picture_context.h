// What every picture of one training image shares: the file name its titles
// show, the flow scale (one for the whole grid, so pictures compare), which
// swatches the flow legend needs, the title lines on the vein blocks and the
// threshold, and, when the model is known, the threshold in use and the
// permeability with its own scale.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "plot_parts.h"
#include "summary.h"
#include "training_image_reader.h"

namespace varek::picture {

// The threshold the training image was made with, when the user tells it.
struct KnownThreshold {
  float value = 0.0f;
  // Where it comes from, as the title names it: "run.par", "--threshold".
  std::string source;
};

// What the pictures may show beyond the training image itself.
struct PictureExtras {
  std::optional<KnownThreshold> threshold;
  // The permeability of every block in field order, as the run read it;
  // empty: no permeability pictures. Precondition: empty or one value a block.
  std::span<const float> permeability;
};

// A scale of values drawn on a logarithmic colour bar, and the swatches its
// legend needs beside the bar.
struct LogScale {
  std::optional<FlowLimits> limits;
  bool any_zero_or_below = false, any_nan = false;
};

struct PictureContext {
  const ti::TrainingImage* image = nullptr;
  std::string file_name;
  std::optional<FlowLimits> scale;
  bool any_no_flow = false, any_nan = false;
  // "vein blocks: 1362 of 10000 (13.62 %)"
  std::string vein_line;
  // "threshold: 3.0880535E-06 <= t < 2.2504988E-05", or what the indicators
  // allow instead.
  std::string threshold_line;
  // The band of that line, when it is one, for the colour bar.
  std::optional<FlowLimits> threshold_band;
  // "threshold in use: 1.5000000E-05 (run.par)"; empty when not known.
  std::string threshold_used_line;
  // The permeability of extras, and its scale; empty: none.
  std::span<const float> permeability;
  LogScale permeability_scale;
};

// `file_name` is shown as given, but for its folders. Precondition: image has
// blocks; summary is ti::summarise(image).
PictureContext picture_context(const ti::TrainingImage& image, const ti::Summary& summary,
                               const std::string& file_name, const PictureExtras& extras = {});

// The title line of a known threshold: "threshold in use: 1.5000000E-05
// (run.par)", and when some blocks' indicators are not what that threshold
// makes of their flows (flow > t), "; 3 indicators do not follow it".
std::string threshold_used_line(const ti::TrainingImage& image, const KnownThreshold& threshold);

// "120 of 10000 (1.20 %)"
std::string share_text(std::size_t part, std::size_t whole);

// The flow legend of the context with a colour bar `bar_height` high.
FlowLegendContent flow_legend_content(const PictureContext& context, int bar_height);
// The permeability's legend: the same bar, named "permeability".
FlowLegendContent permeability_legend_content(const PictureContext& context, int bar_height);

// The logarithmic colour scale of `values`: [low, high], both positive, the
// lowest and the highest positive finite value (a decade either side when
// they are equal); empty limits when none is a positive finite number.
LogScale log_scale(std::span<const float> values);

// The scale of the flow (log_scale of the image's flows).
std::optional<FlowLimits> flow_scale(const ti::TrainingImage& image);

}  // namespace varek::picture
