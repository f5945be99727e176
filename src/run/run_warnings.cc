#include "run_warnings.h"

#include <algorithm>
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

std::string shown_real(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", static_cast<double>(v));
  return text;
}

// The solve's links are permeabilities times ratios of block sizes, summed
// six to a centre coefficient: beyond this a link can overflow 32 bits.
constexpr float largest_equation_permeability = 1e36f;
// A 32-bit real holds about seven decimal digits, and the row elimination
// subtracts links of neighbours from one another: with permeabilities this
// far apart the smaller ones vanish beside the larger in the pivots.
constexpr double widest_equation_spread = 1e7;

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

std::optional<NonFiniteFlows> diagnose_non_finite_flows(const core::Grid& grid,
                                                        const core::Field& permeability,
                                                        const core::Field& pressure,
                                                        const core::Field& block_flow,
                                                        float floor, char axis) {
  NonFiniteFlows d;
  d.axis = axis;
  d.blocks = count_non_finite(block_flow);
  if (d.blocks == 0) return std::nullopt;
  d.pressures = count_non_finite(pressure);

  if (d.pressures != 0) {
    // The solve sees each permeability raised to the floor; what can break
    // its 32-bit equations is their size or their spread.
    float low = INFINITY, high = 0.0f;
    for (const float k : permeability.values) {
      const float taken = k >= floor ? k : floor;
      low = std::min(low, taken);
      high = std::max(high, taken);
    }
    const double spread = static_cast<double>(high) / static_cast<double>(low);
    if (!std::isfinite(high) || high > largest_equation_permeability) {
      d.cause = "permeabilities up to " + shown_real(high) +
                " overflow the solve's 32-bit equations (the largest 32-bit real is 3.4e+38)";
    } else if (spread >= widest_equation_spread) {
      d.cause = "the solve permeabilities span " +
                std::to_string(std::lround(std::log10(spread))) +
                " orders of magnitude (" + shown_real(low) + " to " + shown_real(high) +
                "), more than the line solver's 32-bit arithmetic holds (about 7)";
    } else {
      d.cause = "the line solver's 32-bit arithmetic overflowed on permeabilities from " +
                shown_real(low) + " to " + shown_real(high);
    }
    return d;
  }

  // Finite pressures: the flows take the permeabilities as read, without
  // the floor, so a value that is not a number, or two neighbours of equal
  // size and opposite sign (whose series permeability is infinite), make
  // the flow of a face what no face carries.
  const std::size_t nx = core::extent(grid.nx), ny = core::extent(grid.ny),
                    nz = core::extent(grid.nz);
  const auto& k = permeability.values;
  std::size_t opposite = 0;
  auto face = [&](std::size_t a, std::size_t b) {
    if (k[a] == -k[b] && k[a] != 0.0f) ++opposite;
  };
  for (std::size_t iz = 0, i = 0; iz < nz; ++iz) {
    for (std::size_t iy = 0; iy < ny; ++iy) {
      for (std::size_t ix = 0; ix < nx; ++ix, ++i) {
        if (ix + 1 < nx) face(i, i + 1);
        if (iy + 1 < ny) face(i, i + nx);
        if (iz + 1 < nz) face(i, i + nx * ny);
      }
    }
  }
  const PermeabilityCounts counts = count_unusual_permeabilities(permeability);
  std::string cause;
  if (counts.not_a_number != 0) {
    cause = blocks(counts.not_a_number) + " of the data file hold a permeability that is not a "
            "number, which the flows take as read";
  }
  if (opposite != 0) {
    if (!cause.empty()) cause += ", and ";
    cause += std::to_string(opposite) + (opposite == 1 ? " face joins" : " faces join") +
             " two permeabilities of equal size and opposite sign, whose series permeability is "
             "infinite";
  }
  if (cause.empty()) cause = "the flows of some faces overflow the largest 32-bit real";
  d.cause = cause;
  return d;
}

std::string non_finite_flow_text(const NonFiniteFlows& f) {
  const std::string where =
      f.pressures != 0
          ? "the solve along " + std::string(1, f.axis) + " stopped being finite (" +
                std::to_string(f.pressures) + " of its pressures are not finite): " + f.cause
          : "its pressures are finite, but " + f.cause;
  return blocks(f.blocks) + (f.blocks == 1 ? " has" : " have") +
         " a flow that is not a number or is infinite; " + where;
}

std::string non_finite_flow_line(const NonFiniteFlows& f, std::string_view ti_file) {
  return "failure: training image " + textio::shown_name(ti_file) + " is written, but " +
         non_finite_flow_text(f) + "; exit status " + std::to_string(non_finite_flow_status);
}

}  // namespace varek::run
