#include "run_model.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "block_flow.h"
#include "data_file.h"
#include "free_format.h"
#include "machine_memory.h"
#include "memory_grant.h"
#include "text_unit.h"
#include "training_image.h"

namespace varek::run {

namespace {

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Whether the pressures of the solve along `axis` come out in a layout
// other than the grid's: every solve but the first has its axes swapped.
bool laid_out_apart(const core::Grid& grid, flow::Axis axis) {
  const std::vector<flow::Axis> axes = flow::solved_axes(grid);
  return !axes.empty() && axes.front() != axis;
}

// The solve along `axis` of the model, its pressures moved from the solve's
// layout into the grid's `pressure` field through `oriented` (a field's
// worth of room), and, when asked, its estimate: made on the fields in the
// solve's own layout, as the estimate of a run's first solve sees them, the
// permeability laid out for it in block_flow, which the block flows fill
// only afterwards.
std::vector<flow::AxisOutcome> solve_along(flow::Axis axis, const core::Grid& grid,
                                           ModelRun& run, textio::TextUnit& messages,
                                           bool estimate) {
  core::Field oriented = core::make_field(grid);
  std::vector<flow::AxisOutcome> solves = flow::simulate_flow_keeping(
      axis, grid, run.permeability,
      std::span<float>(oriented.values.data(), oriented.values.size()), run.config.flow, messages,
      *run.pool);
  const flow::OrientedGrid og = flow::orient(grid, axis);
  const std::size_t nx = core::extent(og.nx), ny = core::extent(og.ny), nz = core::extent(og.nz);
  if (estimate) {
    for (std::size_t k = 0, o = 0; k < nz; ++k) {
      for (std::size_t j = 0; j < ny; ++j) {
        for (std::size_t i = 0; i < nx; ++i, ++o) {
          run.block_flow.values[o] = run.permeability.values[flow::grid_index(grid, axis, i, j, k)];
        }
      }
    }
    for (const flow::AxisOutcome& s : solves) {
      if (s.axis != axis) continue;
      // Both fields hold their values in the solve's own order, as
      // estimate_run takes them.
      run.estimate = convergence::estimate_run(grid, s, run.block_flow, oriented,
                                               flow::standard_solver_settings(),
                                               flow::solve_permeability_floor);
    }
  }
  for (std::size_t k = 0, o = 0; k < nz; ++k) {
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i, ++o) {
        run.pressure.values[flow::grid_index(grid, axis, i, j, k)] = oriented.values[o];
      }
    }
  }
  return solves;
}

}  // namespace

memory::StorageNeed run_storage_need(const core::Grid& grid, const RunConfig& config) {
  // Besides the three fields, the data file's reading and the flow stage's
  // storage: a thread for each of the pool's workers, and one for the
  // training image's writer, and the records the pool lays out for it.
  const int threads = config.flow.threads;
  const std::uint64_t blocks = core::block_count(grid).value_or(0);
  return core::field_storage_need(grid) * 3 + model::data_file_storage_need() +
         flow::flow_storage_need(grid, config.flow) +
         memory::thread_storage_need() * static_cast<std::uint64_t>(threads) +
         ti::training_records_storage_need(blocks, threads);
}

RunConfig fit_run_to_memory(const core::Grid& grid, const RunConfig& config,
                            const memory::StorageNeed& extra) {
  const memory::MemoryAvailable available = memory::probe_available_memory();
  RunConfig fitted = config;
  for (int threads = config.flow.threads; threads > 1; --threads) {
    fitted.flow.threads = threads;
    if (memory::fits(run_storage_need(grid, fitted) + extra, available)) return fitted;
  }
  fitted.flow.threads = 1;
  textio::require_memory(run_storage_need(grid, fitted) + extra, available);
  return fitted;
}

ModelRun run_model(const core::Grid& grid, const RunConfig& config, const ModelOptions& options) {
  // Precondition: somewhere for the solves' messages.
  assert(options.console != nullptr || options.messages != nullptr);
  textio::TextUnit& messages = options.messages != nullptr ? *options.messages : *options.console;
  const std::vector<flow::Axis> axes = flow::solved_axes(grid);
  // Precondition: the direction asked for is solved.
  assert(!options.direction ||
         std::find(axes.begin(), axes.end(), *options.direction) != axes.end());
  ModelRun run;
  run.direction = options.direction ? options.direction
                  : axes.empty()    ? std::nullopt
                                    : std::optional<flow::Axis>(axes.front());
  // The pressures of a solve other than the first are laid out anew.
  const bool reordered = run.direction && laid_out_apart(grid, *run.direction);
  run.config = fit_run_to_memory(
      grid, config, reordered ? core::field_storage_need(grid) : memory::StorageNeed{});
  run.pressure = core::make_field(grid);
  run.block_flow = core::make_field(grid);
  run.permeability = core::make_field(grid);
  if (options.on_fitted) options.on_fitted(run.config);

  run.started = std::chrono::steady_clock::now();
  // A thread the system will not start leaves the pool with fewer.
  run.pool = std::make_unique<core::WorkerPool>(run.config.flow.threads);
  if (options.console != nullptr) textio::write_free(*options.console, {"flow simulating ... "});
  const auto filling = std::chrono::steady_clock::now();
  if (options.console != nullptr) flow::write_start_banner(*options.console);
  if (options.fill_permeability) options.fill_permeability(run.permeability, *run.pool);
  const auto solving = std::chrono::steady_clock::now();
  run.filling_seconds = seconds_between(filling, solving);

  if (reordered) {
    run.solves = solve_along(*run.direction, grid, run, messages, options.estimate);
  } else {
    run.solves = flow::simulate_flow(grid, run.permeability, run.pressure, run.config.flow,
                                     messages, *run.pool);
    if (options.estimate && !run.solves.empty()) {
      run.estimate = convergence::estimate_run(grid, run.solves.front(), run.permeability,
                                               run.pressure, flow::standard_solver_settings(),
                                               flow::solve_permeability_floor);
    }
  }
  if (options.console != nullptr) flow::write_finish_banner(*options.console);
  run.solving_seconds = seconds_between(solving, std::chrono::steady_clock::now());

  if (options.console != nullptr) {
    textio::write_free(*options.console, {"calculating flow rates in blocks ... "});
  }
  const auto flows = std::chrono::steady_clock::now();
  // The program's flows are measured along x, with xsize, whichever axis
  // its kept solve ran along; a direction asked for is measured along itself.
  blockflow::compute_block_flows_along(options.direction.value_or(flow::Axis::x), grid,
                                       run.pressure, run.permeability, run.block_flow,
                                       run.pool.get());
  run.block_flow_seconds = seconds_between(flows, std::chrono::steady_clock::now());
  return run;
}

}  // namespace varek::run
