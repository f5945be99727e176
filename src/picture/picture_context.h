// What every picture of one training image shares: the file name its titles
// show, the flow scale (one for the whole grid, so pictures compare), which
// swatches the flow legend needs, and the title lines on the vein blocks and
// the threshold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "plot_parts.h"
#include "summary.h"
#include "training_image_reader.h"

namespace varek::picture {

struct PictureContext {
  const TrainingImage* image = nullptr;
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
};

// `file_name` is shown as given, but for its folders. Precondition: image has
// blocks; summary is summarise(image).
PictureContext picture_context(const TrainingImage& image, const Summary& summary,
                               const std::string& file_name);

// "120 of 10000 (1.20 %)"
std::string share_text(std::size_t part, std::size_t whole);

// The flow legend of the context with a colour bar `bar_height` high.
FlowLegendContent flow_legend_content(const PictureContext& context, int bar_height);

// The logarithmic colour scale of the flow: [low, high], both positive, the
// lowest and the highest positive finite flow (a decade either side when they
// are equal). Empty when no flow is a positive finite number.
std::optional<FlowLimits> flow_scale(const TrainingImage& image);

}  // namespace varek::picture
