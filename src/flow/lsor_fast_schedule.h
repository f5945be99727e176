// The schedule of the fast kernel: how the threads share the steps of a
// solve without waiting for one another more than the rows' dependencies
// demand.
//
// Glossary (the words of every lsor_fast_* file):
//   a, b         the two axes across the rows: a the lane axis (y or z), b the
//                other. Rows are named (a, b); a row runs along x.
//   lane         one of the eight places of a vector; each holds one row.
//   row vector   eight rows side by side, one per lane: element k of all
//                eight is one vector (lsor_fast_kernel.h).
//   padding lane a lane beyond the last row along a: never updated; its
//                records hold an equation whose values stay 1, so that the
//                vector arithmetic on it meets no quotient near zero and no
//                value that is not finite.
//   group        the row vectors of eight lanes' rows: in the consecutive-rows
//                layout, rows 8m .. 8m + 7 along a (every b); in the bands
//                layout, bands 8m .. 8m + 7.
//   band         consecutive rows along a held by one lane of one group (bands
//                layout only, when one of y and z has a single block).
//   slot         one row vector of a group; the rows a step solves are the
//                slot t mod period of every group.
//   period       steps per sweep: the slots of a group (n_b, or the band length).
//   phase        the step within a sweep at which a row is solved: a + b, or a
//                (bands). Row (a, b) of sweep s is solved at step
//                (s - 1) * period + phase.
//   step         one slot of every group of a run, solved together; steps are
//                numbered from 0 over the whole solve.
//   run          consecutive groups taken by one thread at a time, one step at
//                a time; the unit of work.
//   chain        the runs in order: each needs its neighbours in the chain to
//                be far enough along (below).
//   owner        the thread a run belongs to; others take it only after a
//                long wait (the owner has probably lost its processor).
//   record       the coefficients of one element of a row vector: compact
//                (systems in assembled form) or full (any system).
//   pass         the sweeps the threads solve in one go: the deciding pass
//                (sweeps 1 up to the limit, speculatively, until the last one
//                is known) and the replay pass (from a kept state to the last
//                sweep again).
//   decided      the sweeps known not to be the last one (worker 0 decides
//                them in order, from the sweep maxima).
//   kept state   the pressures of every row at a sweep K, 2K, ..., kept to go
//                back to (lsor_fast_kept.h); K is the kept interval (the
//                option checkpoint_interval).
//   ring         a run's largest changes of the sweeps in flight, by sweep
//                mod ring (ring = K + 2).
//   pace         a run's measured time per group and step; a re-division
//                moves the borders between runs by it (lsor_fast_pace.h),
//                at a pause every rebalance_interval steps.
//
// A group's lanes and slots in the consecutive-rows layout, n_b = period = 5,
// group 0 (rows a = 0 .. 7); each entry is the b of the row the slot holds:
//
//                 slot 0   slot 1   slot 2   slot 3   slot 4
//     lane 0 a=0   b=0      b=1      b=2      b=3      b=4
//     lane 1 a=1   b=4      b=0      b=1      b=2      b=3
//     lane 2 a=2   b=3      b=4      b=0      b=1      b=2
//     lane 3 a=3   b=2      b=3      b=4      b=0      b=1
//     lane 4 a=4   b=1      b=2      b=3      b=4      b=0
//     lane 5 a=5   b=0      b=1      b=2      b=3      b=4
//     lane 6 a=6   b=4      b=0      b=1      b=2      b=3
//     lane 7 a=7   b=3      b=4      b=0      b=1      b=2
//
// Step t solves slot q = t mod 5. Row (a, b) sits in slot (a + b) mod 5: its
// b - 1 neighbour is in slot q - 1 of the same lane and its a - 1 neighbour in
// slot q - 1 of the lane above (lane 0's: lane 7 of the group before), both
// solved at step t - 1 of this sweep; its b + 1 and a + 1 neighbours are in
// slot q + 1 (lane 7's a + 1: lane 0 of the group after), still holding the
// previous sweep's values. So a step reads slots q - 1 and q + 1 and writes
// slot q. In the bands layout (band length 2, group 0):
//
//                 slot 0   slot 1
//     lane 0       a=0      a=1
//     lane 1       a=2      a=3      a lane's first row needs the last row of
//     lane 2       a=4      a=5      the lane above, of the same sweep: lane j
//     ...                            runs j sweeps behind lane 0.
//     lane 7       a=14     a=15
//
// The claiming protocol. Every run has a RunSync; a thread looks for a run
// whose next step is ready, claims it, takes the step and publishes it, and
// goes on with the run's next step for as long as that is ready (2), letting
// the run go only then:
//   1. claim: busy false -> true by compare-exchange (acquire). The busy flag
//      is held for the whole of those steps; every field of a run that is not atomic,
//      and its groups' row vectors and lane states, are touched only by the
//      thread that holds it (or by worker 0, the calling thread, while it
//      holds every run at a pause, or before a pass starts). The one
//      exception is the ring: the slot of a sweep that every run has finished
//      belongs to worker 0, which reads and clears it (take_sweep_maximum)
//      while the runs go on. Deciding sweep s, with s - 1 decided, the runs'
//      lanes are in sweeps s + 1 .. s - 1 + K, whose slots differ from s's
//      (ring = K + 2); the slot of s is written again for sweep s + K + 2,
//      which the gate allows only once s + 2 is decided, after the clearing.
//      The release that clears busy and the acquire of the next claim order
//      one step of a run before the next, whichever threads take them (one
//      thread's steps in a row are ordered by the thread itself).
//   2. ready (re-checked after the claim, with progress read again): run r
//      may take step t when
//        run r - 1 has progress >= t             (it has finished step t - 1:
//                                                 slot q - 1 of its last group
//                                                 holds this sweep's rows)
//        run r + 1 has progress >= t + 2 - period (it has finished step
//                                                 t + 1 - period: slot q + 1 of
//                                                 its first group holds the
//                                                 previous sweep's rows)
//      and, in the deciding pass, t < pause_at and the run's furthest lane
//      would be at most K sweeps past `decided`. The same two conditions, seen
//      from the neighbours, keep them from overwriting a slot this step still
//      reads: run r - 1 writes slot q - 1 again only at step t - 1 + period,
//      which needs run r's progress >= t + 1; run r + 1 writes slot q + 1 again
//      at step t + 1, which needs run r's progress >= t + 1. (And this step's
//      slot q, which run r - 1 read at step t - 1 and run r + 1 reads at step
//      t + 1, is covered by the same two.) So run r + 1 is at most one step
//      ahead of run r and at most period - 1 behind it: the slack absorbs the
//      short delays of one thread.
//   3. publish: the step's writes, then sweeps_done (release) when the run
//      has finished a sweep, then progress = t + 1 (release; step_never after
//      its last step, and runs_left counted down, acq_rel); once the next
//      step is not ready, busy = false (release). No locked instruction
//      between the steps in a row: one would wait for the last progress to
//      reach the neighbours' caches.
// A thread keeps, run by run, the progress it last read (StepScratch::seen):
// progress only grows within a pass (a re-division leaves every run where it
// was), so a value read once with acquire stays a lower bound whose work is
// visible to that thread, and ready reads a neighbour's progress again only
// when the value kept is not enough. Most steps then read no line that
// another thread has written since.
// Memory orders: every wait on another thread's work is an acquire load of
// the atomic that thread stored with release after the work: progress (the
// rows of a step, read by the neighbouring runs' steps), sweeps_done (the
// run's ring slot of that sweep and the not-finite report, read by worker 0),
// decided (stored by worker 0 after it has cleared the ring slot of the
// sweep, read in ready), pause_at and busy (a re-division's new borders and
// extents), stop (the end of the deciding pass). The fields read before a
// claim only to choose a run (busy, last_step, first_phase) are relaxed
// hints, read again once claimed; so is the run's own progress after the
// claim, which the claim's acquire already orders. The not-finite report is
// relaxed: it is set before the sweeps_done store of its step and read after
// the acquire of that store. Everything a pass starts with is stored relaxed
// before the pool's hand-over, whose mutex publishes it to the workers
// (worker_pool.cc).
//
// Re-division (consecutive rows, two runs or more): every run times its
// steps; every rebalance_interval steps, all runs stop before the step
// pause_at, and worker 0, once every progress is pause_at, claims every run
// (spinning on busy), moves the borders by the runs' paces, sets their
// extents and sweeps_done anew, sets the next pause and releases them. A
// group's rows and state go with it; all runs being at the same step, every
// neighbour is as far as before.
#pragma once

