// The fast line solver's entry points, and a solve from start to end.
//
// A solve is prepared (lsor_fast_prepare: choose the layout and the row
// kernels, lay the groups out, load the system) and then solved
// (lsor_fast_solve_prepared) in at most two passes of the schedule:
//
//   1. the deciding pass: sweeps 1 up to the limit, speculatively, while
//      worker 0 decides each finished sweep in order from its dmax. The
//      solve's state moves from iterating to converged (dmax <= tolerance),
//      limit reached (the last sweep allowed), not finite (compact records
//      met a value that is not finite: the system is solved again with full
//      records), or interrupted (on_sweep threw: rethrown after the pass).
//   2. after convergence only, the replay pass: back to the kept state at
//      or before the last sweep, and forward again to exactly that sweep
//      (lsor_fast_kept.h).
//
// Where the rest lives (the terms are in lsor_fast_schedule.h), stage by
// stage, each header including only those of the stages above it:
//   lsor_fast_plan.h      the layout: lanes, groups, slots, stretches (pure),
//                         and the arrays of the rows so laid out
//   lsor_fast_kept.h      kept states and the replay
//   lsor_fast_load.h      laying a system out, the once-per-solve elimination
//   lsor_fast_step.h      one step of a stretch; the lanes of every group
//   lsor_fast_schedule.h  glossary and contract; the claiming protocol and
//                         its proof open lsor_fast_schedule.cc
//   lsor_fast.cc          this file: the solve
// and beside them:
//   lsor_fast_kernel.h    the row kernels' interface (lsor_fast_rows.h: their body)
//   lsor_fast_pace.h      pace and the re-division of the groups (pure)
//   worker_pool.h         the run's threads, a team of which takes a solve
//   lsor_fast_workspace.h the storage, reserved once per run: the stages'
//                         own parts, composed
#include "lsor_fast.h"

#include <algorithm>
#include <cassert>
#include <exception>

#include "lsor_fast_kept.h"
#include "lsor_fast_load.h"
#include "lsor_fast_plan.h"
#include "lsor_fast_schedule.h"
#include "lsor_fast_step.h"
#include "lsor_fast_workspace.h"
#include "worker_pool.h"

namespace varek::flow {

namespace {

using lsor_fast_detail::KernelTable;
using lsor_fast_detail::Pass;
using lsor_fast_detail::Plan;
using lsor_fast_detail::Schedule;
using lsor_fast_detail::StepInputs;

enum class SolveState { iterating, converged, limit_reached, not_finite, interrupted };

// One solve of a prepared system: its state and the decisions of its
// deciding pass.
class Solve final : public lsor_fast_detail::SweepDecisions {
 public:
  // `reported`: sweeps an earlier attempt already reported through on_sweep.
  Solve(lsor_fast_detail::WorkspaceParts& w, const LsorControls& controls, std::int32_t reported)
      : w_(w),
        inputs_{w.rows, w.kept, w.plan, *w.kernels, controls.relaxation_factor},
        controls_(controls),
        reported_(reported) {}

  // The passes; the outcome is meaningful unless the state is not_finite.
  LsorOutcome solve_passes();
  SolveState state() const { return state_; }
  // Sweeps reported through on_sweep, by this attempt or before it.
  std::int32_t reported() const { return reported_; }

  bool decide(Schedule& schedule) override;

 private:
  // Hands (sweep, dmax) to on_sweep unless reported before; false when it
  // threw (the exception is kept for solve_passes).
  bool report(std::int32_t sweep, float dmax);
  void end(SolveState state, std::int32_t sweep, float dmax);

