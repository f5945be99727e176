// Which block numbers an axis of a picture labels.
#pragma once

#include <cstdint>
#include <vector>

namespace varek::picture {

// The labelled blocks (1-based, ascending) of an axis of n blocks whose
// centres stand pixels_per_block apart, no two labels closer than min_spacing
// pixels. The step between labels is the smallest of 1, 2, 5, 10, 20, 50, ...
// that keeps them that far apart; the labels are 1, the multiples of the step,
// and n, leaving out a multiple that stands less than min_spacing / 2 from 1
// or from n. When even 1 and n stand that close, only 1 is labelled.
// Precondition: n >= 1, pixels_per_block > 0, min_spacing > 0.
std::vector<std::int32_t> axis_ticks(std::int32_t n, double pixels_per_block, double min_spacing);

}  // namespace varek::picture
