// The flow-simulation stage of a run: the directional pressure solves of the
// permeability field, as read from the data file (src/model/data_file.h).
//
// Three solves, along x, y and z, each on a grid whose axes are swapped so
// that the flow runs along the solve's own x axis; an axis with one block is
// skipped. The solves use a permeability of at least 0.001, which keeps them
// away from zero and negative values; the permeability field keeps the values
// as read. Only the first solve leaves its pressures behind, in the pressure
// field: the others show only through the solver's non-convergence message.
//
// On the console the stage stands between its two banners: the start banner
// comes before the data file is read, so that the data file's messages fall
// between them as well.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "block_clusters.h"
#include "flow_config.h"
#include "grid.h"
#include "lsor.h"
#include "solver_settings.h"
#include "storage_need.h"
#include "worker_pool.h"

namespace varek::textio {
class TextUnit;
}

namespace varek::flow {

// The fixed settings every run uses.
SolverSettings standard_solver_settings();

// The solves never see a permeability below this (nor one that is not a
// number): such a block is taken as this.
inline constexpr float solve_permeability_floor = 0.001f;

// The memory the stage takes for `grid` run as `config` says, besides the
// fields it is given: the solver's workspaces (the fast kernel takes each
// solve's equations a row at a time straight from the permeability field;
// the straightforward kernel holds one system), as the stage reserves them.
memory::StorageNeed flow_storage_need(const core::Grid& grid, const FlowConfig& config);

// The banners that open and close the stage on the console.
void write_start_banner(textio::TextUnit& console);
void write_finish_banner(textio::TextUnit& console);

// The orientation of one directional solve: one of the grid's axes.
using Axis = core::Axis;

// The axis's letter, as messages name it: 'x', 'y' or 'z'.
constexpr char axis_letter(Axis axis) {
  return axis == Axis::x ? 'x' : axis == Axis::y ? 'y' : 'z';
}

// How the solve along one axis ended.
struct AxisOutcome {
  Axis axis = Axis::x;
  LsorOutcome outcome;
  // The kept solve's (the first, unless simulate_flow_keeping kept another): the dmax of each of
  // its sweeps, in order, outcome.sweeps of them; empty for the others. How
  // fast the changes shrank tells how far the kept pressures may be from the
  // solution (src/estimate/convergence_estimate.h).
  std::vector<float> sweep_dmax;
};

// Runs the solves of `permeability` as `config` says and leaves the first
// one's pressures in `pressure`. Once they have all ended, each solve that
// reached the iteration limit has its two-line message on `console`, in
// axis order. Returns every solve's outcome in axis order (an axis of one
// block has none). The solver's storage is taken here and given back on
// return. Preconditions: permeability and pressure have the grid's extents,
// and pressure holds 0.0.
std::vector<AxisOutcome> simulate_flow(const core::Grid& grid, const core::Field& permeability,
                                       core::Field& pressure, const FlowConfig& config,
                                       textio::TextUnit& console, core::WorkerPool& pool);

// The axes the stage solves, in axis order: every axis of more than one
// block (none for a grid without blocks). The first is the run's own.
std::vector<Axis> solved_axes(const core::Grid& grid);

// The same solves, the same outcomes and the same console lines, keeping
// instead the pressures of the solve along `kept` in kept_pressure, in that
// solve's own layout (the flat order of orient(grid, kept)), and giving its
// outcome the dmax of its sweeps. Along the first solved axis that layout is
// the grid's, and this is simulate_flow. Preconditions: `kept` is one of
// solved_axes(grid), and kept_pressure holds a value per block, all 0.0.
std::vector<AxisOutcome> simulate_flow_keeping(Axis kept, const core::Grid& grid,
                                               const core::Field& permeability,
                                               std::span<float> kept_pressure,
                                               const FlowConfig& config,
                                               textio::TextUnit& console, core::WorkerPool& pool);

// The grid as the solve along `axis` sees it (counts and sizes swapped).
OrientedGrid orient(const core::Grid& grid, Axis axis);

// For each block of the oriented grid (flat index - 1), the flat index - 1 of
// the grid block it stands for.
std::size_t grid_index(const core::Grid& grid, Axis axis, std::size_t i, std::size_t j,
                       std::size_t k);

}  // namespace varek::flow
