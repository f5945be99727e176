// One step of a run: every live lane of the run's groups solves its row of
// the step's slot, and moves on to its next row.
//
// A step t updates slot q = t mod period of every group m of the run: it
// gathers the group's row vector (m, q) with pointers to its neighbours
// (slots q - 1 and q + 1, and the groups m - 1 and m + 1 at the run's ends,
// which belong to the runs before and after), hands them to the row kernels
// a few at a time, writes the lanes that end a sweep K, 2K, ... to a kept
// state, and folds the largest change of each lane that ends its part of a
// sweep into the run's ring. In the bands layout the first and last slots
// take their a neighbours from the other end of the lane before or after:
// those are copied shifted by a lane into the thread's own buffers first.
//
// The step reads the neighbours' slots as the schedule guarantees them
// (lsor_fast_schedule.h): the slot before holds this sweep's rows, the slot
// after the previous sweep's. It writes only the run's own row vectors, lane
// states and ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lsor_fast.h"
#include "lsor_fast_buffer.h"
#include "lsor_fast_kernel.h"
#include "lsor_fast_plan.h"

namespace varek::flow::lsor_fast_detail {

using Workspace = LsorFastWorkspace::Impl;

// Row vectors a step may need shifted copies of before its kernels run (the
// bands layout).
inline constexpr int max_shifted = 4;

// The sweeps one pass of the schedule solves. The deciding pass solves
// sweeps 1 .. the iteration limit speculatively, writes the kept states and
// the sweep maxima, and ends as soon as the last sweep is known; the replay
// pass solves again the sweeps after a kept state up to the last sweep.
struct Pass {
  std::int32_t s_begin = 1, s_end = 1;
  bool deciding = false;
};

// A group: where its lanes' rows are, and each lane's current sweep,
// position within it (its b, or its row within the band) and largest change
// so far in it. Written only by the thread at the group's run.
struct GroupState {
  GroupRows rows;
  std::int32_t sweep[lanes];
  std::int32_t pos[lanes];
  float change[lanes];
};

// Sets each lane of g to where it is at step t of sweep 1 onwards (a lane
// before its first row: sweep 0 and below).
void place_lanes(GroupState& g, std::int64_t t, int period);

// A thread's own buffers for its steps.
struct alignas(64) StepScratch {
  AlignedBuffer<double> kernel_scratch;  // the kernels' own, max_batch row vectors
  AlignedBuffer<float> shifted_p;         // max_shifted row vectors
  AlignedBuffer<float> shifted_coef;      // their minus-side coefficients
  std::vector<RowVector> batch;           // row vectors of one step
  std::vector<std::int32_t> batch_group;  // the group of each
  // The progress of each run as this thread last read it in the pass (see
  // the claiming protocol in lsor_fast_schedule.h).
  std::vector<std::int64_t> seen;
};

// What every step of a solve reads.
struct SolveContext {
  Workspace& w;
  const Plan& plan;
  const KernelTable& kernels;
  float relaxation = 0.0f;
};

// Step t of run r, taken by thread k, in `pass`. Precondition: the schedule
// has given run r to thread k for step t (Schedule::ready).
void solve_step(const SolveContext& c, int k, int r, std::int64_t t, const Pass& pass);

}  // namespace varek::flow::lsor_fast_detail
