// The schedule of the fast kernel: how the threads share the steps of a
// solve without waiting for one another more than the rows' dependencies
// demand.
//
// Glossary (the words of every lsor_fast_* file):
//   a, b         the two axes across the rows: a the lane axis (y or z), b the
//                other. Rows are named (a, b); a row lies along x.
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
//   step         one slot of every group of a stretch, solved together; steps
//                are numbered from 0 over the whole solve.
//   stretch      consecutive groups taken by one thread at a time, one step
//                at a time; the unit of work.
//   chain        the stretches in order: each needs its neighbours in the
//                chain to be far enough along (below).
//   owner        the thread a stretch belongs to; others take it only after a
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
//                option kept_interval).
//   ring         a stretch's largest changes of the sweeps in flight, by
//                sweep mod ring (ring = K + 2).
//   pace         a stretch's measured time per group and step; a re-division
//                moves the borders between stretches by it
//                (lsor_fast_pace.h), at a pause every rebalance_interval
//                steps.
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
//     ...                            is j sweeps behind lane 0.
//     lane 7       a=14     a=15
//
// The contract. Schedule::solve_pass solves every row of the pass's sweeps
// once, on the plan's threads, in an order that honours the rows'
// dependencies, so that every row sees exactly the values the
// straightforward kernel's row sees:
//   - the steps of one stretch are taken in order, by one thread at a time
//     (the stretch's claim);
//   - a stretch takes step t only once the stretch before has finished step
//     t - 1 and the stretch after step t + 1 - period, and so never
//     overwrites a slot a neighbour still reads;
//   - in the deciding pass no lane gets more than K sweeps past the last
//     sweep decided, so that the kept state a replay needs and the ring
//     slot of a sweep being decided stay intact;
//   - worker 0, the calling thread, decides the sweeps in order between its
//     steps (SweepDecisions), and every rebalance_interval steps moves the
//     borders between the stretches by their paces while all wait at the
//     same step.
// The claiming protocol that does this without a lock, its proof and its
// memory orders open lsor_fast_schedule.cc. The schedule's own state is
// the stretches' claims (StretchSync), their rings and borders, the
// threads' record of what they read, and the signals of a pass; it is
// reserved once (Schedule::reserve).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lsor_fast_buffer.h"
#include "lsor_fast_plan.h"
#include "lsor_fast_step.h"
#include "worker_pool.h"

namespace varek::flow::lsor_fast_detail {

// A stretch of groups: the threads take turns at it, one step at a time.
//
// Its fields lie on three cache lines, by who touches them: progress (with
// the extents, which change only while every stretch is held) is stored at
// every step and read by the two neighbouring stretches' threads; busy and
// the fields of the thread at the stretch stay in that thread's cache, so that the claim's
// compare-exchange does not wait for the neighbours' copies of progress to
// be given up; sweeps_done is stored once a sweep and read by worker 0.
// Between the cores of a virtual machine a cache line takes some 100 to
// 400 ns to change hands, as long as a step of short rows takes.
struct alignas(64) StretchSync {
  std::atomic<std::int64_t> progress{0};     // steps finished (step_never: all)
  // The first and last phase of the stretch's live lanes and its last step
  // in the pass: set when the pass starts, or at a re-division (every
  // stretch held); read by the thread at the stretch, and as a hint by any
  // thread looking for work.
  std::atomic<std::int64_t> first_phase{0}, last_step{0}, last_phase{0};
  alignas(64) std::atomic<bool> busy{false};  // a thread has claimed the stretch
  // The thread at the stretch's own (see the protocol in
  // lsor_fast_schedule.cc).
  std::int32_t published = 0;  // the last value stored in sweeps_done
  float* ring = nullptr;       // sweep maxima of its lanes, by sweep mod ring
                               // (a finished sweep's slot: worker 0's)
  // Time spent in its steps since the groups were last divided, and its
  // owner's pace, smoothed (lsor_fast_pace.h).
  std::int64_t busy_ns = 0, timed_steps = 0;
  double ns_per_group = 0.0;
  alignas(64) std::atomic<std::int32_t> sweeps_done{0};  // sweeps every lane of the stretch has finished
};

// What the threads of one pass tell one another beyond the stretches' own.
struct ScheduleSignals {
  alignas(64) std::atomic<int> stretches_left{0};  // stretches that have not taken their last step
  // The last sweep decided (known not to be the last one).
  alignas(64) std::atomic<std::int32_t> decided{0};
  // No stretch starts this step until the groups are divided anew
  // (step_never: no such pause).
  alignas(64) std::atomic<std::int64_t> pause_at{0};
  alignas(64) std::atomic<bool> stop{false};  // the deciding pass may end
  std::atomic<bool> not_finite{false};  // compact records met a value that is not finite
};

class Schedule;

// The decisions of a deciding pass, made by worker 0 between its steps.
class SweepDecisions {
 public:
  // Decides, in order, every sweep that all stretches have finished; returns
  // whether the pass may end (the last sweep is known, or the solve cannot
  // go on). Once it has returned true it returns true again.
  virtual bool decide(Schedule& schedule) = 0;

