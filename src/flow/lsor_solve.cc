#include "lsor_solve.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <numeric>
#include <optional>
#include <thread>

namespace varek::flow {

namespace {

LsorControls controls_of(const SolverSettings& settings) {
  LsorControls controls;
  controls.relaxation_factor = settings.relaxation_factor;
  controls.tolerance = settings.tolerance;
  controls.max_iterations = settings.max_iterations;
  return controls;
}

// Where a solve's dmax of each sweep goes: entry sweep - 1, so that a solve
// done once more writes over its first attempt. Empty: nowhere.
void keep_sweep(std::span<float> sweep_dmax, std::int32_t sweep, float dmax) {
  const auto at = static_cast<std::size_t>(sweep - 1);
  if (at < sweep_dmax.size()) sweep_dmax[at] = dmax;
}

// The settings' controls for a solve on this thread whose sweeps show on the
// progress line, which it starts, and go to sweep_dmax.
LsorControls controls_on_progress(const SolverSettings& settings, SolveProgress& progress,
                                  char axis, std::span<float> sweep_dmax) {
  progress.start(axis, settings.tolerance);
  LsorControls controls = controls_of(settings);
  controls.on_sweep = [&progress, axis, sweep_dmax](std::int32_t sweep, float dmax) {
    progress.sweep(axis, sweep, dmax);
    keep_sweep(sweep_dmax, sweep, dmax);
  };
  return controls;
}

// The first solve's sweeps are kept; no other's.
std::span<float> kept_sweeps(std::size_t i, std::span<float> first_sweep_dmax) {
  return i == 0 ? first_sweep_dmax : std::span<float>{};
}

// The threads the solves use out of the run's `threads`. The solves are
// pipelines whose threads wait on one another at every step, so on a
// machine that also runs other work a solve on every core loses its pace to
// the first other process that runs: the thread that gives way holds up its
// neighbours within a step or two, then all the others (one solve took 0.21
// ns a block and sweep on 14 of 15 cores and 0.36 ns on all 15 beside a
// single other busy process). With eight threads or more that take every
// core, one core is left to the rest of the machine.
int solving_threads(int threads) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return threads >= 8 && cores > 0 && threads >= cores ? threads - 1 : threads;
}

// The threads of each of the solves that run side by side (the first two),
// or nothing when they run one after another.
std::vector<int> side_by_side_shares(int threads, std::span<const std::size_t> row_lengths) {
  return side_by_side_threads(solving_threads(threads),
                              row_lengths.first(std::min<std::size_t>(2, row_lengths.size())));
}

// The reference kernel's row buffers: every member of LineWorkspace is one,
// of row_capacity floats.
constexpr std::size_t line_buffers = sizeof(LineWorkspace) / sizeof(std::vector<float>);
static_assert(sizeof(LineWorkspace) % sizeof(std::vector<float>) == 0);
// Every member of PressureSystem is one of its arrays, of a float per block.
constexpr std::size_t system_arrays = sizeof(PressureSystem) / sizeof(std::vector<float>);
static_assert(sizeof(PressureSystem) % sizeof(std::vector<float>) == 0);

}  // namespace

void LsorWorkspace::reserve(std::size_t cells, std::size_t row_capacity,
                            std::span<const std::size_t> row_lengths, LsorKernel kernel_to_use,
                            core::ThreadTeam team, bool solves_side_by_side) {
  kernel = kernel_to_use;
  side_by_side.clear();
  side_by_side_teams.clear();
  system = PressureSystem{};
  pool = nullptr;
  if (kernel == LsorKernel::reference) {
    system.reserve_cells(cells);
    pool = &team.pool();
    line.reserve_row(row_capacity);
    return;
  }
  const std::vector<int> shares =
      solves_side_by_side ? side_by_side_shares(team.size(), row_lengths) : std::vector<int>{};
  if (shares.empty()) {
    const int solving[] = {solving_threads(team.size())};
    fast.reserve(cells, row_capacity, team.split(solving).front());
    return;
  }
  side_by_side_teams = team.split(shares);
  for (const core::ThreadTeam& t : side_by_side_teams) {
    side_by_side.push_back(std::make_unique<LsorFastWorkspace>());
    side_by_side.back()->reserve(cells, row_capacity, t);
  }
}

