// The pace of each run and the division of the groups among the runs by it.
//
// The chain of runs moves at the pace of its slowest run, and the threads of
// one machine are not equally fast (a processor shared with other work, a
// core of its own or not). So in the consecutive-rows layout every run times
// its steps, and every rebalance_interval steps all runs pause at the same
// step while worker 0 moves the borders between them (Schedule::rebalance in
// lsor_fast_schedule.cc): each run gets as many groups as its owner's pace
// allows in the time the slowest needs. These are the pure parts of that.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace varek::flow::lsor_fast_detail {

// The nanoseconds per group and step that busy_ns over `steps` steps of a
// run of `groups` groups show; nothing when the run was not timed (no steps,
// no groups or no time).
std::optional<double> measured_pace(std::int64_t busy_ns, std::int64_t steps, int groups);

// The pace carried to the next division: the mean of the previous one and
// the one just measured, or the one measured when there is none before (0).
double smoothed_pace(double previous, double measured);

// The counts of groups, run by run, that make the slowest run's step
// shortest: the least time T at which every run's share, as many groups as
// fit into T at its pace (at least one), covers all `groups`; then the runs
// with the most time give back what is over, one group at a time. The counts
// add up to `groups`.
// Precondition: 1 <= pace.size() == count.size() <= groups, every pace > 0.
void divide_by_pace(std::span<const double> pace, int groups, std::span<int> count);

}  // namespace varek::flow::lsor_fast_detail
