// Kept states and the replay after the last sweep.
//
// A sweep's dmax is known only once all its rows are done, so the deciding
// pass solves rows of later sweeps speculatively, up to K sweeps past the
// last sweep decided (known not to be the last one; see the gate in
// lsor_fast_schedule.h). Every row writes its values of sweeps K, 2K, 3K, ...
// into one of two alternating kept states as well, sweep s into
// kept[(s / K) % 2]; the initial pressures, copied into kept[0] when the
// system is loaded, stand for sweep 0. They are copied into kept[1] as well,
// so that the cells no row keeps (padding lanes) hold their loaded values in
// both: a restore copies every cell.
//
// When sweep S turns out to be the last one (dmax <= tolerance), the kept
// state of sweep S0 = floor(S / K) * K is copied back and the replay pass
// solves sweeps S0 + 1 .. S again, leaving the rows of later sweeps alone:
// exactly the same work from the same values, so exactly the same bits. That
// state is still intact: the next sweep written to its buffer is S0 + 2K,
// which the gate lets a row solve only once sweep S0 + K > S is decided. A
// solve that reaches the iteration limit never solves a row beyond it, and
// needs no replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lsor_fast_buffer.h"
#include "lsor_fast_kernel.h"
#include "lsor_fast_plan.h"

namespace varek::flow::lsor_fast_detail {

// The fewest sweeps between kept states, unless asked otherwise.
inline constexpr int min_kept_interval = 16;

// K for `plan`, and so its ring (K + 2 sweep maxima per stretch: the sweep
// being decided and the K - 1 after it that rows may be in, with room to
// spare): requested (> 0) or chosen, at least the K below which the sweep
// decided next could not finish, and at most what the reserved rings hold
// (ring_capacity - 2).
int choose_kept_interval(const Plan& plan, int requested, int ring_capacity);

// The sweep of the kept state a replay to last_sweep starts from.
inline std::int32_t kept_sweep_before(std::int32_t last_sweep, int kept_interval) {
  return last_sweep / kept_interval * kept_interval;
}
// Which of the two kept states holds `sweep` (a multiple of K).
inline int kept_buffer(std::int32_t sweep, int kept_interval) {
  return (sweep / kept_interval) % 2;
}

// Writes the lanes rv.keep of the row vector just solved to rv.kept_p.
inline void write_kept_lanes(const RowVector& rv, int nx) {
  if (rv.keep == all_lanes) {
    std::memcpy(rv.kept_p, rv.p, static_cast<std::size_t>(nx) * lanes * sizeof(float));
    return;
  }
  for (int l = 0; l < lanes; ++l) {
    if ((rv.keep >> l & 1u) == 0) continue;
    for (int e = 0; e < nx; ++e) rv.kept_p[e * lanes + l] = rv.p[e * lanes + l];
  }
}

// The two kept states, reserved once for the largest layout.
class KeptStates {
 public:
  // Room for `capacity` cells each (RowArrays::capacity).
  void reserve(std::size_t capacity);

  // Kept state i (kept_buffer), in the layout of RowArrays::p.
  float* state(int i) { return kept_[i].data(); }

  // Copies the kept state of kept_sweep (a multiple of K, or 0) back into
  // the pressures p of `plan`'s layout.
  void restore(const Plan& plan, std::int32_t kept_sweep, float* p) const;

 private:
  AlignedBuffer<float> kept_[2];
};

}  // namespace varek::flow::lsor_fast_detail