  lsor_fast_detail::WorkspaceParts& w_;
  StepInputs inputs_;
  const LsorControls& controls_;
  SolveState state_ = SolveState::iterating;
  std::int32_t next_sweep_ = 1;  // the sweep to decide next
  std::int32_t last_sweep_ = 0;  // converged or limit reached: the last sweep
  float last_dmax_ = 0.0f;       // and its dmax
  std::int32_t reported_ = 0;
  std::exception_ptr error_;
};

LsorOutcome Solve::solve_passes() {
  const Plan& pl = w_.plan;
  Schedule& schedule = w_.schedule;
  Pass deciding;
  deciding.s_begin = 1;
  deciding.s_end = controls_.max_iterations;
  deciding.deciding = true;
  schedule.solve_pass(inputs_, w_.steps, *w_.team, deciding, this);

  LsorOutcome out;
  switch (state_) {
    case SolveState::interrupted:
      std::rethrow_exception(error_);
    case SolveState::not_finite:
    case SolveState::iterating:  // not after a deciding pass
      return out;
    case SolveState::limit_reached:
    case SolveState::converged:
      break;
  }
  out.sweeps = last_sweep_;
  out.dmax = last_dmax_;
  out.converged = state_ == SolveState::converged;
  if (state_ == SolveState::limit_reached) return out;  // no row went past the limit

  // Rows may have gone ahead of the last sweep: back to the last kept state
  // at or before it, and forward again to exactly that sweep.
  const std::int32_t kept_sweep =
      lsor_fast_detail::kept_sweep_before(last_sweep_, pl.kept_interval);
  w_.kept.restore(pl, kept_sweep, w_.rows.p.data());
  if (kept_sweep < last_sweep_) {
    Pass replay;
    replay.s_begin = kept_sweep + 1;
    replay.s_end = last_sweep_;
    replay.deciding = false;
    schedule.solve_pass(inputs_, w_.steps, *w_.team, replay, nullptr);
  }
  return out;
}

bool Solve::decide(Schedule& schedule) {
  while (state_ == SolveState::iterating) {
    const std::int32_t s = next_sweep_;
    if (!schedule.every_stretch_finished(s)) return false;
    if (schedule.met_value_not_finite()) {
      // Every row of this sweep is done, and one of them (or of a later
      // sweep) met a value that is not finite: this sweep is not reported.
      state_ = SolveState::not_finite;
      break;
    }
    const float dmax = schedule.take_sweep_maximum(s);
    if (!report(s, dmax)) {
      state_ = SolveState::interrupted;
      break;
    }
    if (dmax <= controls_.tolerance) {
      end(SolveState::converged, s, dmax);
    } else if (s >= controls_.max_iterations) {
      end(SolveState::limit_reached, s, dmax);
    } else {
      schedule.sweep_decided(s);
      ++next_sweep_;
    }
  }
  return true;
}

bool Solve::report(std::int32_t sweep, float dmax) {
  if (!controls_.on_sweep || sweep <= reported_) return true;
  reported_ = sweep;
  try {
    controls_.on_sweep(sweep, dmax);
  } catch (...) {
    error_ = std::current_exception();
    return false;
  }
  return true;
}

void Solve::end(SolveState state, std::int32_t sweep, float dmax) {
  state_ = state;
  last_sweep_ = sweep;
  last_dmax_ = dmax;
}

const KernelTable& choose_kernels(LsorIsa isa) {
#if defined(__x86_64__) || defined(__i386__)
  const bool any = isa == LsorIsa::automatic;
  if ((any || isa == LsorIsa::avx512) && lsor_avx512_available()) {
    return lsor_fast_detail::avx512_kernels();
  }
  if ((any || isa == LsorIsa::avx512 || isa == LsorIsa::avx2) && lsor_avx2_available()) {
    return lsor_fast_detail::avx2_kernels();
  }
#else
  (void)isa;
#endif
  return lsor_fast_detail::portable_kernels();
}

}  // namespace

bool lsor_avx2_available() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool lsor_avx512_available() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

namespace {

// The layout of a solve of `grid` on `w`, up to the loading of its system:
// the plan, its kept interval, the groups' rows and their even division
// into stretches.
void plan_solve(lsor_fast_detail::WorkspaceParts& w, const OrientedGrid& grid,
                const LsorFastOptions& options) {
  // Precondition: a grid with blocks that fits the reserved workspace.
  assert(grid.nx >= 1 && grid.ny >= 1 && grid.nz >= 1);
  assert(static_cast<std::size_t>(grid.nx) <= w.row_capacity &&
         static_cast<std::size_t>(grid.ny) <= w.row_capacity &&
         static_cast<std::size_t>(grid.nz) <= w.row_capacity);

  const bool fixed = options.threads > 0;
  const int max_threads = fixed ? std::min(options.threads, w.threads) : w.threads;
  w.plan = lsor_fast_detail::choose_plan(grid, max_threads, fixed);
  assert(w.plan.used_cells() <= w.rows.capacity && w.plan.groups <= w.group_capacity);
  if (options.rebalance_interval < 0 || w.plan.bands()) {
    w.plan.rebalance_interval = 0;  // bands: several stretches per thread, not divided anew
  } else if (options.rebalance_interval > 0) {
    w.plan.rebalance_interval = options.rebalance_interval;
  }
  w.kernels = &choose_kernels(options.isa);
  w.plan.kept_interval = lsor_fast_detail::choose_kept_interval(w.plan, options.kept_interval,
                                                                w.schedule.ring_capacity());
  w.plan.ring = w.plan.kept_interval + 2;
  w.steps.arrange(w.plan);
  w.schedule.arrange(w.plan);
}

}  // namespace

LsorFastWorkspace::LsorFastWorkspace()
    : impl_(std::make_unique<lsor_fast_detail::WorkspaceParts>()) {}
LsorFastWorkspace::~LsorFastWorkspace() = default;

void LsorFastWorkspace::reserve(std::size_t cells, std::size_t row_capacity,
                                core::ThreadTeam team) {
  lsor_fast_detail::reserve_parts(*impl_, cells, row_capacity, team);
}

memory::StorageNeed LsorFastWorkspace::storage_need(std::size_t cells, std::size_t row_capacity,
                                                    int threads,
                                                    std::span<const OrientedGrid> solves) {
  return lsor_fast_detail::parts_storage_need(cells, row_capacity, threads, solves);
}

void lsor_fast_prepare(const PressureSystem& system, const OrientedGrid& grid,
                       LsorFastWorkspace& workspace, const LsorFastOptions& options) {
  lsor_fast_detail::WorkspaceParts& w = *workspace.impl_;
  plan_solve(w, grid, options);
  lsor_fast_detail::load_system({w.rows, w.kept, *w.team}, w.plan, system, !options.full_records);
  w.prepared = true;
  w.reported = 0;
}

void lsor_fast_prepare(const PressureRows& equations, LsorFastWorkspace& workspace,
                       const LsorFastOptions& options) {
  lsor_fast_detail::WorkspaceParts& w = *workspace.impl_;
  plan_solve(w, equations.grid(), options);
  lsor_fast_detail::load_system({w.rows, w.kept, *w.team}, w.plan, equations,
                                !options.full_records);
  w.prepared = true;
  w.reported = 0;
}

std::optional<LsorOutcome> lsor_fast_solve_prepared(const LsorControls& controls,
                                                    LsorFastWorkspace& workspace, float* p) {
  lsor_fast_detail::WorkspaceParts& w = *workspace.impl_;
  // Precondition: a prepared solve, not solved yet.
  assert(w.prepared);
  w.prepared = false;
  // The limit is tested before a sweep: with none allowed, nothing changes.
  if (controls.max_iterations <= 0) {
    if (p != nullptr) lsor_fast_detail::store_pressures(w.rows, w.plan, p);
    return LsorOutcome{};
  }
  Solve solve(w, controls, w.reported);
  const LsorOutcome out = solve.solve_passes();
  if (solve.state() == SolveState::not_finite) {
    w.reported = solve.reported();
    return std::nullopt;
  }
  if (p != nullptr) lsor_fast_detail::store_pressures(w.rows, w.plan, p);
  return out;
}

LsorOutcome lsor_fast(PressureSystem& system, const OrientedGrid& grid,
                      const LsorControls& controls, LsorFastWorkspace& workspace,
                      const LsorFastOptions& options) {
  // The limit is tested before a sweep: with none allowed, nothing changes.
  if (controls.max_iterations <= 0) return LsorOutcome{};
  lsor_fast_prepare(system, grid, workspace, options);
  if (const auto out = lsor_fast_solve_prepared(controls, workspace, system.p.data())) return *out;
  // system.p still holds the initial pressures: the same solve again with
  // full records, reporting only the sweeps not reported yet.
  const std::int32_t reported = workspace.impl_->reported;
  LsorFastOptions full = options;
  full.full_records = true;
  lsor_fast_prepare(system, grid, workspace, full);
  workspace.impl_->reported = reported;
  const auto again = lsor_fast_solve_prepared(controls, workspace, system.p.data());
  // Full records keep every value as the straightforward kernel does.
  assert(again.has_value());
  return *again;
}

LsorOutcome lsor_fast(const PressureRows& equations, const LsorControls& controls,
                      LsorFastWorkspace& workspace, float* p, const LsorFastOptions& options) {
  // With no sweep allowed, the prepared solve writes the initial pressures.
  lsor_fast_prepare(equations, workspace, options);
  if (const auto out = lsor_fast_solve_prepared(controls, workspace, p)) return *out;
  // The same solve again with full records, reporting only the sweeps not
  // reported yet.
  const std::int32_t reported = workspace.impl_->reported;
  LsorFastOptions full = options;
  full.full_records = true;
  lsor_fast_prepare(equations, workspace, full);
  workspace.impl_->reported = reported;
  const auto again = lsor_fast_solve_prepared(controls, workspace, p);
  // Full records keep every value as the straightforward kernel does.
  assert(again.has_value());
  return *again;
}

}  // namespace varek::flow
