// One step of a stretch: every live lane of the stretch's groups solves its
// row of the step's slot, and moves on to its next row.
//
// A step t updates slot q = t mod period of every group m of the stretch:
// it gathers the group's row vector (m, q) with pointers to its neighbours
// (slots q - 1 and q + 1, and the groups m - 1 and m + 1 at the stretch's
// ends, which belong to the stretches before and after), hands them to the
// row kernels a few at a time, writes the lanes that end a sweep K, 2K, ...
// to a kept state, and folds the largest change of each lane that ends its
// part of a sweep into the stretch's ring. In the bands layout the first and last slots
// take their a neighbours from the other end of the lane before or after:
// those are copied shifted by a lane into the thread's own buffers first.
//
// The step reads the neighbours' slots as the schedule guarantees them
// (lsor_fast_schedule.h): the slot before holds this sweep's rows, the slot
// after the previous sweep's. It writes only the stretch's own row vectors,
// lane states and ring.
//
// The step's own state (StepState) is every group's lanes and every
// thread's buffers; the arrays it solves are the layout's (RowArrays), the
// kept states theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lsor_fast_buffer.h"
#include "lsor_fast_kept.h"
#include "lsor_fast_kernel.h"
#include "lsor_fast_plan.h"

namespace varek::flow::lsor_fast_detail {

// Row vectors a step may need shifted copies of before its kernels are
// called (the bands layout).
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
// so far in it. Written only by the thread at the group's stretch.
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
};

// What every step of a solve works on besides the step's own state: the
// layout and its arrays, the kept states, the row kernels and the
// relaxation factor.
struct StepInputs {
  RowArrays& rows;
  KeptStates& kept;
  const Plan& plan;
  const KernelTable& kernels;
  float relaxation = 0.0f;
};

// One stretch's part in a step: its groups [m0, m1) and its ring of sweep
// maxima (Plan::ring of them).
struct StretchGroups {
  int m0 = 0, m1 = 0;
  float* ring = nullptr;
};

// The lanes of every group and the buffers of every thread.
class StepState {
 public:
  // Room for up to group_capacity groups, and buffers for `threads` threads
  // with rows of up to row_capacity blocks.
  void reserve(int threads, int group_capacity, std::size_t row_capacity);

  // Every group's rows for `plan`, before its first pass.
  // Precondition: plan.groups <= the group capacity.
  void arrange(const Plan& plan);

  // Places the lanes of groups [m0, m1) at step t (a pass's first).
  void place_lanes(int m0, int m1, std::int64_t t, int period);

  // Step t of the stretch `part`, taken by thread k, in `pass`; returns
  // whether a kernel met a value that is not finite (compact records).
  // `before_done`: the stretch before has finished step t, so the step may
  // ask early for what the next one reads of it. Precondition: the schedule
  // has given the stretch to thread k for step t (lsor_fast_schedule.h).
  bool take(const StepInputs& in, int k, const StretchGroups& part, std::int64_t t,
            const Pass& pass, bool before_done);

 private:
  AlignedBuffer<GroupState> groups_;
  std::unique_ptr<StepScratch[]> scratch_;
  int group_capacity_ = 0;
};

}  // namespace varek::flow::lsor_fast_detail
