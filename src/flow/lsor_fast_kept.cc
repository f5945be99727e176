// Kept states and the replay (see lsor_fast_kept.h).
#include "lsor_fast_kept.h"

#include <algorithm>
#include <cassert>

namespace varek::flow::lsor_fast_detail {

int choose_kept_interval(const Plan& plan, int requested, int ring_capacity) {
  // The last phase of all: the step within a sweep at which its last row is
  // solved. The gate holds a lane that would be more than K sweeps past the
  // sweep decided last, d; sweep d + 1 ends at step d * period + last_phase,
  // when a lane of phase 0 is in sweep d + 1 + last_phase / period, and K
  // must let it be there.
  const std::int64_t last_phase = std::max<std::int64_t>(0, phase_extent(plan, 0, plan.groups).last);
  const int k_min = static_cast<int>(1 + last_phase / plan.period);
  // Keeping a state copies every row; repeating after the last sweep costs
  // on average half the interval in sweeps. At least 16 keeps the copies a
  // small part of the work when few sweeps are in flight (one thread).
  int kk = std::max(k_min + std::max(2, k_min / 4), min_kept_interval);
  if (requested > 0) kk = std::max(k_min, requested);
  kk = std::min(kk, ring_capacity - 2);
  // Precondition of the schedule: the ring holds a sweep maximum per sweep in flight.
  assert(kk >= k_min);
  return kk;
}

void KeptStates::reserve(std::size_t capacity) {
  kept_[0].allocate(capacity);
  kept_[1].allocate(capacity);
}

void KeptStates::restore(const Plan& plan, std::int32_t kept_sweep, float* p) const {
  const float* kept = kept_[kept_buffer(kept_sweep, plan.kept_interval)].data();
  std::copy(kept, kept + plan.used_cells(), p);
}

}  // namespace varek::flow::lsor_fast_detail