#include <atomic>
#include <cstdint>

#include "lsor_fast_step.h"

namespace varek::flow::lsor_fast_detail {

// A run of groups: the threads take turns at it, one step at a time.
//
// Its fields lie on three cache lines, by who touches them: progress (with
// the extents, which change only while every run is held) is stored at every
// step and read by the two neighbouring runs' threads; busy and the fields of
// the thread at the run stay in that thread's cache, so that the claim's
// compare-exchange does not wait for the neighbours' copies of progress to
// be given up; sweeps_done is stored once a sweep and read by worker 0.
// Between the cores of a virtual machine a cache line takes some 100 to
// 400 ns to change hands, as long as a step of short rows takes.
struct alignas(64) RunSync {
  std::atomic<std::int64_t> progress{0};     // steps finished (step_never: all)
  // The first and last phase of the run's live lanes and its last step in the
  // pass: set when the pass starts, or at a re-division (every run held);
  // read by the thread at the run, and as a hint by any thread looking for
  // work.
  std::atomic<std::int64_t> first_phase{0}, last_step{0}, last_phase{0};
  alignas(64) std::atomic<bool> busy{false};  // a thread has claimed the run
  // The thread at the run's own (see the protocol above).
  std::int32_t published = 0;  // the last value stored in sweeps_done
  float* ring = nullptr;       // sweep maxima of its lanes, by sweep mod ring
                               // (a finished sweep's slot: worker 0's)
  // Time spent in its steps since the groups were last divided, and its
  // owner's pace, smoothed (lsor_fast_pace.h).
  std::int64_t busy_ns = 0, timed_steps = 0;
  double ns_per_group = 0.0;
  alignas(64) std::atomic<std::int32_t> sweeps_done{0};  // sweeps every lane of the run has finished
};

// What the threads of one pass tell one another beyond the runs' own.
struct ScheduleSignals {
  alignas(64) std::atomic<int> runs_left{0};  // runs that have not taken their last step
  // The last sweep decided (known not to be the last one).
  alignas(64) std::atomic<std::int32_t> decided{0};
  // No run starts this step until the groups are divided anew (step_never:
  // no such pause).
  alignas(64) std::atomic<std::int64_t> pause_at{0};
  alignas(64) std::atomic<bool> stop{false};  // the deciding pass may end
  std::atomic<bool> not_finite{false};  // compact records met a value that is not finite
};

class Schedule;

// The decisions of a deciding pass, made by worker 0 between its steps.
class SweepDecisions {
 public:
  // Decides, in order, every sweep that all runs have finished; returns
  // whether the pass may end (the last sweep is known, or the solve cannot
  // go on). Once it has returned true it returns true again.
  virtual bool decide(Schedule& schedule) = 0;

