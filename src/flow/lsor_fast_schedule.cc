// The schedule of the fast kernel (see lsor_fast_schedule.h for the terms
// and the contract). This opening comment is the claiming protocol, why it
// keeps the contract, and its memory orders.
//
// The claiming protocol. Every stretch has a StretchSync; a thread looks for
// a stretch whose next step is ready, claims it, takes the step and
// publishes it, and goes on with the stretch's next step for as long as that
// is ready (2), letting the stretch go only then:
//   1. claim: busy false -> true by compare-exchange (acquire). The busy flag
//      is held for the whole of those steps; every field of a stretch that is
//      not atomic, and its groups' row vectors and lane states, are touched
//      only by the thread that holds it (or by worker 0, the calling thread,
//      while it holds every stretch at a pause, or before a pass starts). The
//      one exception is the ring: the slot of a sweep that every stretch has
//      finished belongs to worker 0, which reads and clears it
//      (take_sweep_maximum) while the stretches go on. Deciding sweep s, with
//      s - 1 decided, the stretches' lanes are in sweeps s + 1 .. s - 1 + K,
//      whose slots differ from s's (ring = K + 2); the slot of s is written
//      again for sweep s + K + 2, which the gate allows only once s + 2 is
//      decided, after the clearing. The release that clears busy and the
//      acquire of the next claim order one step of a stretch before the
//      next, whichever threads take them (one thread's steps in a row are
//      ordered by the thread itself).
//   2. ready (re-checked after the claim, with progress read again):
//      stretch r may take step t when
//        stretch r - 1 has progress >= t      (it has finished step t - 1:
//                                              slot q - 1 of its last group
//                                              holds this sweep's rows)
//        stretch r + 1 has progress           (it has finished step
//          >= t + 2 - period                   t + 1 - period: slot q + 1 of
//                                              its first group holds the
//                                              previous sweep's rows)
//      and, in the deciding pass, t < pause_at and the stretch's furthest
//      lane would be at most K sweeps past `decided`. The same two
//      conditions, seen from the neighbours, keep them from overwriting a
//      slot this step still reads: stretch r - 1 writes slot q - 1 again only
//      at step t - 1 + period, which needs stretch r's progress >= t + 1;
//      stretch r + 1 writes slot q + 1 again at step t + 1, which needs
//      stretch r's progress >= t + 1. (And this step's slot q, which stretch
//      r - 1 read at step t - 1 and stretch r + 1 reads at step t + 1, is
//      covered by the same two.) So stretch r + 1 is at most one step ahead
//      of stretch r and at most period - 1 behind it: the slack absorbs the
//      short delays of one thread.
//   3. publish: the step's writes, then sweeps_done (release) when the
//      stretch has finished a sweep, then progress = t + 1 (release;
//      step_never after its last step, and stretches_left counted down,
//      acq_rel); once the next step is not ready, busy = false (release). No
//      locked instruction between the steps in a row: one would wait for the
//      last progress to reach the neighbours' caches.
// A thread keeps, stretch by stretch, the progress it last read
// (SeenProgress): progress only grows within a pass (a re-division leaves
// every stretch where it was), so a value read once with acquire stays a
// lower bound whose work is visible to that thread, and ready reads a
// neighbour's progress again only when the value kept is not enough. Most
// steps then read no line that another thread has written since.
//
// Memory orders: every wait on another thread's work is an acquire load of
// the atomic that thread stored with release after the work: progress (the
// rows of a step, read by the neighbouring stretches' steps), sweeps_done
// (the stretch's ring slot of that sweep and the not-finite report, read by
// worker 0), decided (stored by worker 0 after it has cleared the ring slot
// of the sweep, read in ready), pause_at and busy (a re-division's new
// borders and extents), stop (the end of the deciding pass). The fields read
// before a claim only to choose a stretch (busy, last_step, first_phase) are
// relaxed hints, read again once claimed; so is the stretch's own progress
// after the claim, which the claim's acquire already orders. The not-finite
// report is relaxed: it is set, from what the step returned, before the
// sweeps_done store of its step and read after the acquire of that store.
// Everything a pass starts with is stored relaxed before the pool's
// hand-over, whose mutex publishes it to the workers (worker_pool.cc).
//
// Re-division (consecutive rows, two stretches or more): every stretch times
// its steps; every rebalance_interval steps, all stretches stop before the
// step pause_at, and worker 0, once every progress is pause_at, claims every
// stretch (spinning on busy), moves the borders by the stretches' paces,
// sets their extents and sweeps_done anew, sets the next pause and releases
// them. A group's rows and state go with it; all stretches being at the same
// step, every neighbour is as far as before.
#include "lsor_fast_schedule.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <functional>
#include <limits>
#include <span>

