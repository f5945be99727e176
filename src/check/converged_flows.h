// The converged block flows of a model: the training image's flows as they
// would be if the program's first directional solve were solved exactly.
//
//   first axis of more than one block (x unless nx = 1) -> its solve
//   permeability -> double equations -> converged solve -> pressures
//   rounded to 32 bits -> the program's own block flows
//
// The one place both varek-check --converged-only and the Python module's
// solver="converged" take these flows from, so that they are the same bits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "converged_solve.h"
#include "double_system.h"
#include "face_flows.h"
#include "flow_simulation.h"
#include "grid.h"
#include "solver_settings.h"
#include "worker_pool.h"

namespace varek::check {

// The figures of one converged directional solve.
struct ConvergedAxis {
  char axis = 'x';
  flow::OrientedGrid grid;
  std::int32_t iterations = 0;
  double residual = 0.0;  // relative, by relative_residual
  bool converged = false;
  FaceFlows flows;
  double effective_permeability = 0.0;
  double seconds = 0.0;   // the solve's, assembly included
};

// A converged solution is trusted as the reference when it reached its
// residual and takes in what it gives out: inflow and outflow at most this
// share of their mean apart. The solve itself goes on until they agree to
// 1e-9, so a solution beyond this is one whose equations or arithmetic
// failed, not one stopped early.
inline constexpr double largest_trusted_imbalance = 1e-6;

// |inflow - outflow| over their mean (infinite where the mean is not a
// positive number).
double imbalance(const FaceFlows& flows);

// Whether a converged solve with these figures can stand as the reference.
bool trusted_reference(bool converged, const FaceFlows& flows);

struct ConvergedFlows {
  // The solve the flows come from; none for a grid with no axis of more
  // than one block (its flows are those of the pressure 0.0 the program
  // starts from).
  std::optional<ConvergedAxis> solve;
  core::Field pressure;  // its pressures rounded to 32 bits, as the program's field holds them
  core::Field flows;
};

// The solve permeability in the order of the solve along `axis`, as the
// flow stage takes it: the permeability, 0.001 where it is below that or
// not a number.
std::vector<float> oriented_permeability(const core::Grid& grid, flow::Axis axis,
                                         const core::Field& permeability);

// The converged solve along `axis` of the model: its figures, and its
// pressures in `p` (the oriented grid's order) when p is given.
// Precondition: the oriented grid has nx >= 2.
ConvergedAxis solve_axis(const core::Grid& grid, flow::Axis axis, const core::Field& permeability,
                         const flow::SolverSettings& settings, core::WorkerPool& pool,
                         std::vector<double>* p = nullptr,
                         const std::function<void()>& watch = {},
                         const ConvergedProgress& report = {});

// The program's block flows (compute_block_flows) of the pressure field p
// (field order; empty: all 0.0, as the program starts).
core::Field block_flows(const core::Grid& grid, const core::Field& permeability,
                               std::span<const float> p, core::WorkerPool& pool);

// The converged block flows of the model of `grid` (block sizes >= 1) and
// `permeability` (as read), with the fixed pressures of `settings`;
// `watch` and `report` as solve_converged takes them. With a `direction`, the flows of the
// converged solve along that axis instead, measured along it as
// blockflow::compute_block_flows_along measures them; precondition: an axis
// of more than one block.
ConvergedFlows converged_block_flows(const core::Grid& grid, const core::Field& permeability,
                                     const flow::SolverSettings& settings,
                                     core::WorkerPool& pool,
                                     const std::function<void()>& watch = {},
                                     std::optional<flow::Axis> direction = std::nullopt,
                                     const ConvergedProgress& report = {});

// The pressures of the solve along `axis`, given in its own layout (the
// flat order of flow::orient(grid, axis)), in the grid's order.
core::Field in_grid_order(const core::Grid& grid, flow::Axis axis, std::span<const double> p);

}  // namespace varek::check
