#include "flow_simulation.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "edited.h"
#include "fatal.h"
#include "lsor_solve.h"
#include "pressure_assembly.h"
#include "pressure_system.h"
#include "solve_progress.h"
#include "text_unit.h"
#include "worker_pool.h"

namespace varek::flow {

namespace {

constexpr float version_number = 2.0f;

// The solver's working storage, reserved once per run from the grid, once
// the data file has been read, so that a data file too short for its grid
// ends the run before the grid's storage is taken.
void reserve_solver(LsorWorkspace& lsor, std::size_t cells, std::size_t row_capacity,
                    std::span<const std::size_t> row_lengths, const FlowConfig& config,
                    core::WorkerPool& pool) {
  try {
    lsor.reserve(cells, row_capacity, row_lengths, config.kernel, pool.team(),
                 config.side_by_side);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
}

// The equations of the solve along `axis`, from the permeability field read
// in the oriented grid's order: the solve permeability (the permeability, at
// least the floor) serves for the faces along all three axes.
PressureRows equations_of(const core::Grid& grid, Axis axis, const core::Field& permeability,
                          const SolverSettings& settings) {
  const std::size_t nx = core::extent(grid.nx), nxy = nx * core::extent(grid.ny);
  OrientedField field{permeability.values.data()};
  switch (axis) {
    case Axis::x: field.step_x = 1, field.step_y = nx, field.step_z = nxy; break;
    case Axis::y: field.step_x = nx, field.step_y = 1, field.step_z = nxy; break;
    case Axis::z: field.step_x = nxy, field.step_y = nx, field.step_z = 1; break;
  }
  return PressureRows(orient(grid, axis), field, solve_permeability_floor, settings);
}

// The solves of the grid: an axis of one block carries no flow of its own,
// and a grid without blocks has nothing to solve.
std::vector<Axis> solve_axes(const core::Grid& grid, std::size_t cells) {
  std::vector<Axis> axes;
  for (Axis axis : {Axis::x, Axis::y, Axis::z}) {
    if (orient(grid, axis).nx == 1 || cells == 0) continue;
    axes.push_back(axis);
  }
  return axes;
}

// The longest row and grid side of any solve.
std::size_t row_capacity_of(const core::Grid& grid) {
  return std::max({core::extent(grid.nx), core::extent(grid.ny), core::extent(grid.nz), std::size_t{1}});
}

}  // namespace

SolverSettings standard_solver_settings() { return SolverSettings{}; }

void write_start_banner(textio::TextUnit& console) {
  using textio::Edit;
  textio::write_edited(console, {Edit::slash(), Edit::literal(" PERCOLA Version: "),
                                 Edit::f(5, 3, version_number), Edit::slash()});
}

void write_finish_banner(textio::TextUnit& console) {
  using textio::Edit;
  textio::write_edited(console, {Edit::slash(), Edit::literal(" PERCOLA Version: "),
                                 Edit::f(5, 3, version_number), Edit::literal(" Finished"),
                                 Edit::slash()});
}

memory::StorageNeed flow_storage_need(const core::Grid& grid, const FlowConfig& config) {
  const std::optional<std::size_t> counted = core::block_count(grid);
  if (!counted) return memory::StorageNeed::unbounded();
  const std::size_t cells = *counted;
  std::vector<OrientedGrid> solves;
  for (Axis axis : solve_axes(grid, cells)) solves.push_back(orient(grid, axis));
  // As reserve_solver takes it.
  return LsorWorkspace::storage_need(cells, row_capacity_of(grid), solves, config.kernel,
                                     config.threads, config.side_by_side);
}

OrientedGrid orient(const core::Grid& grid, Axis axis) {
  const float sx = static_cast<float>(grid.xsize);
  const float sy = static_cast<float>(grid.ysize);
  const float sz = static_cast<float>(grid.zsize);
  switch (axis) {
    case Axis::x: return {grid.nx, grid.ny, grid.nz, sx, sy, sz};
    case Axis::y: return {grid.ny, grid.nx, grid.nz, sy, sx, sz};
    case Axis::z: return {grid.nz, grid.ny, grid.nx, sz, sy, sx};
  }
  return {};
}

std::size_t grid_index(const core::Grid& grid, Axis axis, std::size_t i, std::size_t j,
                       std::size_t k) {
  const std::size_t nx = core::extent(grid.nx), nxy = nx * core::extent(grid.ny);
  switch (axis) {
    case Axis::x: return i + j * nx + k * nxy;
    case Axis::y: return j + i * nx + k * nxy;
    case Axis::z: return k + j * nx + i * nxy;
  }
  return 0;
}

std::vector<Axis> solved_axes(const core::Grid& grid) {
  const std::optional<std::size_t> cells = core::block_count(grid);
  return solve_axes(grid, cells.value_or(0));
}

std::vector<AxisOutcome> simulate_flow(const core::Grid& grid, const core::Field& permeability,
                                       core::Field& pressure, const FlowConfig& config,
                                       textio::TextUnit& console, core::WorkerPool& pool) {
  const std::vector<Axis> axes = solve_axes(grid, permeability.values.size());
  if (axes.empty()) return {};
  // Written through the flat index, each block's pressure lands at the grid
  // block it stands for whichever axis ran first (the x solve unless the
  // grid is one block thick in x).
  return simulate_flow_keeping(axes.front(), grid, permeability,
                               std::span<float>(pressure.values.data(), pressure.values.size()),
                               config, console, pool);
}

std::vector<AxisOutcome> simulate_flow_keeping(Axis kept, const core::Grid& grid,
                                               const core::Field& permeability,
                                               std::span<float> kept_pressure,
                                               const FlowConfig& config,
                                               textio::TextUnit& console, core::WorkerPool& pool) {
  const SolverSettings settings = standard_solver_settings();
  const std::size_t cells = permeability.values.size();
  const std::vector<Axis> axes = solve_axes(grid, cells);
  // The kept solve goes first, where solve_directions keeps the pressures,
  // then the others in axis order. Each solve's bits are its own whichever
  // its turn and its threads, so only which pressures are kept changes.
  std::vector<Axis> in_turn{kept};
  for (Axis axis : axes) {
    if (axis != kept) in_turn.push_back(axis);
  }
  std::vector<DirectionalSolve> solves;
  std::vector<std::size_t> row_lengths;
  for (Axis axis : in_turn) {
    solves.push_back({equations_of(grid, axis, permeability, settings), axis_letter(axis)});
    row_lengths.push_back(core::extent(solves.back().grid().nx));
  }
  LsorWorkspace lsor;
  reserve_solver(lsor, cells, row_capacity_of(grid), row_lengths, config, pool);

  // Room for every sweep the kept solve may make, taken once.
  std::vector<float> kept_sweep_dmax;
  try {
    kept_sweep_dmax.resize(static_cast<std::size_t>(settings.max_iterations));
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }

  SolveProgress progress(config.show_progress, config.watch_sweeps, config.report_sweeps);
  const std::vector<LsorOutcome> outcomes =
      solve_directions(solves, settings, lsor, progress, kept_pressure, kept_sweep_dmax);
  // Written once every solve has ended, in axis order: nothing else reaches
  // the console while the solves run, so the lines are where a solve's own
  // message would have put them.
  std::vector<AxisOutcome> ended;
  for (Axis axis : axes) {
    const std::size_t turn = static_cast<std::size_t>(
        std::find(in_turn.begin(), in_turn.end(), axis) - in_turn.begin());
    const LsorOutcome& outcome = outcomes[turn];
    if (!outcome.converged) write_nonconvergence(console, outcome, settings.tolerance);
    ended.push_back({axis, outcome, {}});
    if (turn == 0) {
      kept_sweep_dmax.resize(static_cast<std::size_t>(std::max(outcome.sweeps, 0)));
      ended.back().sweep_dmax = std::move(kept_sweep_dmax);
    }
  }
  return ended;
}

}  // namespace varek::flow
