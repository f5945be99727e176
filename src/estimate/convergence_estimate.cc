/*
 * Bounds how far a stopped solve's flows may be from converged, using two separate signs.
 * estimate_run orients the grid along the first solve's axis and has face_balance sum the flow
 * through each plane across it. estimate_convergence then extrapolates the remaining pressure
 * error from the sweep history, weighs it against the spread of those flows and keeps the larger.
 * convergence_warning puts the resulting fraction into words.
 */
#include "convergence_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "problem.h"

namespace varek::convergence {

FaceBalance face_balance(const flow::OrientedGrid& grid, std::span<const float> permeability,
                         float floor, std::span<const float> pressure,
                         const flow::SolverSettings& settings) {
  const double dx = grid.dx, dy = grid.dy, dz = grid.dz;
  // Twice the face's area over the block's length, as the equations round it.
  const float factor = static_cast<float>((dy / dx) * (dz * 2.0));
  const std::size_t nx = core::extent(grid.nx);
  const std::size_t rows = core::extent(grid.ny) * core::extent(grid.nz);
  FaceBalance b;
  // Without this return, first + nx - 1 below would wrap around.
  if (nx == 0) return b;
  auto k_of = [&](std::size_t at) {
    // NaN fails the comparison and so becomes floor; testing v < floor instead would let it
    // through.
    const float v = permeability[at];
    return static_cast<double>(v >= floor ? v : floor);
  };
  // plane[0] is the inlet face, plane[nx] the outlet face.
  std::vector<double> plane(nx + 1, 0.0);
  // x varies fastest, so a row is nx consecutive values: with nx = 3, row 1 is 3 to 5. Each row
  // adds its share to all nx + 1 planes.
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t first = r * nx, last = first + nx - 1;
    // A block's centre lies half a length from its face, which the 2 in factor accounts for, so a
    // face needs just its own block's permeability.
    const float t_in = static_cast<float>(factor * k_of(first));
    const float t_out = static_cast<float>(factor * k_of(last));
    plane[0] += static_cast<double>(t_in) *
                (static_cast<double>(settings.inlet_pressure) - pressure[first]);
    plane[nx] += static_cast<double>(t_out) *
                 (static_cast<double>(pressure[last]) - settings.outlet_pressure);
    for (std::size_t i = first; i < last; ++i) {
      const double k1 = k_of(i), k2 = k_of(i + 1);
      // Two half blocks in series: permeabilities 1 and 3 give 0.75 * factor, which is area over
      // length times their harmonic mean 1.5.
      const double link = factor * k1 * k2 / (k1 + k2);
      plane[i - first + 1] += link * (static_cast<double>(pressure[i]) - pressure[i + 1]);
    }
  }
  b.inflow = plane[0];
  b.outflow = plane[nx];
  const auto [low, high] = std::minmax_element(plane.begin(), plane.end());
  double mean = 0.0;
  for (const double q : plane) mean += q;
  mean /= static_cast<double>(plane.size());
  // Equal flows, all zero included, keep spread 0 and avoid 0/0. Flows of 9, 10 and 11 give 2/10 =
  // 0.2.
  if (*high != *low) {
    b.spread = mean != 0.0 ? (*high - *low) / std::fabs(mean)
                           : std::numeric_limits<double>::infinity();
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
    // n / 2 keeps the index n - 1 - window in range: 5 sweeps give a window of at most 2,
    // comparing the fifth with the third.
    const std::size_t window =
        std::max<std::size_t>(1, std::min<std::size_t>(
                                     static_cast<std::size_t>(calibration.rate_window), n / 2));
    const double last = sweep_dmax[n - 1], before = sweep_dmax[n - 1 - window];
    // A NaN change also lands here, but pressure_error then becomes NaN too, and the uncertainty
    // ends at 1.
    if (!(last > 0.0)) {
      e.rate = 0.0;  // nothing changed any more: the solve is where it stays
    } else if (!(before > last)) {
      e.rate = 1.0;
    } else {
      // The mean factor per sweep: from 0.04 to 0.01 over 2 sweeps is 0.25^(1/2) = 0.5, leaving an
      // error of 0.01 * 0.5 / 0.5 = 0.01.
      e.rate = std::pow(last / before, 1.0 / static_cast<double>(window));
    }
    // The test also covers a ratio so near 1 that pow rounds it to 1, where the division would be
    // by zero.
    e.pressure_error = e.rate >= 1.0 ? std::numeric_limits<double>::infinity()
                                     : last * e.rate / (1.0 - e.rate);
  } else if (n == 1) {
    // One sweep shows no rate: its small change may mean only that the
    // pressures hardly moved from where they started.
    e.rate = 1.0;
    e.pressure_error = std::numeric_limits<double>::infinity();
  }
  e.imbalance = balance.spread;
  // NaN (flows that are not numbers) says nothing is known: no bound.
  const double from_rate = calibration.pressure_factor * e.pressure_error / pressure_drop;
  const double from_balance = calibration.spread_factor * e.imbalance;
  // NaN is tested first because std::max would drop one in its second argument and return
  // from_rate as if the balance were known.
  const double u = std::isnan(from_rate) || std::isnan(from_balance)
                       ? std::numeric_limits<double>::quiet_NaN()
                       : std::max(from_rate, from_balance);
  e.flow_uncertainty = std::isnan(u) ? 1.0 : std::min(1.0, u);
  return e;
}

ConvergenceEstimate estimate_run(const core::Grid& grid, const flow::AxisOutcome& first,
                                 const core::Field& permeability, const core::Field& pressure,
                                 const flow::SolverSettings& settings, float floor) {
  const FaceBalance balance = face_balance(flow::orient(grid, first.axis), permeability.values,
                                           floor, pressure.values, settings);
  // Widened before subtracting, so the drop is not rounded to float.
  const double drop =
      static_cast<double>(settings.inlet_pressure) - static_cast<double>(settings.outlet_pressure);
  return estimate_convergence(first.sweep_dmax, !first.outcome.converged, balance, drop);
}

std::string convergence_warning(const ConvergenceEstimate& estimate, std::size_t at_risk,
                                std::size_t blocks, std::string_view parameter_file) {
  return "warning: the line solver stopped before the flows converged: " +
         estimate_text(estimate.flow_uncertainty, at_risk, blocks) + "; " +
         converged_image_hint(textio::shown_name(parameter_file));
}

}  // namespace varek::convergence
