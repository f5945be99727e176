#include "picture_context.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace varek::picture {

std::optional<FlowLimits> flow_scale(const TrainingImage& image) {
  float low = 0.0f, high = 0.0f;
  bool any = false;
  for (float f : image.flow) {
    if (!(f > 0.0f) || std::isinf(f)) continue;
    if (!any || f < low) low = f;
    if (!any || f > high) high = f;
    any = true;
  }
  if (!any) return std::nullopt;
  double lo = low, hi = high;
  // One flow for every block: a decade either side, so it sits mid-scale.
  if (hi <= lo) {
    lo /= 10.0;
    hi *= 10.0;
  }
  return FlowLimits{lo, hi};
}

std::string share_text(std::size_t part, std::size_t whole) {
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.2f",
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return std::to_string(part) + " of " + std::to_string(whole) + " (" + percent + " %)";
}

PictureContext picture_context(const TrainingImage& image, const Summary& s,
                               const std::string& file_name) {
  // Precondition: a grid with blocks.
  assert(image.blocks() > 0);
  PictureContext c;
  c.image = &image;
  c.file_name = std::filesystem::path(file_name).filename().string();
  if (c.file_name.empty()) c.file_name = file_name;
  c.scale = flow_scale(image);
  for (float f : image.flow) {
    if (std::isnan(f)) c.any_nan = true;
    else if (!(f > 0.0f)) c.any_no_flow = true;
  }
  if (!c.scale) c.any_no_flow = true;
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

}  // namespace varek::picture
