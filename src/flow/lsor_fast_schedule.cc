// The schedule of the fast kernel (see lsor_fast_schedule.h for the terms,
// the claiming protocol and its memory orders).
#include "lsor_fast_schedule.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <functional>
#include <limits>
#include <span>

#include "lsor_fast_pace.h"
#include "lsor_fast_workspace.h"
#include "spin_wait.h"

namespace varek::flow::lsor_fast_detail {

void Schedule::run_pass(const Pass& pass, SweepDecisions* decisions) {
  // Precondition: a deciding pass has someone to decide.
  assert(!pass.deciding || decisions != nullptr);
  start_pass(pass);
  const std::function<void(int)> job = [this, &pass, decisions](int k) {
    work(k, pass, decisions);
  };
  c_.w.team->run(c_.plan.threads, job);
}

// Every run at the first step of the pass, its lanes placed, its ring and
// times cleared; the signals for the pass. All stored relaxed: the pool's
// hand-over publishes them.
void Schedule::start_pass(const Pass& pass) {
  Workspace& w = c_.w;
  const Plan& pl = c_.plan;
  const std::int64_t period = pl.period;
  int live = 0;
  std::int64_t first_step = step_never;
  for (int r = 0; r < pl.runs; ++r) {
    RunSync& run = w.runs[static_cast<std::size_t>(r)];
    set_run_extent(r, pass);
    run.busy.store(false, std::memory_order_relaxed);
    run.busy_ns = 0;
    run.timed_steps = 0;
    run.ns_per_group = 0.0;
    std::fill(run.ring, run.ring + pl.ring, 0.0f);
    if (run.last_step.load(std::memory_order_relaxed) < 0) {
      run.progress.store(step_never, std::memory_order_relaxed);
      run.sweeps_done.store(pass.s_end, std::memory_order_relaxed);
      continue;
    }
    ++live;
    // Steps before a run's first one are vacuously finished.
    const std::int64_t t_first =
        (pass.s_begin - 1) * period + run.first_phase.load(std::memory_order_relaxed);
    first_step = std::min(first_step, t_first);
    run.published = pass.s_begin - 1;
    run.progress.store(t_first, std::memory_order_relaxed);
    run.sweeps_done.store(pass.s_begin - 1, std::memory_order_relaxed);
    const int m0 = w.first_group[static_cast<std::size_t>(r)];
    const int m1 = w.first_group[static_cast<std::size_t>(r) + 1];
    for (int m = m0; m < m1; ++m) place_lanes(w.group_state.data()[m], t_first, pl.period);
  }
  // Pauses to divide the groups anew only while deciding, with runs enough
  // (the steps are timed under the same condition, see work).
  const bool pauses = pass.deciding && pl.rebalance_interval > 0 && pl.runs >= 2 && live > 0;
  ScheduleSignals& sig = w.signals;
  sig.pause_at.store(pauses ? first_step + pl.rebalance_interval : step_never,
                     std::memory_order_relaxed);
  sig.runs_left.store(live, std::memory_order_relaxed);
  sig.decided.store(pass.s_begin - 1, std::memory_order_relaxed);
  sig.stop.store(false, std::memory_order_relaxed);
  sig.not_finite.store(false, std::memory_order_relaxed);
}

// The run's extent from its groups: its first and last phase, and the step
// at which it ends the pass (-1: padding only, nothing to do, and never in
// anybody's way).
void Schedule::set_run_extent(int r, const Pass& pass) {
  Workspace& w = c_.w;
  RunSync& run = w.runs[static_cast<std::size_t>(r)];
  const PhaseExtent e = phase_extent(c_.plan, w.first_group[static_cast<std::size_t>(r)],
                                     w.first_group[static_cast<std::size_t>(r) + 1]);
  if (e.last < 0) {
    run.first_phase.store(0, std::memory_order_relaxed);
    run.last_phase.store(0, std::memory_order_relaxed);
    run.last_step.store(-1, std::memory_order_relaxed);
    return;
  }
  run.first_phase.store(e.first, std::memory_order_relaxed);
  run.last_phase.store(e.last, std::memory_order_relaxed);
  run.last_step.store((pass.s_end - 1) * static_cast<std::int64_t>(c_.plan.period) + e.last,
                      std::memory_order_relaxed);
}

// Thread k's loop: take ready steps of its own runs (of any run after a long
// wait) until the pass ends; worker 0 also decides sweeps and divides the
// groups anew in a deciding pass.
void Schedule::work(int k, const Pass& pass, SweepDecisions* decisions) {
  Workspace& w = c_.w;
  const Plan& pl = c_.plan;
  const int runs = pl.runs;
  // Each thread keeps to runs of its own, so their data stay in its caches.
  // Only when it has waited long (the thread it waits for has probably lost
  // its processor, as on a machine with fewer cores than threads) does it
  // look at the others' runs too.
  const int own_begin = static_cast<int>(static_cast<std::int64_t>(runs) * k / pl.threads);
  const int own_end = static_cast<int>(static_cast<std::int64_t>(runs) * (k + 1) / pl.threads);
  int cursor = own_begin;
  // Steps are timed only for the division of the groups (see rebalance).
  const bool timed = pass.deciding && pl.rebalance_interval > 0 && runs >= 2;
  const bool decides = k == 0 && pass.deciding;
  core::Backoff backoff;
  // Every run's progress as this thread knows it: nothing yet in this pass.
  std::int64_t* const seen = w.local[static_cast<std::size_t>(k)].seen.data();
  std::fill(seen, seen + runs, std::numeric_limits<std::int64_t>::min());
  for (;;) {
    if (decides) {
      if (decisions->decide(*this)) w.signals.stop.store(true, std::memory_order_release);
      rebalance(pass);
    }
    if (w.signals.stop.load(std::memory_order_acquire)) break;
    if (w.signals.runs_left.load(std::memory_order_acquire) == 0) break;
    bool worked = false;
    const bool anyone = backoff.long_wait();
    const int first = anyone ? 0 : own_begin;
    const int count = anyone ? runs : own_end - own_begin;
    const int start = cursor >= first && cursor < first + count ? cursor - first : 0;
    for (int i = 0; i < count && !worked; ++i) {
      const int r = first + (start + i) % count;
      std::int64_t t = 0;
      if (!claim(r, pass, t, seen)) continue;
      take_steps(k, r, t, pass, timed, decides ? decisions : nullptr, seen);
      cursor = r;
      worked = true;
    }
    if (!worked) backoff.pause();
    else backoff = core::Backoff{};
  }
  if (decides) {
    // The runs are done (or stopped); the sweeps they finished last are
    // still to be decided.
    core::Backoff wait;
    while (!decisions->decide(*this)) wait.pause();
  }
}

// Claims run r when its next step is ready (step 1 of the protocol), with
// that step in t; false, with the run left alone, when it is not.
bool Schedule::claim(int r, const Pass& pass, std::int64_t& t, std::int64_t* seen) {
  RunSync& run = c_.w.runs[static_cast<std::size_t>(r)];
  if (run.busy.load(std::memory_order_relaxed)) return false;
  t = run.progress.load(std::memory_order_acquire);
  if (t > run.last_step.load(std::memory_order_relaxed) || !ready(r, t, pass, seen)) return false;
  bool idle = false;
  if (!run.busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
  // Another thread may have taken a step between the look and the claim.
  t = run.progress.load(std::memory_order_relaxed);
  if (t > run.last_step.load(std::memory_order_relaxed) || !ready(r, t, pass, seen)) {
    run.busy.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

// Step 2 of the protocol.
bool Schedule::ready(int r, std::int64_t t, const Pass& pass, std::int64_t* seen) const {
  const Workspace& w = c_.w;
  const Plan& pl = c_.plan;
  const RunSync& run = w.runs[static_cast<std::size_t>(r)];
  const std::int64_t period = pl.period;
  if (pass.deciding) {
    if (t >= w.signals.pause_at.load(std::memory_order_acquire)) return false;
    // No row more than K sweeps ahead of the last sweep known to be needed.
    const std::int64_t s_high = std::min<std::int64_t>(
        pass.s_end,
        floor_div(t - run.first_phase.load(std::memory_order_relaxed), period) + 1);
    if (w.signals.decided.load(std::memory_order_acquire) < s_high - pl.kept_interval) {
      return false;
    }
  }
  // The run before must have finished step t - 1, the run after step
  // t + 1 - period; the runs form a chain. A neighbour's progress is read
  // again only when what this thread last read of it is not enough.
  const auto reached = [&](std::size_t n, std::int64_t step) {
    if (seen[n] >= step) return true;
    seen[n] = w.runs[n].progress.load(std::memory_order_acquire);
    return seen[n] >= step;
  };
  if (r > 0 && !reached(static_cast<std::size_t>(r) - 1, t)) return false;
  if (r + 1 < pl.runs && !reached(static_cast<std::size_t>(r) + 1, t + 2 - period)) return false;
  return true;
}

// Takes step t of run r, claimed, and the steps after it for as long as
// they are ready, publishing each (step 3 of the protocol); then lets the
// run go. Holding the claim from one step to the next spares each step a
// locked instruction, which would wait for the last step's progress to
// reach the neighbours' caches (some hundreds of nanoseconds between the
// cores of a virtual machine, as long as a step of short rows takes). The
// steps are timed together when asked. Worker 0 (`decisions`) decides the
// sweeps finished between its steps; it lets the run go before a pause,
// where ready fails, so that it never holds a run it would wait for.
void Schedule::take_steps(int k, int r, std::int64_t t, const Pass& pass, bool timed,
                          SweepDecisions* decisions, std::int64_t* seen) {
  Workspace& w = c_.w;
  RunSync& run = w.runs[static_cast<std::size_t>(r)];
  const std::int64_t last = run.last_step.load(std::memory_order_relaxed);
  const std::int64_t last_phase = run.last_phase.load(std::memory_order_relaxed);
  const auto began = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  std::int64_t steps = 0;
  for (;;) {
    solve_step(c_, k, r, t, pass);
    ++steps;
    const std::int64_t done = std::min<std::int64_t>(
        pass.s_end, floor_div(t - last_phase, c_.plan.period) + 1);
    if (done > run.published) {
      run.published = static_cast<std::int32_t>(done);
      run.sweeps_done.store(run.published, std::memory_order_release);
    }
    if (t == last) {
      run.progress.store(step_never, std::memory_order_release);
      w.signals.runs_left.fetch_sub(1, std::memory_order_acq_rel);
      break;
    }
    run.progress.store(t + 1, std::memory_order_release);
    ++t;
    if (decisions != nullptr && decisions->decide(*this)) {
      w.signals.stop.store(true, std::memory_order_release);
      break;
    }
    if (w.signals.stop.load(std::memory_order_relaxed) || !ready(r, t, pass, seen)) break;
  }
  if (timed) {
    run.busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count();
    run.timed_steps += steps;
  }
  run.busy.store(false, std::memory_order_release);
}

bool Schedule::every_run_finished(std::int32_t sweep) const {
  for (int r = 0; r < c_.plan.runs; ++r) {
    if (c_.w.runs[static_cast<std::size_t>(r)].sweeps_done.load(std::memory_order_acquire) <
        sweep) {
      return false;
    }
  }
  return true;
}

bool Schedule::met_value_not_finite() const {
  return c_.w.signals.not_finite.load(std::memory_order_relaxed);
}

float Schedule::take_sweep_maximum(std::int32_t sweep) {
  float dmax = 0.0f;
  const std::size_t slot = static_cast<std::size_t>(sweep % c_.plan.ring);
  for (int r = 0; r < c_.plan.runs; ++r) {
    float& v = c_.w.runs[static_cast<std::size_t>(r)].ring[slot];
    if (v > dmax) dmax = v;
    v = 0.0f;
  }
  return dmax;
}

void Schedule::sweep_decided(std::int32_t sweep) {
  c_.w.signals.decided.store(sweep, std::memory_order_release);
}

// The division of the groups by the runs' paces, on worker 0 when every run
// has come to the pause (see the opening comment of lsor_fast_schedule.h).
void Schedule::rebalance(const Pass& pass) {
  ScheduleSignals& sig = c_.w.signals;
  const std::int64_t at = sig.pause_at.load(std::memory_order_relaxed);
  if (at == step_never || !every_run_at(at)) return;
  hold_every_run();
  if (measure_paces()) {
    divide_by_pace(std::span<const double>(c_.w.pace.data(), static_cast<std::size_t>(c_.plan.runs)),
                   c_.plan.groups,
                   std::span<int>(c_.w.count.data(), static_cast<std::size_t>(c_.plan.runs)));
    if (!division_reaches(at, pass)) {
      sig.pause_at.store(step_never, std::memory_order_release);
      release_every_run();
      return;
    }
    apply_division(at, pass);
  }
  sig.pause_at.store(at + c_.plan.rebalance_interval, std::memory_order_release);
  release_every_run();
}

// Whether every run has finished the steps before `at` (none may start it);
// once a run has finished the pass the solve is nearly done, and there are
// no more pauses.
bool Schedule::every_run_at(std::int64_t at) {
  for (int r = 0; r < c_.plan.runs; ++r) {
    const std::int64_t p =
        c_.w.runs[static_cast<std::size_t>(r)].progress.load(std::memory_order_acquire);
    if (p == step_never) {
      c_.w.signals.pause_at.store(step_never, std::memory_order_release);
      return false;
    }
    if (p < at) return false;
  }
  return true;
}

// Claims every run, so that no thread is at one while the groups move. A
// thread may still hold one for a moment, having claimed it before seeing
// the pause; it lets go without a step.
void Schedule::hold_every_run() {
  for (int r = 0; r < c_.plan.runs; ++r) {
    std::atomic<bool>& busy = c_.w.runs[static_cast<std::size_t>(r)].busy;
    bool idle = false;
    while (!busy.compare_exchange_weak(idle, true, std::memory_order_acquire)) {
      idle = false;
      core::cpu_relax();
    }
  }
}

void Schedule::release_every_run() {
  for (int r = 0; r < c_.plan.runs; ++r) {
    c_.w.runs[static_cast<std::size_t>(r)].busy.store(false, std::memory_order_release);
  }
}

// Each run's pace per group, smoothed, from the steps since the last
// division, into w.pace; the times start again. Whether every run was timed.
bool Schedule::measure_paces() {
  Workspace& w = c_.w;
  const int runs = c_.plan.runs;
  w.pace.assign(static_cast<std::size_t>(runs), 0.0);
  bool measured = true;
  for (int r = 0; r < runs; ++r) {
    RunSync& run = w.runs[static_cast<std::size_t>(r)];
    const int groups = w.first_group[static_cast<std::size_t>(r) + 1] -
                       w.first_group[static_cast<std::size_t>(r)];
    if (const auto now = measured_pace(run.busy_ns, run.timed_steps, groups)) {
      run.ns_per_group = smoothed_pace(run.ns_per_group, *now);
      w.pace[static_cast<std::size_t>(r)] = run.ns_per_group;
    } else {
      measured = false;
    }
    run.busy_ns = 0;
    run.timed_steps = 0;
  }
  return measured;
}

// Whether every run of the division in w.count still has a step at or after
// `at`. A run whose new groups have all finished their last sweep would
// never come to its last step; so near the end the division stays as it
// is, and there are no more pauses.
bool Schedule::division_reaches(std::int64_t at, const Pass& pass) const {
  const Plan& pl = c_.plan;
  for (int r = 0, m = 0; r < pl.runs; ++r) {
    const int n = c_.w.count[static_cast<std::size_t>(r)];
    const PhaseExtent e = phase_extent(pl, m, m + n);
    m += n;
    if (e.last < 0 || (pass.s_end - 1) * static_cast<std::int64_t>(pl.period) + e.last < at) {
      return false;
    }
  }
  return true;
}

// Moves the borders to the division in w.count; every run being at `at`,
// sets its extent and the sweeps its new groups have finished.
void Schedule::apply_division(std::int64_t at, const Pass& pass) {
  Workspace& w = c_.w;
  const Plan& pl = c_.plan;
  int m = 0;
  for (int r = 0; r < pl.runs; ++r) {
    w.first_group[static_cast<std::size_t>(r)] = m;
    m += w.count[static_cast<std::size_t>(r)];
  }
  w.first_group[static_cast<std::size_t>(pl.runs)] = m;
  for (int r = 0; r < pl.runs; ++r) {
    set_run_extent(r, pass);
    RunSync& run = w.runs[static_cast<std::size_t>(r)];
    const std::int64_t done = std::max<std::int64_t>(
        pass.s_begin - 1,
        std::min<std::int64_t>(
            pass.s_end,
            floor_div(at - 1 - run.last_phase.load(std::memory_order_relaxed), pl.period) + 1));
    run.published = static_cast<std::int32_t>(done);
    run.sweeps_done.store(run.published, std::memory_order_release);
  }
}

}  // namespace varek::flow::lsor_fast_detail
