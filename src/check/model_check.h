// The check of one model: its directional solves done twice, by the line
// solver as the program runs it and by the converged solve of the same
// equations in double precision (double_system.h), and the block flows of
// the first solve's pressures (those the program's training image comes
// from) compared. The double equations are the reference of every figure:
// both solutions' residuals and face flows are measured in them.
//
//   for each solved axis: line solve -> double assembly -> converged solve
//   -> residuals, face flows, effective permeabilities
//   then: block flows of both first-solve pressures -> comparison
//
// The line solver runs with the fast kernel on the pool's threads, which
// gives the program's pressures bit for bit; the block flows are the
// program's own (compute_block_flows) on the pressures rounded to 32 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convergence_estimate.h"
#include "face_flows.h"
#include "flow_simulation.h"
#include "flow_comparison.h"
#include "grid.h"
#include "lsor.h"
#include "solver_settings.h"
#include "worker_pool.h"

namespace varek::check {

struct AxisCheck {
  char axis = 'x';
  flow::OrientedGrid grid;
  // The line solver's figures; none when its flows were given instead.
  bool line_solved = false;
  flow::LsorOutcome line;
  // What the program estimates from the line solver's sweeps and balance.
  convergence::ConvergenceEstimate line_estimate;
  double line_residual = 0.0;
  double largest_pressure_difference = 0.0;  // max |p_line - p_converged|
  FaceFlows line_flows;
  double line_effective_permeability = 0.0;
  // The converged solve's.
  std::int32_t converged_iterations = 0;
  double converged_residual = 0.0;
  bool converged = false;
  FaceFlows converged_flows;
  double converged_effective_permeability = 0.0;
  bool trusted = false;  // trusted_reference (converged_flows.h)
  // The program's own 32-bit equations of the same solve (centre
  // coefficients and right-hand sides rounded once, as the line solver
  // sees them) solved to convergence in the same way: how far the
  // equations themselves, not the line solver, are from the reference.
  // Not positive definite (a problem in words) at the highest contrasts.
  bool single_solved = false;
  bool single_converged = false;
  std::optional<std::string> single_problem;
  FaceFlows single_flows;
  double single_effective_permeability = 0.0;
  double line_seconds = 0.0, converged_seconds = 0.0;
};

struct ModelCheck {
  // In the order x, y, z, an axis of one block left out; the first is the
  // solve whose pressures give the block flows. Empty for a grid with no
  // axis of more than one block.
  std::vector<AxisCheck> axes;
  // Which of them gives the block flows: the first, unless a direction was
  // asked for.
  std::size_t kept = 0;
  std::vector<float> line_flows, converged_flows;  // field order
  FlowComparison comparison;
};

// Checks the model of `grid` (block sizes >= 1) and `permeability` (as read)
// at `threshold`, with the line solver's `settings`. With `given_line_flows`
// the line solver is not run: those flows (field order, a value per block)
// stand for its block flows, as a training-image file holds them.
// With a `direction`, the block flows compared are those of the two solves
// along that axis, measured along it (blockflow::compute_block_flows_along),
// as simulate(direction=...) of the Python module gives them; precondition:
// an axis of more than one block.
ModelCheck check_model(const core::Grid& grid, const core::Field& permeability, float threshold,
                       const flow::SolverSettings& settings, core::WorkerPool& pool,
                       std::optional<std::span<const float>> given_line_flows = std::nullopt,
                       std::optional<flow::Axis> direction = std::nullopt);

}  // namespace varek::check
