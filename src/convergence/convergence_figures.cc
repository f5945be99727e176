#include "convergence_figures.h"

#include <cmath>
#include <cstdio>

namespace varek::convergence {

std::size_t indicators_at_risk(std::span<const float> flows, float threshold,
                               double flow_uncertainty) {
  // The converged flow of a block lies within u of its own flow f, between
  // f (1 - u) and f (1 + u): where the threshold falls in that band, the
  // indicator may be the solver's.
  // An uncertainty of 1 is no bound: every block is at risk.
  const double t = threshold;
  const bool unbounded = !(flow_uncertainty < 1.0);
  std::size_t n = 0;
  for (const float f : flows) {
    if (!std::isfinite(f)) continue;
    if (unbounded) {
      ++n;
      continue;
    }
    const double v = f;
    if (std::fabs(v - t) <= flow_uncertainty * std::fabs(v)) ++n;
  }
  return n;
}

bool warrants_warning(std::size_t at_risk, std::size_t blocks) {
  return at_risk >= calibration.warning_blocks &&
         static_cast<double>(at_risk) >= calibration.warning_share * static_cast<double>(blocks);
}

namespace {

// A percentage in two significant digits ("0.35 %", "6 %", "12 %").
std::string percent(double fraction) {
  char text[32];
  const double p = fraction * 100.0;
  std::snprintf(text, sizeof text, p >= 10.0 ? "%.0f %%" : "%.2g %%", p);
  return text;
}

}  // namespace

std::string estimate_text(double flow_uncertainty, std::size_t at_risk, std::size_t blocks) {
  const double share =
      blocks == 0 ? 0.0 : static_cast<double>(at_risk) / static_cast<double>(blocks);
  return "about " + percent(share) + " of the indicators (" + std::to_string(at_risk) +
         (at_risk == 1 ? " block" : " blocks") +
         ") may differ from the converged training image (flows uncertain by about " +
         percent(flow_uncertainty) + ")";
}

std::string converged_image_hint(std::string_view parameter_file) {
  return "for the converged image run: varek-check " + std::string(parameter_file) +
         " --converged-only --write-ti FILE";
}

}  // namespace varek::convergence
