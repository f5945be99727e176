// How far a run's block flows, and so its training image, may be from those
// of the converged solution, judged from what the line solver already has:
// how fast its largest change of a sweep (dmax) was shrinking when it
// stopped, and how far the flow in through the inlet face is from the flow
// out through the outlet face.
//
// Over its last sweeps the solver's error shrinks by about one factor rho a
// sweep, and so does dmax: with e(n) the error after sweep n,
// dmax(n) = (1 - rho) e(n - 1), so the error still left is
//   pressure_error = dmax(n) * rho / (1 - rho)
// (exact on a grid of one row, where rho = |1 - relaxation factor|). rho is
// the geometric mean ratio of dmax over the last sweeps (at most
// rate_window of them, at most half of all). The error that shrinks slowest
// is smooth across the model, so it shifts the pressure gradient, and with
// it the block flows, by about pressure_error over the pressure drop between
// the faces. A converged solution takes in what it gives out, so the
// relative gap between inflow and outflow (the imbalance) is a second,
// independent view of the same error. The estimate takes the larger:
//   flow_uncertainty = flow_factor * max(pressure_error / drop, imbalance)
// at most 1 (100 %). A solve whose changes did not shrink over the window
// has no bound: its flow_uncertainty is 1.
//
// A block whose flow lies within flow_uncertainty (relative) of the
// threshold may take its indicator from where the solver stopped: it is at
// risk. The warning is worth giving when at least warning_share of the
// blocks are. flow_factor and warning_share were calibrated on the models of
// bench/README.md ("How far from converged: the estimate"), so that a run
// whose training image differs from the converged one in more than 1 % of
// its blocks is warned of, and one where fewer than 0.1 % differ is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "flow_simulation.h"
#include "grid.h"
#include "solver_settings.h"

namespace varek::convergence {

// The estimate's constants, named once.
struct EstimateCalibration {
  std::int32_t rate_window = 100;  // sweeps over which rho is fitted
  double flow_factor = 1.0;        // flow_uncertainty per relative error
  double warning_share = 0.002;    // of the blocks at risk, to warn
};
inline constexpr EstimateCalibration calibration{};

// The flow through the two fixed-pressure faces of a solve: each face
// block's transmissibility to its face (as the equations hold it, from the
// solve permeability) times the pressure drop from the face to the block; in
// the model's units (permeability x length x pressure).
struct FaceBalance {
  double inflow = 0.0;
  double outflow = 0.0;
};

// The face flows of the solve along `axis` from its pressures as the run
// keeps them (`pressure`, the grid's layout) and the permeability field as
// read (a value below `floor`, or one that is not a number, taken as floor).
// Precondition: the fields hold the grid's blocks, and the axis has at least
// two blocks.
FaceBalance face_balance(const core::Grid& grid, flow::Axis axis,
                         const core::Field& permeability, const core::Field& pressure,
                         const flow::SolverSettings& settings, float floor);

struct ConvergenceEstimate {
  std::int32_t sweeps = 0;
  bool stopped_at_limit = false;
  double rate = 0.0;            // rho; 0 when fewer than two sweeps
  double pressure_error = 0.0;  // pressure units; infinite when dmax did not shrink
  double imbalance = 0.0;       // |inflow - outflow| / their mean; 0 when both are 0
  double flow_uncertainty = 0.0;  // relative, 0 to 1
};

// The estimate from a solve's dmax of every sweep (in order), whether it
// stopped at the iteration limit, its face flows and the pressure drop
// between its faces (> 0).
ConvergenceEstimate estimate_convergence(std::span<const float> sweep_dmax,
                                         bool stopped_at_limit, const FaceBalance& balance,
                                         double pressure_drop);

// The estimate of a run's first solve (the one whose pressures give the
// block flows), from its outcome and the run's fields. Precondition: first is
// the first of simulate_flow's outcomes for these fields.
ConvergenceEstimate estimate_run(const core::Grid& grid, const flow::AxisOutcome& first,
                                 const core::Field& permeability, const core::Field& pressure,
                                 const flow::SolverSettings& settings, float floor);

// The blocks whose finite flow f lies within the relative uncertainty u of
// the threshold t: |f - t| <= u * t.
std::size_t indicators_at_risk(std::span<const float> flows, float threshold,
                               double flow_uncertainty);

// Whether `at_risk` of `blocks` is worth a warning.
bool warrants_warning(std::size_t at_risk, std::size_t blocks);

// The one line of the warning (without the program's prefix), naming the
// parameter file in the command that gives the converged image.
std::string convergence_warning(const ConvergenceEstimate& estimate, std::size_t at_risk,
                                std::size_t blocks, std::string_view parameter_file);

// "about 6 % of the indicators (600 blocks) may differ ...; flows uncertain
// by about 4 %": the estimate in words, for the report of a check and the
// summary of a picture.
std::string estimate_text(double flow_uncertainty, std::size_t at_risk, std::size_t blocks);

}  // namespace varek::convergence
