// The pace of each stretch and the division of the groups by it (see
// lsor_fast_pace.h).
#include "lsor_fast_pace.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace varek::flow::lsor_fast_detail {

std::optional<double> measured_pace(std::int64_t busy_ns, std::int64_t steps, int groups) {
  if (steps == 0 || groups == 0 || busy_ns <= 0) return std::nullopt;
  return static_cast<double>(busy_ns) / (static_cast<double>(steps) * groups);
}

double smoothed_pace(double previous, double measured) {
  return previous > 0.0 ? 0.5 * (previous + measured) : measured;
}

namespace {

// Every stretch's share of `groups` in time t (at least one group, at most
// all), and their sum.
long shares_in(double t, std::span<const double> pace, int groups, std::span<int> count) {
  long total = 0;
  for (std::size_t r = 0; r < pace.size(); ++r) {
    const int n = std::max(1, static_cast<int>(std::min<double>(t / pace[r], groups)));
    count[r] = n;
    total += n;
  }
  return total;
}

}  // namespace

void divide_by_pace(std::span<const double> pace, int groups, std::span<int> count) {
  const std::size_t stretches = pace.size();
  // Precondition: a group for every stretch, paces measured.
  assert(stretches >= 1 && stretches == count.size() &&
         stretches <= static_cast<std::size_t>(groups));
  std::fill(count.begin(), count.end(), 1);
  // The least T, by bisection from the time the slowest stretch would take for
  // all groups.
  double lo = 0.0, hi = 0.0;
  for (std::size_t r = 0; r < stretches; ++r) hi = std::max(hi, pace[r] * groups);
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (shares_in(mid, pace, groups, count) >= groups) hi = mid; else lo = mid;
  }
  long total = shares_in(hi, pace, groups, count);
  // What is over goes back from the stretch whose share takes longest (the
  // first of equals).
  while (total > groups) {
    int worst = -1;
    for (std::size_t r = 0; r < stretches; ++r) {
      if (count[r] <= 1) continue;
      if (worst < 0 || count[r] * pace[r] > count[static_cast<std::size_t>(worst)] *
                                                pace[static_cast<std::size_t>(worst)]) {
        worst = static_cast<int>(r);
      }
    }
    --count[static_cast<std::size_t>(worst)];
    --total;
  }
}

}  // namespace varek::flow::lsor_fast_detail
