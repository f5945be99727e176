// How far a run's block flows, and so its training image, may be from those
// of the converged solution, judged from what the line solver already has:
// how fast its largest change of a sweep (dmax) was shrinking when it
// stopped, and how far apart the flows through the planes across its axis
// are.
//
// Over its last sweeps the solver's error shrinks by about one factor rho a
// sweep, and so does dmax: with e(n) the error after sweep n,
// dmax(n) = (1 - rho) e(n - 1), so the error still left is
//   pressure_error = dmax(n) * rho / (1 - rho)
// when the error keeps its sign from sweep to sweep, as it does on the
// slowly converging models where it matters. Where it alternates (a grid of
// one row, whose error changes by exactly 1 - relaxation factor = -0.8 a
// sweep) dmax(n) = (1 + rho) e(n - 1) and the estimate is high by
// (1 + rho) / (1 - rho), 9 at 0.8: a bound, on solves that are fast. rho is
// the geometric mean ratio of dmax over the last sweeps (at most
// rate_window of them, at most half of all). The error that shrinks slowest
// is smooth across the model, so it shifts the pressure gradient, and with
// it the block flows, by about pressure_error over the pressure drop between
// the faces. A converged solution carries the same flow through every plane
// across its axis, the inlet and outlet faces included, so the relative
// spread of those flows (the imbalance) is a second, independent view of the
// same error; it sees what the rate misses where a barrier holds the error
// in a few layers. The estimate takes the larger, each with its factor:
//   flow_uncertainty = max(pressure_factor * pressure_error / drop,
//                          spread_factor * imbalance)
// at most 1 (100 %). A solve whose changes did not shrink over the window,
// or that stopped after its first sweep (no rate to see: a small first
// change may only mean that the pressures hardly moved from where they
// started), has no bound: its flow_uncertainty is 1.
//
// A block whose flow lies within flow_uncertainty (relative) of the
// threshold may take its indicator from where the solver stopped: it is at
// risk. The warning is worth giving when at least warning_share of the
// blocks are, and at least warning_blocks of them. The factors and warning_share were calibrated on the models
// of bench/README.md ("How far from converged: the estimate behind the
// warning"): on them the blocks at risk come to about the blocks that
// differ from the converged image (the median ratio 1.2, four in five
// between 0.5 and 2), a run whose training image differs from the converged one
// in more than 1 % of its blocks is warned of, and one where fewer than
// 0.1 % differ is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "convergence_figures.h"
#include "flow_simulation.h"
#include "grid.h"
#include "solver_settings.h"

namespace varek::convergence {

// The flow through the planes across a solve's axis: in through the inlet
// face (each face block's transmissibility to its face, as the equations
// hold it, times the pressure drop from the face to the block), across each
// of the nx - 1 planes between two layers of blocks (each link times the
// pressure difference across it), and out through the outlet face; in the
// model's units (permeability x length x pressure). A converged solution
// carries the same flow through every plane; `spread` is how far apart they
// are: (largest - smallest) / their mean.
struct FaceBalance {
  double inflow = 0.0;
  double outflow = 0.0;
  double spread = 0.0;
};

// The balance of one solve from its grid, the permeability in the grid's
// order (a value below `floor`, or one that is not a number, is taken as
// floor, as the solves take it) and its pressures in the same order. The
// run's first solve sees the fields in this order whichever its axis.
// Precondition: grid.nx >= 1 and both spans hold the grid's blocks.
FaceBalance face_balance(const flow::OrientedGrid& grid, std::span<const float> permeability,
                         float floor, std::span<const float> pressure,
                         const flow::SolverSettings& settings);


// The estimate from a solve's dmax of every sweep (in order), whether it
// stopped at the iteration limit, its face flows and the pressure drop
// between its faces (> 0).
ConvergenceEstimate estimate_convergence(std::span<const float> sweep_dmax,
                                         bool stopped_at_limit, const FaceBalance& balance,
                                         double pressure_drop);

// The estimate of a run's first solve (the one whose pressures give the
// block flows), from its outcome and the run's fields (whose order is that
// solve's own, whichever its axis). Precondition: first is the first of
// simulate_flow's outcomes for these fields.
ConvergenceEstimate estimate_run(const core::Grid& grid, const flow::AxisOutcome& first,
                                 const core::Field& permeability, const core::Field& pressure,
                                 const flow::SolverSettings& settings, float floor);


// The one line of the warning (without the program's prefix), naming the
// parameter file in the command that gives the converged image.
std::string convergence_warning(const ConvergenceEstimate& estimate, std::size_t at_risk,
                                std::size_t blocks, std::string_view parameter_file);


}  // namespace varek::convergence