 protected:
  ~SweepDecisions() = default;
};

// A thread's record of every stretch's progress as it last read it in the
// pass (see the protocol in lsor_fast_schedule.cc); a cache line of its own.
struct alignas(64) SeenProgress {
  std::vector<std::int64_t> progress;
};

class Schedule {
 public:
  // Room for up to stretch_capacity stretches with rings of ring_capacity
  // sweep maxima each, taken by up to `threads` threads.
  void reserve(int threads, int stretch_capacity, int ring_capacity);
  // The most sweep maxima a ring holds (the kept interval is at most this
  // less 2, lsor_fast_kept.h).
  int ring_capacity() const { return ring_capacity_; }

  // The plan's groups divided evenly into its stretches, before its first
  // pass. Precondition: plan.stretches <= the stretch capacity.
  void arrange(const Plan& plan);

  // Solves the sweeps of `pass` on the plan's threads of `team` and returns
  // when they are done: a replay pass when every stretch has taken its last
  // step, a deciding pass when `decisions` (required then) says it may end.
  // The steps are steps' own (StepState::take) on the arrays of `in`.
  void solve_pass(const StepInputs& in, StepState& steps, core::ThreadTeam& team,
                  const Pass& pass, SweepDecisions* decisions);

  // For SweepDecisions::decide, on worker 0 in a deciding pass:
  // Whether every stretch has finished `sweep` (its sweep maxima are
  // complete).
  bool every_stretch_finished(std::int32_t sweep) const;
  // Whether a kernel has met a value that is not finite since the pass began.
  bool met_value_not_finite() const;
  // The largest change of `sweep`, which every stretch has finished: a
  // maximum of non-negative values, the same whichever stretch found which
  // part of it.
  // Clears the ring slot for the sweep `ring` later.
  float take_sweep_maximum(std::int32_t sweep);
  // `sweep` is not the last one: rows may go up to K sweeps past it.
  void sweep_decided(std::int32_t sweep);

 private:
  void start_pass(const Pass& pass);
  void work(int k, const Pass& pass, SweepDecisions* decisions);
  bool ready(int r, std::int64_t t, const Pass& pass, std::int64_t* seen) const;
  bool claim(int r, const Pass& pass, std::int64_t& t, std::int64_t* seen);
  void take_steps(int k, int r, std::int64_t t, const Pass& pass, bool timed,
                  SweepDecisions* decisions, std::int64_t* seen);
  StretchGroups groups_of(int r);
  void set_stretch_extent(int r, const Pass& pass);
  void rebalance(const Pass& pass);
  bool every_stretch_at(std::int64_t at);
  void hold_every_stretch();
  void release_every_stretch();
  bool measure_paces();
  bool division_reaches(std::int64_t at, const Pass& pass) const;
  void apply_division(std::int64_t at, const Pass& pass);

  // Reserved once.
  std::unique_ptr<StretchSync[]> stretches_;
  AlignedBuffer<float> rings_;                    // ring_capacity_ a stretch
  std::vector<std::int32_t> first_group_;         // of each stretch, and one past the last
  std::vector<double> pace_;                      // a re-division's: per stretch
  std::vector<int> count_;                        // and the groups it gives each
  std::unique_ptr<SeenProgress[]> seen_;          // per thread
  ScheduleSignals signals_;
  int ring_capacity_ = 0;
  int threads_ = 0;

  // The solve of the pass under way, set by solve_pass.
  const StepInputs* in_ = nullptr;
  StepState* steps_ = nullptr;
};

}  // namespace varek::flow::lsor_fast_detail