memory::StorageNeed LsorWorkspace::storage_need(std::size_t cells, std::size_t row_capacity,
                                        std::span<const OrientedGrid> solves, LsorKernel kernel,
                                        int threads, bool solves_side_by_side) {
  if (kernel == LsorKernel::reference) {
    return memory::written_array(memory::saturating_mul(system_arrays, cells), sizeof(float)) +
           memory::written_array(memory::saturating_mul(line_buffers, row_capacity), sizeof(float));
  }
  std::vector<std::size_t> row_lengths;
  for (const OrientedGrid& g : solves) {
    row_lengths.push_back(static_cast<std::size_t>(std::max(g.nx, 0)));
  }
  const std::vector<int> shares =
      solves_side_by_side ? side_by_side_shares(threads, row_lengths) : std::vector<int>{};
  if (shares.empty()) {
    return LsorFastWorkspace::storage_need(cells, row_capacity, solving_threads(threads), solves);
  }
  // Each workspace side by side may also take the solve left over, or the
  // first solve's repeat: any of them.
  memory::StorageNeed need;
  for (const int share : shares) {
    need += LsorFastWorkspace::storage_need(cells, row_capacity, share, solves) +
            memory::written_array(1, sizeof(std::unique_ptr<LsorFastWorkspace>) +
                                       sizeof(core::ThreadTeam));
  }
  return need;
}

std::vector<int> side_by_side_threads(int threads, std::span<const std::size_t> row_lengths) {
  const std::size_t n = row_lengths.size();
  if (n < 2 || threads < static_cast<int>(n)) return {};
  // One thread each, the rest by largest remainder of the shares.
  const double total = std::accumulate(row_lengths.begin(), row_lengths.end(), 0.0) +
                       static_cast<double>(n);  // +1 each: rows of no length still cost
  const int spare = threads - static_cast<int>(n);
  std::vector<int> shares(n, 1);
  std::vector<double> remainder(n);
  int given = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double exact = spare * (static_cast<double>(row_lengths[i]) + 1.0) / total;
    const int whole = static_cast<int>(exact);
    shares[i] += whole;
    given += whole;
    remainder[i] = exact - whole;
  }
  while (given < spare) {
    const std::size_t i = static_cast<std::size_t>(
        std::max_element(remainder.begin(), remainder.end()) - remainder.begin());
    ++shares[i];
    remainder[i] = -1.0;
    ++given;
  }
  return shares;
}