#include "lsor_fast_pace.h"
#include "spin_wait.h"

namespace varek::flow::lsor_fast_detail {

void Schedule::reserve(int threads, int stretch_capacity, int ring_capacity) {
  threads_ = threads;
  ring_capacity_ = ring_capacity;
  const std::size_t n = static_cast<std::size_t>(stretch_capacity);
  stretches_ = std::make_unique<StretchSync[]>(n);
  rings_.allocate(n * static_cast<std::size_t>(ring_capacity));
  for (std::size_t r = 0; r < n; ++r) {
    stretches_[r].ring = rings_.data() + r * static_cast<std::size_t>(ring_capacity);
  }
  first_group_.assign(n + 1, 0);
  pace_.assign(n, 0.0);
  count_.assign(n, 0);
  seen_ = std::make_unique<SeenProgress[]>(static_cast<std::size_t>(threads));
  for (int k = 0; k < threads; ++k) seen_[static_cast<std::size_t>(k)].progress.assign(n, 0);
}

void Schedule::arrange(const Plan& plan) {
  assert(static_cast<std::size_t>(plan.stretches) <= pace_.size());
  divide_evenly(plan.groups, plan.stretches, first_group_.data());
}

void Schedule::solve_pass(const StepInputs& in, StepState& steps, core::ThreadTeam& team,
                          const Pass& pass, SweepDecisions* decisions) {
  // Precondition: a deciding pass has someone to decide, and threads enough.
  assert(!pass.deciding || decisions != nullptr);
  assert(in.plan.threads <= threads_ && in.plan.threads <= team.size());
  in_ = &in;
  steps_ = &steps;
  start_pass(pass);
  const std::function<void(int)> job = [this, &pass, decisions](int k) {
    work(k, pass, decisions);
  };
  team.run(in.plan.threads, job);
  in_ = nullptr;
  steps_ = nullptr;
}

StretchGroups Schedule::groups_of(int r) {
  const std::size_t i = static_cast<std::size_t>(r);
  return StretchGroups{first_group_[i], first_group_[i + 1], stretches_[i].ring};
}

// Every stretch at the first step of the pass, its lanes placed, its ring
// and times cleared; the signals for the pass. All stored relaxed: the pool's
// hand-over publishes them.
void Schedule::start_pass(const Pass& pass) {
  const Plan& pl = in_->plan;
  const std::int64_t period = pl.period;
  int live = 0;
  std::int64_t first_step = step_never;
  for (int r = 0; r < pl.stretches; ++r) {
    StretchSync& st = stretches_[static_cast<std::size_t>(r)];
    set_stretch_extent(r, pass);
    st.busy.store(false, std::memory_order_relaxed);
    st.busy_ns = 0;
    st.timed_steps = 0;
    st.ns_per_group = 0.0;
    std::fill(st.ring, st.ring + pl.ring, 0.0f);
    if (st.last_step.load(std::memory_order_relaxed) < 0) {
      st.progress.store(step_never, std::memory_order_relaxed);
      st.sweeps_done.store(pass.s_end, std::memory_order_relaxed);
      continue;
    }
    ++live;
    // Steps before a stretch's first one are vacuously finished.
    const std::int64_t t_first =
        (pass.s_begin - 1) * period + st.first_phase.load(std::memory_order_relaxed);
    first_step = std::min(first_step, t_first);
    st.published = pass.s_begin - 1;
    st.progress.store(t_first, std::memory_order_relaxed);
    st.sweeps_done.store(pass.s_begin - 1, std::memory_order_relaxed);
    steps_->place_lanes(first_group_[static_cast<std::size_t>(r)],
                        first_group_[static_cast<std::size_t>(r) + 1], t_first, pl.period);
  }
  // Pauses to divide the groups anew only while deciding, with stretches
  // enough (the steps are timed under the same condition, see work).
  const bool pauses = pass.deciding && pl.rebalance_interval > 0 && pl.stretches >= 2 && live > 0;
  ScheduleSignals& sig = signals_;
  sig.pause_at.store(pauses ? first_step + pl.rebalance_interval : step_never,
                     std::memory_order_relaxed);
  sig.stretches_left.store(live, std::memory_order_relaxed);
  sig.decided.store(pass.s_begin - 1, std::memory_order_relaxed);
  sig.stop.store(false, std::memory_order_relaxed);
  sig.not_finite.store(false, std::memory_order_relaxed);
}

// The stretch's extent from its groups: its first and last phase, and the step
// at which it ends the pass (-1: padding only, nothing to do, and never in
// anybody's way).
void Schedule::set_stretch_extent(int r, const Pass& pass) {
  StretchSync& st = stretches_[static_cast<std::size_t>(r)];
  const PhaseExtent e = phase_extent(in_->plan, first_group_[static_cast<std::size_t>(r)],
                                     first_group_[static_cast<std::size_t>(r) + 1]);
  if (e.last < 0) {
    st.first_phase.store(0, std::memory_order_relaxed);
    st.last_phase.store(0, std::memory_order_relaxed);
    st.last_step.store(-1, std::memory_order_relaxed);
    return;
  }
  st.first_phase.store(e.first, std::memory_order_relaxed);
  st.last_phase.store(e.last, std::memory_order_relaxed);
  st.last_step.store((pass.s_end - 1) * static_cast<std::int64_t>(in_->plan.period) + e.last,
                      std::memory_order_relaxed);
}

// Thread k's loop: take ready steps of its own stretches (of any stretch
// after a long wait) until the pass ends; worker 0 also decides sweeps and
// divides the groups anew in a deciding pass.
void Schedule::work(int k, const Pass& pass, SweepDecisions* decisions) {
  const Plan& pl = in_->plan;
  const int stretches = pl.stretches;
  // Each thread keeps to stretches of its own, so their data stay in its
  // caches. Only when it has waited long (the thread it waits for has probably lost
  // its processor, as on a machine with fewer cores than threads) does it
  // look at the others' stretches too.
  const int own_begin = static_cast<int>(static_cast<std::int64_t>(stretches) * k / pl.threads);
  const int own_end = static_cast<int>(static_cast<std::int64_t>(stretches) * (k + 1) / pl.threads);
  int cursor = own_begin;
  // Steps are timed only for the division of the groups (see rebalance).
  const bool timed = pass.deciding && pl.rebalance_interval > 0 && stretches >= 2;
  const bool decides = k == 0 && pass.deciding;
  core::Backoff backoff;
  // Every stretch's progress as this thread knows it: nothing yet in this pass.
  std::int64_t* const seen = seen_[static_cast<std::size_t>(k)].progress.data();
  std::fill(seen, seen + stretches, std::numeric_limits<std::int64_t>::min());
  for (;;) {
    if (decides) {
      if (decisions->decide(*this)) signals_.stop.store(true, std::memory_order_release);
      rebalance(pass);
    }
    if (signals_.stop.load(std::memory_order_acquire)) break;
    if (signals_.stretches_left.load(std::memory_order_acquire) == 0) break;
    bool worked = false;
    const bool anyone = backoff.long_wait();
    const int first = anyone ? 0 : own_begin;
    const int count = anyone ? stretches : own_end - own_begin;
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
    // The stretches are done (or stopped); the sweeps they finished last are
    // still to be decided.
    core::Backoff wait;
    while (!decisions->decide(*this)) wait.pause();
  }
}

// Claims stretch r when its next step is ready (step 1 of the protocol),
// with that step in t; false, with the stretch left alone, when it is not.
bool Schedule::claim(int r, const Pass& pass, std::int64_t& t, std::int64_t* seen) {
  StretchSync& st = stretches_[static_cast<std::size_t>(r)];
  if (st.busy.load(std::memory_order_relaxed)) return false;
  t = st.progress.load(std::memory_order_acquire);
  if (t > st.last_step.load(std::memory_order_relaxed) || !ready(r, t, pass, seen)) return false;
  bool idle = false;
  if (!st.busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) return false;
  // Another thread may have taken a step between the look and the claim.
  t = st.progress.load(std::memory_order_relaxed);
  if (t > st.last_step.load(std::memory_order_relaxed) || !ready(r, t, pass, seen)) {
    st.busy.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

// Step 2 of the protocol.
bool Schedule::ready(int r, std::int64_t t, const Pass& pass, std::int64_t* seen) const {
  const Plan& pl = in_->plan;
  const StretchSync& st = stretches_[static_cast<std::size_t>(r)];
  const std::int64_t period = pl.period;
  if (pass.deciding) {
    if (t >= signals_.pause_at.load(std::memory_order_acquire)) return false;
    // No row more than K sweeps ahead of the last sweep known to be needed.
    const std::int64_t s_high = std::min<std::int64_t>(
        pass.s_end,
        floor_div(t - st.first_phase.load(std::memory_order_relaxed), period) + 1);
    if (signals_.decided.load(std::memory_order_acquire) < s_high - pl.kept_interval) {
      return false;
    }
  }
  // The stretch before must have finished step t - 1, the stretch after step
  // t + 1 - period; the stretches form a chain. A neighbour's progress is read
  // again only when what this thread last read of it is not enough.
  const auto reached = [&](std::size_t n, std::int64_t step) {
    if (seen[n] >= step) return true;
    seen[n] = stretches_[n].progress.load(std::memory_order_acquire);
    return seen[n] >= step;
  };
  if (r > 0 && !reached(static_cast<std::size_t>(r) - 1, t)) return false;
  if (r + 1 < pl.stretches && !reached(static_cast<std::size_t>(r) + 1, t + 2 - period)) return false;
  return true;
}

// Takes step t of stretch r, claimed, and the steps after it for as long as
// they are ready, publishing each (step 3 of the protocol); then lets the
// stretch go. Holding the claim from one step to the next spares each step a
// locked instruction, which would wait for the last step's progress to
// reach the neighbours' caches (some hundreds of nanoseconds between the
// cores of a virtual machine, as long as a step of short rows takes). The
// steps are timed together when asked. Worker 0 (`decisions`) decides the
// sweeps finished between its steps; it lets the stretch go before a pause,
// where ready fails, so that it never holds a stretch it would wait for.
void Schedule::take_steps(int k, int r, std::int64_t t, const Pass& pass, bool timed,
                          SweepDecisions* decisions, std::int64_t* seen) {
  StretchSync& st = stretches_[static_cast<std::size_t>(r)];
  const StretchGroups part = groups_of(r);
  const std::int64_t last = st.last_step.load(std::memory_order_relaxed);
  const std::int64_t last_phase = st.last_phase.load(std::memory_order_relaxed);
  const auto began = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  std::int64_t steps = 0;
  for (;;) {
    // The stretch before has finished step t when this thread has seen its
    // progress past it.
    const bool before_done = r > 0 && seen[static_cast<std::size_t>(r) - 1] >= t + 1;
    // Relaxed: the sweeps_done store (release) follows.
    if (steps_->take(*in_, k, part, t, pass, before_done)) {
      signals_.not_finite.store(true, std::memory_order_relaxed);
    }
    ++steps;
    const std::int64_t done = std::min<std::int64_t>(
        pass.s_end, floor_div(t - last_phase, in_->plan.period) + 1);
    if (done > st.published) {
      st.published = static_cast<std::int32_t>(done);
      st.sweeps_done.store(st.published, std::memory_order_release);
    }
    if (t == last) {
      st.progress.store(step_never, std::memory_order_release);
      signals_.stretches_left.fetch_sub(1, std::memory_order_acq_rel);
      break;
    }
    st.progress.store(t + 1, std::memory_order_release);
    ++t;
    if (decisions != nullptr && decisions->decide(*this)) {
      signals_.stop.store(true, std::memory_order_release);
      break;
    }
    if (signals_.stop.load(std::memory_order_relaxed) || !ready(r, t, pass, seen)) break;
  }
  if (timed) {
    st.busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count();
    st.timed_steps += steps;
  }
  st.busy.store(false, std::memory_order_release);
}

bool Schedule::every_stretch_finished(std::int32_t sweep) const {
  for (int r = 0; r < in_->plan.stretches; ++r) {
    if (stretches_[static_cast<std::size_t>(r)].sweeps_done.load(std::memory_order_acquire) <
        sweep) {
      return false;
    }
  }
  return true;
}

bool Schedule::met_value_not_finite() const {
  return signals_.not_finite.load(std::memory_order_relaxed);
}

float Schedule::take_sweep_maximum(std::int32_t sweep) {
  float dmax = 0.0f;
  const std::size_t slot = static_cast<std::size_t>(sweep % in_->plan.ring);
  for (int r = 0; r < in_->plan.stretches; ++r) {
    float& v = stretches_[static_cast<std::size_t>(r)].ring[slot];
    if (v > dmax) dmax = v;
    v = 0.0f;
  }
  return dmax;
}

void Schedule::sweep_decided(std::int32_t sweep) {
  signals_.decided.store(sweep, std::memory_order_release);
}

// The division of the groups by the stretches' paces, on worker 0 when every
// stretch has come to the pause (see the opening comment of this file).
void Schedule::rebalance(const Pass& pass) {
  ScheduleSignals& sig = signals_;
  const Plan& pl = in_->plan;
  const std::int64_t at = sig.pause_at.load(std::memory_order_relaxed);
  if (at == step_never || !every_stretch_at(at)) return;
  hold_every_stretch();
  if (measure_paces()) {
    const std::size_t n = static_cast<std::size_t>(pl.stretches);
    divide_by_pace(std::span<const double>(pace_.data(), n), pl.groups,
                   std::span<int>(count_.data(), n));
    if (!division_reaches(at, pass)) {
      sig.pause_at.store(step_never, std::memory_order_release);
      release_every_stretch();
      return;
    }
    apply_division(at, pass);
  }
  sig.pause_at.store(at + pl.rebalance_interval, std::memory_order_release);
  release_every_stretch();
}

// Whether every stretch has finished the steps before `at` (none may start
// it); once a stretch has finished the pass the solve is nearly done, and
// there are no more pauses.
bool Schedule::every_stretch_at(std::int64_t at) {
  for (int r = 0; r < in_->plan.stretches; ++r) {
    const std::int64_t p =
        stretches_[static_cast<std::size_t>(r)].progress.load(std::memory_order_acquire);
    if (p == step_never) {
      signals_.pause_at.store(step_never, std::memory_order_release);
      return false;
    }
    if (p < at) return false;
  }
  return true;
}

// Claims every stretch, so that no thread is at one while the groups move.
// A thread may still hold one for a moment, having claimed it before seeing
// the pause; it lets go without a step.
void Schedule::hold_every_stretch() {
  for (int r = 0; r < in_->plan.stretches; ++r) {
    std::atomic<bool>& busy = stretches_[static_cast<std::size_t>(r)].busy;
    bool idle = false;
    while (!busy.compare_exchange_weak(idle, true, std::memory_order_acquire)) {
      idle = false;
      core::cpu_relax();
    }
  }
}

void Schedule::release_every_stretch() {
  for (int r = 0; r < in_->plan.stretches; ++r) {
    stretches_[static_cast<std::size_t>(r)].busy.store(false, std::memory_order_release);
  }
}

// Each stretch's pace per group, smoothed, from the steps since the last
// division, into pace_; the times start again. Whether every stretch was
// timed.
bool Schedule::measure_paces() {
  const int stretches = in_->plan.stretches;
  std::fill(pace_.begin(), pace_.begin() + stretches, 0.0);
  bool measured = true;
  for (int r = 0; r < stretches; ++r) {
    StretchSync& st = stretches_[static_cast<std::size_t>(r)];
    const int groups = first_group_[static_cast<std::size_t>(r) + 1] -
                       first_group_[static_cast<std::size_t>(r)];
    if (const auto now = measured_pace(st.busy_ns, st.timed_steps, groups)) {
      st.ns_per_group = smoothed_pace(st.ns_per_group, *now);
      pace_[static_cast<std::size_t>(r)] = st.ns_per_group;
    } else {
      measured = false;
    }
    st.busy_ns = 0;
    st.timed_steps = 0;
  }
  return measured;
}

// Whether every stretch of the division in count_ still has a step at or
// after `at`. A stretch whose new groups have all finished their last sweep
// would never come to its last step; so near the end the division stays as it
// is, and there are no more pauses.
bool Schedule::division_reaches(std::int64_t at, const Pass& pass) const {
  const Plan& pl = in_->plan;
  for (int r = 0, m = 0; r < pl.stretches; ++r) {
    const int n = count_[static_cast<std::size_t>(r)];
    const PhaseExtent e = phase_extent(pl, m, m + n);
    m += n;
    if (e.last < 0 || (pass.s_end - 1) * static_cast<std::int64_t>(pl.period) + e.last < at) {
      return false;
    }
  }
  return true;
}

// Moves the borders to the division in count_; every stretch being at `at`,
// sets its extent and the sweeps its new groups have finished.
void Schedule::apply_division(std::int64_t at, const Pass& pass) {
  const Plan& pl = in_->plan;
  int m = 0;
  for (int r = 0; r < pl.stretches; ++r) {
    first_group_[static_cast<std::size_t>(r)] = m;
    m += count_[static_cast<std::size_t>(r)];
  }
  first_group_[static_cast<std::size_t>(pl.stretches)] = m;
  for (int r = 0; r < pl.stretches; ++r) {
    set_stretch_extent(r, pass);
    StretchSync& st = stretches_[static_cast<std::size_t>(r)];
    const std::int64_t done = std::max<std::int64_t>(
        pass.s_begin - 1,
        std::min<std::int64_t>(
            pass.s_end,
            floor_div(at - 1 - st.last_phase.load(std::memory_order_relaxed), pl.period) + 1));
    st.published = static_cast<std::int32_t>(done);
    st.sweeps_done.store(st.published, std::memory_order_release);
  }
}

}  // namespace varek::flow::lsor_fast_detail
