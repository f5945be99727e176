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

// 5 x 100 x 1, bands of 5: the last live band starts at row 95 and ends at
// phase 99, K at least 1 + 99 / 5 = 20; chosen 20 + 20 / 4 = 25.
TEST(ChooseKeptInterval, Bands) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  EXPECT_EQ(choose_kept_interval(p, 0, roomy_ring), 25);
  EXPECT_EQ(choose_kept_interval(p, 2, roomy_ring), 20);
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

// A row vector of two elements of eight lanes: lanes 0, 2 and 7 kept, the
// others left as they were; then lane 4 as well; then all eight.
TEST(WriteKeptLanes, OnlyTheLanesAskedFor) {
  alignas(32) float p[16];
  for (int i = 0; i < 16; ++i) p[i] = static_cast<float>(i + 1);
  alignas(32) float kept[16] = {};
  RowVector rv;
  rv.p = p;
  rv.kept_p = kept;
  rv.keep = 0x85u;
  write_kept_lanes(rv, 2);
  EXPECT_EQ(std::vector<float>(kept, kept + 16),
            (std::vector<float>{1, 0, 3, 0, 0, 0, 0, 8, 9, 0, 11, 0, 0, 0, 0, 16}));
  rv.keep = 0x10u;
  write_kept_lanes(rv, 2);
  EXPECT_EQ(std::vector<float>(kept, kept + 16),
            (std::vector<float>{1, 0, 3, 0, 5, 0, 0, 8, 9, 0, 11, 0, 13, 0, 0, 16}));
  rv.keep = 0xFFu;
  write_kept_lanes(rv, 2);
  EXPECT_EQ(std::vector<float>(kept, kept + 16),
            (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

}  // namespace
}  // namespace varek::flow::lsor_fast_detail
