// Kept states: the interval K chosen for a layout (worked out by hand), which
// kept state a sweep goes to and which one a replay starts from, and the
// copy of the kept lanes.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "lsor_fast_kept.h"
#include "lsor_fast_plan.h"

namespace varek::flow::lsor_fast_detail {
namespace {

OrientedGrid grid(int nx, int ny, int nz) { return OrientedGrid{nx, ny, nz, 1.0f, 1.0f, 1.0f}; }

constexpr int roomy_ring = 1000;

// 200 x 200 x 12 along y: 200 rows along a, 12 steps a sweep. The last row
// (a 199, b 11) is at phase 210: K at least 1 + 210 / 12 = 18, chosen as
// 18 + max(2, 18 / 4) = 22.
TEST(ChooseKeptInterval, ManySweepsInFlight) {
  const Plan p = plan_consecutive_rows(grid(200, 200, 12), true, 15, false);
  EXPECT_EQ(choose_kept_interval(p, 0, roomy_ring), 22);
  EXPECT_EQ(choose_kept_interval(p, 5, roomy_ring), 18);   // asked for less: the least
  EXPECT_EQ(choose_kept_interval(p, 40, roomy_ring), 40);  // asked for more: that
  EXPECT_EQ(choose_kept_interval(p, 0, 20), 18);           // the rings hold 18
}

// 10 x 8 x 3 along y: the last row at phase 7 + 2 = 9, K at least 4; the
// fewest between kept states, 16, is more.
TEST(ChooseKeptInterval, AtLeastSixteen) {
  const Plan p = plan_consecutive_rows(grid(10, 8, 3), true, 1, false);
  EXPECT_EQ(choose_kept_interval(p, 0, roomy_ring), 16);
  EXPECT_EQ(choose_kept_interval(p, 1, roomy_ring), 4);
}

// 5 x 100 x 1, bands of 9: the last band starts at row 99 and ends at phase
// 107, K at least 1 + 107 / 9 = 12; chosen 12 + 3 = 15, so 16.
TEST(ChooseKeptInterval, Bands) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  EXPECT_EQ(choose_kept_interval(p, 0, roomy_ring), 16);
  EXPECT_EQ(choose_kept_interval(p, 2, roomy_ring), 12);
}

TEST(KeptSweeps, TheStateAReplayStartsFrom) {
  EXPECT_EQ(kept_sweep_before(40, 16), 32);
  EXPECT_EQ(kept_sweep_before(48, 16), 48);  // a kept sweep itself: restore only
  EXPECT_EQ(kept_sweep_before(15, 16), 0);   // before the first: the initial pressures
}

TEST(KeptSweeps, TwoAlternatingStates) {
  EXPECT_EQ(kept_buffer(0, 16), 0);  // the initial pressures
  EXPECT_EQ(kept_buffer(16, 16), 1);
  EXPECT_EQ(kept_buffer(32, 16), 0);
  EXPECT_EQ(kept_buffer(48, 16), 1);
}

// A row vector of two elements: lanes 0 and 2 kept, the others left as
// they were; then all four.
TEST(WriteKeptLanes, OnlyTheLanesAskedFor) {
  alignas(16) float p[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(16) float kept[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  RowVector rv;
  rv.p = p;
  rv.kept_p = kept;
  rv.keep = 0x5u;
  write_kept_lanes(rv, 2);
  EXPECT_EQ(std::vector<float>(kept, kept + 8), (std::vector<float>{1, 0, 3, 0, 5, 0, 7, 0}));
  rv.keep = 0xFu;
  write_kept_lanes(rv, 2);
  EXPECT_EQ(std::vector<float>(kept, kept + 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace varek::flow::lsor_fast_detail