 protected:
  ~SweepDecisions() = default;
};

class Schedule {
 public:
  explicit Schedule(const SolveContext& c) : c_(c) {}

  // Solves the sweeps of `pass` on the plan's threads and returns when they
  // are done: a replay pass when every run has taken its last step, a
  // deciding pass when `decisions` (required then) says it may end.
  void run_pass(const Pass& pass, SweepDecisions* decisions);

  // For SweepDecisions::decide, on worker 0 in a deciding pass:
  // Whether every run has finished `sweep` (its sweep maxima are complete).
  bool every_run_finished(std::int32_t sweep) const;
  // Whether a kernel has met a value that is not finite since the pass began.
  bool met_value_not_finite() const;
  // The largest change of `sweep`, which every run has finished: a maximum
  // of non-negative values, the same whichever run found which part of it.
  // Clears the ring slot for the sweep `ring` later.
  float take_sweep_maximum(std::int32_t sweep);
  // `sweep` is not the last one: rows may run up to K sweeps past it.
  void sweep_decided(std::int32_t sweep);

 private:
  void start_pass(const Pass& pass);
  void work(int k, const Pass& pass, SweepDecisions* decisions);
  bool ready(int r, std::int64_t t, const Pass& pass, std::int64_t* seen) const;
  bool claim(int r, const Pass& pass, std::int64_t& t, std::int64_t* seen);
  void take_steps(int k, int r, std::int64_t t, const Pass& pass, bool timed,
                  SweepDecisions* decisions, std::int64_t* seen);
  void set_run_extent(int r, const Pass& pass);
  void rebalance(const Pass& pass);
  bool every_run_at(std::int64_t at);
  void hold_every_run();
  void release_every_run();
  bool measure_paces();
  bool division_reaches(std::int64_t at, const Pass& pass) const;
  void apply_division(std::int64_t at, const Pass& pass);

  SolveContext c_;
};

}  // namespace varek::flow::lsor_fast_detail