namespace {

// Where solve i's pressures go: the first solve's to the pressure field;
// every other solve shows only through its outcome.
float* kept_pressures(std::size_t i, std::span<float> first_pressures) {
  return i == 0 ? first_pressures.data() : nullptr;
}

// A solve done in place leaves its pressures in the system: a kept solve's
// are copied out to where they go.
void keep_from_system(const PressureSystem& system, float* kept, std::size_t cells) {
  if (kept == nullptr) return;
  std::copy(system.p.begin(), system.p.begin() + static_cast<std::ptrdiff_t>(cells), kept);
}

// One solve after another on the one workspace, its pressures kept if they
// are the first's: the fast kernel's straight from its equations, the
// straightforward kernel's in place in its system.
std::vector<LsorOutcome> solve_in_turn(std::span<const DirectionalSolve> solves,
                                       const SolverSettings& settings, LsorWorkspace& workspace,
                                       SolveProgress& progress, std::span<float> first_pressures,
                                       std::span<float> first_sweep_dmax) {
  std::vector<LsorOutcome> outcomes;
  for (std::size_t i = 0; i < solves.size(); ++i) {
    const char axis = solves[i].axis;
    float* kept = kept_pressures(i, first_pressures);
    const std::span<float> sweeps = kept_sweeps(i, first_sweep_dmax);
    if (workspace.kernel == LsorKernel::reference) {
      assemble_pressure_system(solves[i].equations, workspace.system, workspace.pool);
      const LsorControls controls = controls_on_progress(settings, progress, axis, sweeps);
      outcomes.push_back(
          lsor_reference(workspace.system, solves[i].grid(), controls, workspace.line));
      keep_from_system(workspace.system, kept, first_pressures.size());
    } else {
      const LsorControls controls = controls_on_progress(settings, progress, axis, sweeps);
      outcomes.push_back(lsor_fast(solves[i].equations, controls, workspace.fast, kept));
    }
    progress.finish();
  }
  return outcomes;
}

// Runs `solves` at the same time: solve i on workspace i, prepared there,
// for each workspace; one solve more, if there is one, is laid out from its
// equations on the workspace that comes free first. Solve i writes its
// pressures to pressures[i] (nullptr: not kept) and reports, from a thread
// of its own, each sweep through on_sweep(i, sweep, dmax) and its end
// through on_done(i). A solve whose values did not all stay finite gives no
// outcome and writes nothing.
std::vector<std::optional<LsorOutcome>> run_side_by_side(
    const SolverSettings& settings, LsorWorkspace& workspace,
    std::span<const DirectionalSolve> solves, std::span<float* const> pressures,
    const std::function<void(std::size_t, std::int32_t, float)>& on_sweep,
    const std::function<void(std::size_t)>& on_done) {
  const std::size_t spaces = workspace.side_by_side.size();
  const std::size_t n = solves.size();
  // Precondition: a prepared solve per workspace, at most one more, and an
  // output for each.
  assert(spaces >= 1 && n >= spaces && n <= spaces + 1 && pressures.size() == n);
  std::vector<std::optional<LsorOutcome>> outcomes(n);
  std::vector<std::exception_ptr> errors(n);
  std::atomic<std::size_t> next{spaces};
  auto solve = [&](std::size_t i, LsorFastWorkspace& fast) {
    try {
      LsorControls controls = controls_of(settings);
      controls.on_sweep = [&on_sweep, i](std::int32_t sweep, float dmax) {
        on_sweep(i, sweep, dmax);
      };
      outcomes[i] = lsor_fast_solve_prepared(controls, fast, pressures[i]);
      on_done(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  // Workspace w's thread: its own solve, then the one left over if it is
  // the first to come free.
  auto work = [&](std::size_t w) {
    LsorFastWorkspace& fast = *workspace.side_by_side[w];
    solve(w, fast);
    const std::size_t j = next.fetch_add(1);
    if (j < n) {
      try {
        lsor_fast_prepare(solves[j].equations, fast);
      } catch (...) {
        errors[j] = std::current_exception();
        return;
      }
      solve(j, fast);
    }
  };
  // Each workspace's solves on the first thread of its team, the first
  // workspace's on this thread.
  core::ThreadTeam::run_each(workspace.side_by_side_teams,
                             [&](int w) { work(static_cast<std::size_t>(w)); });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return outcomes;
}

// The first two solves side by side, the third on the workspace that comes
// free first; a solve that met a value that is not finite is then done once
// more, on its own, laid out anew from its equations keeping every value.
std::vector<LsorOutcome> solve_side_by_side(std::span<const DirectionalSolve> solves,
                                            const SolverSettings& settings,
                                            LsorWorkspace& workspace, SolveProgress& progress,
                                            std::span<float> first_pressures,
                                            std::span<float> first_sweep_dmax) {
  const std::size_t n = solves.size();
  const std::size_t spaces = workspace.side_by_side.size();
  std::vector<float*> kept;
  for (std::size_t i = 0; i < n; ++i) {
    kept.push_back(kept_pressures(i, first_pressures));
    if (i < spaces) lsor_fast_prepare(solves[i].equations, *workspace.side_by_side[i]);
  }
  for (std::size_t i = 0; i < spaces; ++i) progress.start(solves[i].axis, settings.tolerance);
  const std::vector<std::optional<LsorOutcome>> together = run_side_by_side(
      settings, workspace, solves, kept,
      [&progress, solves, first_sweep_dmax](std::size_t i, std::int32_t sweep, float dmax) {
        progress.sweep(solves[i].axis, sweep, dmax);
        keep_sweep(kept_sweeps(i, first_sweep_dmax), sweep, dmax);
      },
      [&progress, solves](std::size_t i) { progress.done(solves[i].axis); });
  progress.finish();

  std::vector<LsorOutcome> outcomes;
  for (std::size_t i = 0; i < n; ++i) {
    if (together[i]) {
      outcomes.push_back(*together[i]);
      continue;
    }
    const LsorControls controls =
        controls_on_progress(settings, progress, solves[i].axis, kept_sweeps(i, first_sweep_dmax));
    LsorFastOptions options;
    options.full_records = true;
    outcomes.push_back(
        lsor_fast(solves[i].equations, controls, *workspace.side_by_side[0], kept[i], options));
    progress.finish();
  }
  return outcomes;
}

}  // namespace

std::vector<LsorOutcome> solve_directions(std::span<const DirectionalSolve> solves,
                                          const SolverSettings& settings,
                                          LsorWorkspace& workspace, SolveProgress& progress,
                                          std::span<float> first_pressures,
                                          std::span<float> first_sweep_dmax) {
  if (solves.empty()) return {};
  // Precondition: a value per block of the first solve.
  assert(first_pressures.size() == static_cast<std::size_t>(solves[0].grid().nx) *
                                       static_cast<std::size_t>(solves[0].grid().ny) *
                                       static_cast<std::size_t>(solves[0].grid().nz));
  // reserve judged, from the kernel, the threads and the rows, whether the
  // solves run side by side.
  return workspace.side_by_side.empty()
             ? solve_in_turn(solves, settings, workspace, progress, first_pressures,
                             first_sweep_dmax)
             : solve_side_by_side(solves, settings, workspace, progress, first_pressures,
                                  first_sweep_dmax);
}

}  // namespace varek::flow
