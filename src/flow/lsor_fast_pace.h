// The pace of each stretch and the division of the groups among the
// stretches by it.
//
// The chain of stretches moves at the pace of its slowest stretch, and the
// threads of one machine are not equally fast (a processor shared with other
// work, a core of its own or not). So in the consecutive-rows layout every
// stretch times its steps, and every rebalance_interval steps all stretches
// pause at the same step while worker 0 moves the borders between them
// (Schedule::rebalance in lsor_fast_schedule.cc): each stretch gets as many
// groups as its owner's pace allows in the time the slowest needs. These are
// the pure parts of that.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace varek::flow::lsor_fast_detail {

// The nanoseconds per group and step that busy_ns over `steps` steps of a
// stretch of `groups` groups show; nothing when the stretch was not timed
// (no steps, no groups or no time).
std::optional<double> measured_pace(std::int64_t busy_ns, std::int64_t steps, int groups);

// The pace carried to the next division: the mean of the previous one and
// the one just measured, or the one measured when there is none before (0).
double smoothed_pace(double previous, double measured);

// The counts of groups, stretch by stretch, that make the slowest stretch's
// step shortest: the least time T at which every stretch's share, as many
// groups as fit into T at its pace (at least one), covers all `groups`; then
// the stretches with the most time give back what is over, one group at a
// time. The counts add up to `groups`.
// Precondition: 1 <= pace.size() == count.size() <= groups, every pace > 0.
void divide_by_pace(std::span<const double> pace, int groups, std::span<int> count);

}  // namespace varek::flow::lsor_fast_detail
