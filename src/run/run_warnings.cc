#include "run_warnings.h"

#include <cmath>
#include <cstdio>

#include "problem.h"

namespace varek::run {

PermeabilityCounts count_unusual_permeabilities(const core::Field& permeability) {
  PermeabilityCounts counts;
  for (const float k : permeability.values) {
    if (std::isnan(k)) {
      ++counts.not_a_number;
    } else if (k < 0.0f) {
      ++counts.negative;
    }
  }
  return counts;
}

std::size_t count_non_finite(const core::Field& block_flow) {
  std::size_t n = 0;
  for (const float f : block_flow.values) n += std::isfinite(f) ? 0 : 1;
  return n;
}

namespace {

std::string blocks(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " block" : " blocks");
}

// The floor as the parameter echo would show a small real: 0.001.
std::string shown_floor(float floor) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(floor));
  return text;
}

}  // namespace

std::optional<std::string> permeability_warning(const PermeabilityCounts& counts,
                                                std::string_view data_file, float floor) {
  if (counts.negative == 0 && counts.not_a_number == 0) return std::nullopt;
  std::string what;
  if (counts.negative != 0) {
    what = blocks(counts.negative) + " with a negative permeability (-999 is a common no-data value)";
  }
  if (counts.not_a_number != 0) {
    if (!what.empty()) what += " and ";
    what += blocks(counts.not_a_number) + " with a permeability that is not a number";
  }
  return "warning: data file " + textio::shown_name(data_file) + " has " + what +
         "; the solves took them as " + shown_floor(floor);
}

std::optional<std::string> flow_warning(std::size_t non_finite, std::string_view ti_file) {
  if (non_finite == 0) return std::nullopt;
  return "warning: training image " + textio::shown_name(ti_file) + " has " +
         blocks(non_finite) +
         " whose flow is not a number or is infinite (permeabilities near the largest "
         "32-bit real overflow the flows)";
}

}  // namespace varek::run
