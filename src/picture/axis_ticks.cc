#include "axis_ticks.h"

#include <cassert>

namespace varek::picture {

std::vector<std::int32_t> axis_ticks(std::int32_t n, double pixels_per_block, double min_spacing) {
  // Precondition: an axis with blocks and a spacing to keep.
  assert(n >= 1 && pixels_per_block > 0.0 && min_spacing > 0.0);
  std::vector<std::int32_t> ticks = {1};
  if (n == 1) return ticks;
  const auto far_enough = [&](std::int64_t a, std::int64_t b) {
    return static_cast<double>(b - a) * pixels_per_block >= min_spacing;
  };
  // Beside an end, whose label may be short, half the spacing will do.
  const auto near_enough = [&](std::int64_t a, std::int64_t b) {
    return 2.0 * static_cast<double>(b - a) * pixels_per_block >= min_spacing;
  };
  if (!near_enough(1, n)) return ticks;
  // 1, 2, 5 times a power of ten, in 64 bits: the step of an axis of 2^31 - 1
  // blocks may pass 2^31.
  std::int64_t step = 1;
  for (std::int64_t decade = 1; !far_enough(0, step); decade *= 10) {
    for (std::int64_t f : {1, 2, 5}) {
      step = f * decade;
      if (far_enough(0, step)) break;
    }
  }
  for (std::int64_t m = step; m < n; m += step) {
    if (m == 1) continue;
    if (near_enough(1, m) && near_enough(m, n)) ticks.push_back(static_cast<std::int32_t>(m));
  }
  ticks.push_back(n);
  return ticks;
}

}  // namespace varek::picture
