/*
 * Reduces a finished solve to one relative uncertainty of its block flows and puts that into
 * words. estimate_run leads the way: face_balance sums the flow through the two end faces, and
 * estimate_convergence weighs their gap against the error implied by the sweep history. The caller
 * then passes flow_uncertainty to indicators_at_risk, and that count to warrants_warning and the
 * text functions. Nothing is kept between calls; the steps share only the calibration constants.
 */
#include "convergence_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "problem.h"

namespace varek::convergence {

FaceBalance face_balance(const core::Grid& grid, flow::Axis axis,
                         const core::Field& permeability, const core::Field& pressure,
                         const flow::SolverSettings& settings, float floor) {
  const flow::OrientedGrid og = flow::orient(grid, axis);
  // dx runs along the flow. With dx = 10, dy = 5 and dz = 2 the factor is (5 / 10) * (2 * 2) = 2;
  // the doubling is there because a face lies half a block from the block's centre.
  const double dx = og.dx, dy = og.dy, dz = og.dz;
  // Twice the face's area over the block's length, as the equations round it.
  const float factor = static_cast<float>((dy / dx) * (dz * 2.0));
  const std::size_t nx = core::extent(og.nx), ny = core::extent(og.ny), nz = core::extent(og.nz);
  auto solve_k = [&](std::size_t at) {
    const float v = permeability.values[at];
    // Written so that NaN fails the test and becomes the floor; std::max(v, floor) would return
    // the NaN and spoil both sums.
    return v >= floor ? v : floor;
  };
  FaceBalance b;
  // Without this, nx - 1 would wrap round to a huge index.
  if (nx == 0) return b;
  for (std::size_t k = 0; k < nz; ++k) {
    for (std::size_t j = 0; j < ny; ++j) {
      const std::size_t first = flow::grid_index(grid, axis, 0, j, k);
      const std::size_t last = flow::grid_index(grid, axis, nx - 1, j, k);
      // The product is rounded to float to match the equations' coefficient, then widened again so
      // that the pressure difference and the sum keep double precision.
      const float t_in = static_cast<float>(static_cast<double>(factor) * solve_k(first));
      const float t_out = static_cast<float>(static_cast<double>(factor) * solve_k(last));
      b.inflow += static_cast<double>(t_in) *
                  (static_cast<double>(settings.inlet_pressure) - pressure.values[first]);
      b.outflow += static_cast<double>(t_out) *
                   (static_cast<double>(pressure.values[last]) - settings.outlet_pressure);
    }
  }
  return b;
}

ConvergenceEstimate estimate_convergence(std::span<const float> sweep_dmax,
                                         bool stopped_at_limit, const FaceBalance& balance,
                                         double pressure_drop) {
  ConvergenceEstimate e;
  e.sweeps = static_cast<std::int32_t>(sweep_dmax.size());
  e.stopped_at_limit = stopped_at_limit;
  const std::size_t n = sweep_dmax.size();
  if (n >= 2) {
    // 2500 sweeps give a window of 100, 6 sweeps a window of 3. As n is at least 2 here, the
    // window is at least 1 and n - 1 - window never falls below 0.
    const std::size_t window =
        std::max<std::size_t>(1, std::min<std::size_t>(
                                     static_cast<std::size_t>(calibration.rate_window), n / 2));
    const double last = sweep_dmax[n - 1], before = sweep_dmax[n - 1 - window];
    if (!(last > 0.0)) {
      e.rate = 0.0;  // nothing changed any more: the solve is where it stays
    } else if (!(before > last)) {
      e.rate = 1.0;
    } else {
      // Changes of 0.08 and then 0.02 two sweeps later give (0.25)^(1/2) = 0.5 a sweep.
      e.rate = std::pow(last / before, 1.0 / static_cast<double>(window));
    }
    // This is the sum of the changes still to come, last * (rate + rate^2 + ...): 0.02 at rate 0.5
    // leaves 0.02. The test also catches a power that rounds to exactly 1, which would divide by
    // zero.
    e.pressure_error = e.rate >= 1.0 ? std::numeric_limits<double>::infinity()
                                     : last * e.rate / (1.0 - e.rate);
  } else if (n == 1) {
    // One sweep gives no rate: only the balance can tell.
    e.rate = 0.0;
  }
  const double mean = (balance.inflow + balance.outflow) / 2.0;
  // Equal flows keep an imbalance of 0, which spares two zero flows from 0 / 0. Inflow 102 and
  // outflow 98 give 4 / 100 = 0.04.
  if (balance.inflow != balance.outflow) {
    e.imbalance = mean != 0.0 ? std::fabs(balance.inflow - balance.outflow) / std::fabs(mean)
                              : std::numeric_limits<double>::infinity();
  }
  // The order of the arguments matters: std::max returns its first argument when that is NaN, so a
  // NaN pressure error reaches the test below instead of being replaced by the imbalance.
  const double relative = std::max(e.pressure_error / pressure_drop, e.imbalance);
  // NaN (flows that are not numbers) says nothing is known: no bound.
  const double u = calibration.flow_factor * relative;
  e.flow_uncertainty = std::isnan(u) ? 1.0 : std::min(1.0, u);
  return e;
}

ConvergenceEstimate estimate_run(const core::Grid& grid, const flow::AxisOutcome& first,
                                 const core::Field& permeability, const core::Field& pressure,
                                 const flow::SolverSettings& settings, float floor) {
  // The balance has to use the axis whose solve produced `pressure`; along another axis the end
  // blocks would not be those next to the fixed pressures.
  const FaceBalance balance =
      face_balance(grid, first.axis, permeability, pressure, settings, floor);
  const double drop =
      static_cast<double>(settings.inlet_pressure) - static_cast<double>(settings.outlet_pressure);
  return estimate_convergence(first.sweep_dmax, !first.outcome.converged, balance, drop);
}

std::size_t indicators_at_risk(std::span<const float> flows, float threshold,
                               double flow_uncertainty) {
  const double t = threshold;
  const double band = flow_uncertainty * std::fabs(t);
  std::size_t n = 0;
  for (const float f : flows) {
    // With a threshold of 2 and an uncertainty of 0.1, flows from about 1.8 to 2.2 count. At an
    // uncertainty of 0 a flow equal to the threshold still does.
    if (std::isfinite(f) && std::fabs(static_cast<double>(f) - t) <= band) ++n;
  }
  return n;
}

bool warrants_warning(std::size_t at_risk, std::size_t blocks) {
  // The first test is needed because 0 >= 0 would warn for an empty grid. Of 10000 blocks, 20 at
  // risk are enough and 19 are not.
  return blocks > 0 && static_cast<double>(at_risk) >=
                           calibration.warning_share * static_cast<double>(blocks);
}

namespace {

// A percentage in two significant digits ("0.35 %", "6 %", "12 %").
std::string percent(double fraction) {
  char text[32];
  const double p = fraction * 100.0;
  // From 10 up the format changes because %.2g would print 100 as 1e+02.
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

std::string convergence_warning(const ConvergenceEstimate& estimate, std::size_t at_risk,
                                std::size_t blocks, std::string_view parameter_file) {
  // at_risk must have been counted with this same estimate's uncertainty, or the two percentages
  // in the sentence would not belong together.
  return "warning: the line solver stopped before the flows converged: " +
         estimate_text(estimate.flow_uncertainty, at_risk, blocks) +
         "; for the converged image run: varek-check " + textio::shown_name(parameter_file) +
         " --converged-only --write-ti FILE";
}

}  // namespace varek::convergence
