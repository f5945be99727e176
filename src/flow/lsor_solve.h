// The directional solves of a run, as the flow stage hands them over: one
// entry, solve_directions, that runs them with the kernel the run chose, one
// after another or the first two side by side, and keeps the first solve's
// pressures. It writes no message: each solve's outcome comes back, in axis
// order, and the stage reports those that reached the iteration limit.
//
// A run's directional solves are independent of one another, so where the
// machine has threads enough the first two run side by side, each on a
// workspace of its own with a share of the threads: a solve's threads wait
// on one another once per step, and fewer threads per solve wait less. A
// third follows on the workspace that comes free first; one of its own would
// hold as much memory again. The fast kernel takes each solve's equations a
// row at a time straight into its workspace (PressureRows), so no system of
// the whole grid is held for it; the straightforward kernel solves a
// PressureSystem, in its workspace. A solve side by side that meets a value
// that is not finite is done once more, on its own, from its equations laid
// out anew keeping every value as the straightforward kernel does; either
// way the pressures, sweeps and dmax are those of the straightforward
// kernel, bit for bit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "flow_config.h"
#include "lsor.h"
#include "lsor_fast.h"
#include "pressure_assembly.h"
#include "pressure_system.h"
#include "solve_progress.h"
#include "storage_need.h"

namespace varek::flow {

// Working storage of the solver, reserved once per run.
struct LsorWorkspace {
  LsorKernel kernel = LsorKernel::fast;
  // The straightforward kernel's: its system, assembled on the threads of
  // `pool`, and its row buffers.
  PressureSystem system;
  core::WorkerPool* pool = nullptr;
  LineWorkspace line;
  LsorFastWorkspace fast;  // solves one after another, on every thread
  // Solves side by side: a workspace each, with its team, a share of the
  // threads.
  std::vector<std::unique_ptr<LsorFastWorkspace>> side_by_side;
  std::vector<core::ThreadTeam> side_by_side_teams;

  // Reserves `kernel` for systems of up to `cells` blocks with rows (and
  // grid sides) of up to `row_capacity` blocks, for a run whose solves have
  // rows of the given lengths, solved on the threads of `team` (the
  // straightforward kernel only assembles on them). With side_by_side and
  // threads enough (see side_by_side_threads) the first two solves get a
  // fast workspace each, on a team each, else the solves run one after
  // another on one.
  void reserve(std::size_t cells, std::size_t row_capacity,
               std::span<const std::size_t> row_lengths, LsorKernel kernel,
               core::ThreadTeam team, bool side_by_side);

  // The memory reserve(cells, row_capacity, the row lengths of `solves`,
  // kernel, a team of `threads`, side_by_side) takes, and the most of it
  // that the solves write.
  static memory::StorageNeed storage_need(std::size_t cells, std::size_t row_capacity,
                                  std::span<const OrientedGrid> solves, LsorKernel kernel,
                                  int threads, bool side_by_side);
};

// The threads of each of several solves side by side out of `threads`: in
// proportion to the lengths of their rows (the work of a sweep per block
// grows with them), at least one each. Empty, for solves one after another,
// when there is a single solve or fewer threads than solves.
std::vector<int> side_by_side_threads(int threads, std::span<const std::size_t> row_lengths);

// One directional solve: its equations (and so the grid it sees) and its
// axis ('x', 'y' or 'z'), which names it on the progress line.
struct DirectionalSolve {
  PressureRows equations;
  char axis = 'x';
  const OrientedGrid& grid() const { return equations.grid(); }
};

// Runs `solves` with the settings' relaxation factor, tolerance and
// iteration limit, on `workspace` as reserve arranged it (one after another,
// or the first two side by side), and returns their outcomes in the same
// order. The first solve's pressures are written to first_pressures (in its
// grid's layout); no other solve's are kept. Progress goes to `progress`
// (each solve's start, sweeps and end; the line is erased before
// returning). When first_sweep_dmax is given, entry s - 1 gets the dmax of
// the first solve's sweep s, for every sweep it made (the same values with
// either kernel); entries past its sweeps keep what they held. Writes no
// message.
// Preconditions: the workspace is reserved for these solves, every grid has
// nx >= 2, first_pressures holds a value per block of the first, and
// first_sweep_dmax is empty or holds settings.max_iterations values.
std::vector<LsorOutcome> solve_directions(std::span<const DirectionalSolve> solves,
                                          const SolverSettings& settings,
                                          LsorWorkspace& workspace, SolveProgress& progress,
                                          std::span<float> first_pressures,
                                          std::span<float> first_sweep_dmax = {});

}  // namespace varek::flow
