// The solver as the pressure solve calls it: picks the kernel, runs it and
// writes the non-convergence message when the iteration limit is reached.
//
// A run's directional solves are independent of one another, so where the
// machine has threads enough the first two run side by side, each on a
// workspace of its own with a share of the threads (lsor_prepare,
// lsor_solve_side_by_side): a solve's threads wait on one another once per
// step, and fewer threads per solve wait less. A third follows on the
// workspace that comes free first; one of its own would hold as much memory
// again.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "flow_config.h"
#include "lsor.h"
#include "lsor_fast.h"
#include "storage_need.h"

namespace varek::flow {

// Working storage of the solver, reserved once per run.
struct LsorWorkspace {
  LsorKernel kernel = LsorKernel::fast;
  LineWorkspace line;
  LsorFastWorkspace fast;  // solves one after another, on every thread
  // Solves side by side: a workspace each, with its share of the threads
  // (lsor_solve then uses the first).
  std::vector<std::unique_ptr<LsorFastWorkspace>> side_by_side;

  // Reserves `kernel` for systems of up to `cells` blocks with rows (and
  // grid sides) of up to `row_capacity` blocks, for a run whose solves have
  // rows of the given lengths; the fast kernel's worker threads, `threads`
  // of them, start here. With side_by_side and threads enough (see
  // side_by_side_threads) the first two solves get a workspace each, else
  // the solves run one after another on one. Precondition: threads >= 1.
  void reserve(std::size_t cells, std::size_t row_capacity,
               std::span<const std::size_t> row_lengths, LsorKernel kernel, int threads,
               bool side_by_side);

  // The memory reserve(cells, row_capacity, the row lengths of `solves`,
  // kernel, threads, side_by_side) takes, the threads of solves side by side
  // included, and the most of it that the solves write.
  static StorageNeed storage_need(std::size_t cells, std::size_t row_capacity,
                                  std::span<const OrientedGrid> solves, LsorKernel kernel,
                                  int threads, bool side_by_side);
};

// The threads of each of several solves side by side out of `threads`: in
// proportion to the lengths of their rows (the work of a sweep per block
// grows with them), at least one each. Empty, for solves one after another,
// when there is a single solve or fewer threads than solves.
std::vector<int> side_by_side_threads(int threads, std::span<const std::size_t> row_lengths);

// Solves `system` on `grid` with the settings' relaxation factor, tolerance
// and iteration limit; on reaching the limit writes the two-line message to
// `console`. `on_sweep` may be empty; it is called on this thread, in sweep
// order.
LsorOutcome lsor_solve(PressureSystem& system, const OrientedGrid& grid,
                       const SolverSettings& settings, LsorWorkspace& workspace,
                       textio::TextUnit& console,
                       const std::function<void(std::int32_t, float)>& on_sweep = {});

// Solves side by side (workspace.side_by_side not empty). lsor_prepare copies
// `system` for solve `index` onto workspace `index`; the system may then be
// reused for the next.
void lsor_prepare(const PressureSystem& system, const OrientedGrid& grid,
                  LsorWorkspace& workspace, std::size_t index);

// Runs the solves of grids[i], i < grids.size(), at the same time: solve i
// on workspace i, prepared there, for each workspace; one solve more, if
// there is one, is copied from `later` (which must hold its system) onto the
// workspace that comes free first. Solve i writes its pressures to
// pressures[i] (nullptr: not kept) and reports, from a thread of its own,
// each sweep through on_sweep(i, sweep, dmax) and its end through on_done(i)
// (either may be empty). Writes no message. A solve whose values did not all
// stay finite gives no outcome: it must be done again with lsor_solve_again.
std::vector<std::optional<LsorOutcome>> lsor_solve_side_by_side(
    const SolverSettings& settings, LsorWorkspace& workspace, std::span<const OrientedGrid> grids,
    const PressureSystem& later, std::span<float* const> pressures,
    const std::function<void(std::size_t, std::int32_t, float)>& on_sweep = {},
    const std::function<void(std::size_t)>& on_done = {});

// A solve of the side-by-side set again, from `system` assembled anew and
// on the first workspace, keeping every value as the straightforward kernel
// does. Writes no message.
LsorOutcome lsor_solve_again(PressureSystem& system, const OrientedGrid& grid,
                             const SolverSettings& settings, LsorWorkspace& workspace,
                             const std::function<void(std::int32_t, float)>& on_sweep = {});

}  // namespace varek::flow
