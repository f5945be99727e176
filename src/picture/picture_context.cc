#include "picture_context.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace varek::picture {

LogScale log_scale(std::span<const float> values) {
  LogScale scale;
  float low = 0.0f, high = 0.0f;
  bool any = false;
  for (float f : values) {
    if (std::isnan(f)) scale.any_nan = true;
    else if (!(f > 0.0f)) scale.any_zero_or_below = true;
    if (!(f > 0.0f) || std::isinf(f)) continue;
    if (!any || f < low) low = f;
    if (!any || f > high) high = f;
    any = true;
  }
  if (!any) {
    // Every value is then drawn grey.
    scale.any_zero_or_below = true;
    return scale;
  }
  double lo = low, hi = high;
  // One value for every block: a decade either side, so it sits mid-scale.
  if (hi <= lo) {
    lo /= 10.0;
    hi *= 10.0;
  }
  scale.limits = FlowLimits{lo, hi};
  return scale;
}

std::optional<FlowLimits> flow_scale(const ti::TrainingImage& image) {
  return log_scale(image.flow).limits;
}

std::string threshold_used_line(const ti::TrainingImage& image, const KnownThreshold& threshold) {
  std::size_t unlike = 0;
  for (std::size_t i = 0; i < image.blocks(); ++i) {
    unlike += (image.flow[i] > threshold.value ? 1 : 0) != image.indicator[i];
  }
  std::string line =
      "threshold in use: " + flow_number(threshold.value) + " (" + threshold.source + ")";
  if (unlike > 0) {
    line += "; " + std::to_string(unlike) +
            (unlike == 1 ? " indicator does not follow it" : " indicators do not follow it");
  }
  return line;
}

std::string share_text(std::size_t part, std::size_t whole) {
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.2f",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return std::to_string(part) + " of " + std::to_string(whole) + " (" + percent + " %)";
}

PictureContext picture_context(const ti::TrainingImage& image, const ti::Summary& s,
                               const std::string& file_name, const PictureExtras& extras) {
  // Precondition: a grid with blocks.
  assert(image.blocks() > 0);
  PictureContext c;
  c.image = &image;
  c.file_name = std::filesystem::path(file_name).filename().string();
  if (c.file_name.empty()) c.file_name = file_name;
  const LogScale flows = log_scale(image.flow);
  c.scale = flows.limits;
  c.any_no_flow = flows.any_zero_or_below;
  c.any_nan = flows.any_nan;
  if (extras.threshold) c.threshold_used_line = threshold_used_line(image, *extras.threshold);
  if (!extras.permeability.empty()) {
    // Precondition: a permeability for every block.
    assert(extras.permeability.size() == image.blocks());
    c.permeability = extras.permeability;
    c.permeability_scale = log_scale(extras.permeability);
  }
  c.vein_line = "vein blocks: " + share_text(s.vein_blocks, s.blocks);
  if (!s.indicators_follow_one_threshold) {
    c.threshold_line = "threshold: the indicators follow no one threshold";
  } else if (s.highest_rock_flow && s.lowest_vein_flow) {
    c.threshold_line = "threshold: " + flow_number(*s.highest_rock_flow) + " <= t < " +
                       flow_number(*s.lowest_vein_flow);
    if (*s.highest_rock_flow > 0.0f && std::isfinite(*s.lowest_vein_flow)) {
      c.threshold_band = FlowLimits{*s.highest_rock_flow, *s.lowest_vein_flow};
    }
  } else if (s.highest_rock_flow) {
    c.threshold_line = "threshold: no vein block, so t >= " + flow_number(*s.highest_rock_flow);
  } else if (s.lowest_vein_flow) {
    c.threshold_line = "threshold: every block a vein, so t < " + flow_number(*s.lowest_vein_flow);
  } else {
    c.threshold_line = "threshold: no flow is a number";
  }
  return c;
}

FlowLegendContent flow_legend_content(const PictureContext& c, int bar_height) {
  FlowLegendContent legend;
  legend.scale = c.scale;
  legend.bar_height = bar_height;
  legend.threshold_band = c.threshold_band;
  legend.any_no_flow = c.any_no_flow;
  legend.any_nan = c.any_nan;
  return legend;
}

FlowLegendContent permeability_legend_content(const PictureContext& c, int bar_height) {
  FlowLegendContent legend;
  legend.name = "permeability";
  legend.scale = c.permeability_scale.limits;
  legend.bar_height = bar_height;
  legend.any_no_flow = c.permeability_scale.any_zero_or_below;
  legend.any_nan = c.permeability_scale.any_nan;
  return legend;
}

}  // namespace varek::picture
