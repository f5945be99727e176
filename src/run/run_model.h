// One way to run a model: the stages from a grid and its permeability to
// the block flows, for the program's run (run_named) and the Python module
// alike, so that the two cannot drift.
//
//   fit the threads to memory -> make the fields -> start the pool
//   -> "flow simulating ... ", start banner -> fill the permeability
//   -> the directional solves -> finish banner
//   -> "calculating flow rates in blocks ... " -> the block flows
//
// The console lines are the program's, on the console the caller gives (a
// caller without a console gives none and gets no line; the solves'
// non-convergence messages go to the solves' own console unit either way,
// see ModelOptions::messages). The caller fills the permeability field
// where the program reads its data file, between the banners, so that the
// data file's messages fall between them as they always have.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "convergence_estimate.h"
#include "flow_simulation.h"
#include "grid.h"
#include "run_config.h"
#include "storage_need.h"
#include "worker_pool.h"

namespace varek::textio {
class TextUnit;
}

namespace varek::run {

// The memory a run of `grid` takes as `config` says, worked out before any of
// it is taken: its three fields, the data file's reading, the flow stage's
// storage and the pool's threads.
memory::StorageNeed run_storage_need(const core::Grid& grid, const RunConfig& config);

// The threads of a run of `grid` as `config` says, fitted to the memory
// the machine has: a thread's stack is address space, so under a limit on it
// a run that cannot have every thread it was configured with runs on as many
// as fit (the same bits, only slower); a run the machine cannot hold even on
// one thread ends here, at once, with the fatal condition 41, rather than
// being stopped by the system part way through. `extra` is memory the
// caller's stages take besides the run's own (run_storage_need).
RunConfig fit_run_to_memory(const core::Grid& grid, const RunConfig& config,
                            const memory::StorageNeed& extra = {});

struct ModelOptions {
  // The stage lines (the two lines that open the flow stage and the block
  // flows, and the banners); nullptr: none.
  textio::TextUnit* console = nullptr;
  // Where the solves' non-convergence messages go: the console above when
  // nullptr. Precondition: one of the two is given.
  textio::TextUnit* messages = nullptr;
  // The axis whose solve gives the pressures, and along which the block
  // flows are measured (blockflow::compute_block_flows_along). Nothing: the
  // program's run, whose pressures are the first solved axis's (x unless the
  // grid is one block long in x) and whose flows are measured along x.
  // Precondition: a solved axis (flow::solved_axes).
  std::optional<flow::Axis> direction;
  // Called once the threads are fitted to memory and the fields made, before
  // any line is written: for what the caller must take before the solves.
  std::function<void(const RunConfig& fitted)> on_fitted;
  // Fills the permeability field (every block, as read), on the pool's
  // threads if it likes; called between the start banner and the solves.
  std::function<void(core::Field& permeability, core::WorkerPool& pool)> fill_permeability;
  // Whether the estimate of how far the flows are from converged is made
  // (ModelRun::estimate); the program makes it later, with its report.
  bool estimate = false;
};

// What the stages leave, fields in the grid's order.
struct ModelRun {
  RunConfig config;  // as fitted to memory
  core::Field permeability;  // as filled
  core::Field pressure;      // of the solve along `direction`
  core::Field block_flow;
  std::vector<flow::AxisOutcome> solves;  // every solve's, in axis order
  // The solve the pressures come from; nothing when no axis was solved.
  std::optional<flow::Axis> direction;
  // That solve's estimate, when asked for and a solve ran.
  std::optional<convergence::ConvergenceEstimate> estimate;
  std::unique_ptr<core::WorkerPool> pool;  // the run's, for what follows
  // Where the time went, from the start banner's mark: filling the
  // permeability, the solves (their storage included), the block flows.
  std::chrono::steady_clock::time_point started;
  double filling_seconds = 0.0, solving_seconds = 0.0, block_flow_seconds = 0.0;
};

// Runs the stages above for `grid` (counts and block sizes as a run takes
// them) as `config` and `options` say.
ModelRun run_model(const core::Grid& grid, const RunConfig& config, const ModelOptions& options);

}  // namespace varek::run
