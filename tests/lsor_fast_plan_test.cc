// The layout of a fast solve, worked out by hand for small grids: the plan
// of each layout, the choice of the lane axis, where rows sit, the phases a
// group is busy in, and the even division into runs.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lsor_fast_plan.h"

namespace varek::flow::lsor_fast_detail {
namespace {

OrientedGrid grid(int nx, int ny, int nz) { return OrientedGrid{nx, ny, nz, 1.0f, 1.0f, 1.0f}; }

TEST(FloorDiv, RoundsTowardsMinusInfinity) {
  EXPECT_EQ(floor_div(5, 3), 1);
  EXPECT_EQ(floor_div(0, 3), 0);
  EXPECT_EQ(floor_div(-1, 3), -1);  // a step before a lane's first row: sweep 0
  EXPECT_EQ(floor_div(-3, 3), -1);
  EXPECT_EQ(floor_div(-4, 3), -2);
}

TEST(ThreadLimit, GivesEachThreadEnoughBlocks) {
  EXPECT_EQ(thread_limit(480000, 15, false), 15);  // 40 threads' worth, 15 there
  EXPECT_EQ(thread_limit(50000, 15, false), 4);    // 50000 / 12000
  EXPECT_EQ(thread_limit(100, 15, false), 1);      // never below one
  EXPECT_EQ(thread_limit(100, 6, true), 6);        // asked for: as many as asked
}

// 10 x 8 x 3 along y: 8 rows along a in 2 groups of 4, 3 slots; 240 blocks
// are one thread's worth.
TEST(PlanConsecutiveRows, AlongY) {
  const Plan p = plan_consecutive_rows(grid(10, 8, 3), true, 15, false);
  EXPECT_EQ(p.layout, Layout::consecutive_rows);
  EXPECT_TRUE(p.lanes_along_y);
  EXPECT_EQ(p.n_a, 8);
  EXPECT_EQ(p.n_b, 3);
  EXPECT_EQ(p.period, 3);
  EXPECT_EQ(p.groups, 2);
  EXPECT_EQ(p.runs, 1);
  EXPECT_EQ(p.threads, 1);
  EXPECT_TRUE(p.has_y && p.has_z);
  EXPECT_EQ(p.rebalance_interval, 1000);  // 8 * period is less
  EXPECT_EQ(p.row_vectors(), 6u);
  EXPECT_EQ(p.used_cells(), 6u * 10 * 4);
}

// 10 x 8 x 3 along z: 3 rows along a (one group, a padding lane), 8 slots.
TEST(PlanConsecutiveRows, AlongZ) {
  const Plan p = plan_consecutive_rows(grid(10, 8, 3), false, 15, false);
  EXPECT_FALSE(p.lanes_along_y);
  EXPECT_EQ(p.n_a, 3);
  EXPECT_EQ(p.period, 8);
  EXPECT_EQ(p.groups, 1);
}

// One run per thread, no more runs than groups: 400 rows along a are 100
// groups; 15 threads get a run each.
TEST(PlanConsecutiveRows, OneRunPerThread) {
  const Plan p = plan_consecutive_rows(grid(400, 400, 20), true, 15, false);
  EXPECT_EQ(p.groups, 100);
  EXPECT_EQ(p.runs, 15);
  EXPECT_EQ(p.threads, 15);
  EXPECT_EQ(p.rebalance_interval, 1000);
  const Plan few = plan_consecutive_rows(grid(400, 7, 20), true, 15, true);
  EXPECT_EQ(few.groups, 2);
  EXPECT_EQ(few.runs, 2);
  EXPECT_EQ(few.threads, 2);
  EXPECT_EQ(plan_consecutive_rows(grid(10, 8, 200), true, 1, false).rebalance_interval,
            1600);  // 8 * 200 steps a sweep
}

// The costs of 10 x 8 x 3 by hand:
//   along y: spread 1 + 11/3, a step 2 * (10 + 8) + 40, 3 steps a sweep:
//            3 * 76 * (300 + 1.5 * 14/3 + 4) = 70908
//   along z: spread 1 + 11/8, a step 1 * 18 + 40, 8 steps a sweep:
//            8 * 58 * (300 + 1.5 * 2.375 + 4) = 142709
TEST(LayoutCost, ByHand) {
  EXPECT_NEAR(layout_cost(plan_consecutive_rows(grid(10, 8, 3), true, 1, false)), 70908.0, 1e-6);
  EXPECT_DOUBLE_EQ(layout_cost(plan_consecutive_rows(grid(10, 8, 3), false, 1, false)),
                   142709.0);
}

TEST(ChoosePlan, TheLaneAxisOfLowerCost) {
  EXPECT_TRUE(choose_plan(grid(10, 8, 3), 15, false).lanes_along_y);
  EXPECT_FALSE(choose_plan(grid(10, 3, 8), 15, false).lanes_along_y);  // the same turned
  EXPECT_TRUE(choose_plan(grid(10, 4, 4), 15, false).lanes_along_y);   // equal: y
}

TEST(ChoosePlan, BandsWhenYOrZHasOneBlock) {
  EXPECT_EQ(choose_plan(grid(5, 100, 1), 15, false).layout, Layout::bands);
  EXPECT_EQ(choose_plan(grid(5, 1, 7), 15, false).layout, Layout::bands);
  EXPECT_EQ(choose_plan(grid(5, 1, 1), 15, false).layout, Layout::bands);
  EXPECT_EQ(choose_plan(grid(5, 2, 2), 15, false).layout, Layout::consecutive_rows);
}

// 5 x 100 x 1 on one thread (500 blocks): three sets of bands,
// ceil(100 / 12) = 9 rows a band, ceil(100 / 36) = 3 groups, one run.
TEST(PlanBands, OneThread) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  EXPECT_TRUE(p.bands());
  EXPECT_TRUE(p.lanes_along_y);
  EXPECT_EQ(p.n_a, 100);
  EXPECT_EQ(p.n_b, 1);
  EXPECT_TRUE(p.has_y);
  EXPECT_FALSE(p.has_z);
  EXPECT_EQ(p.band_length, 9);
  EXPECT_EQ(p.period, 9);
  EXPECT_EQ(p.groups, 3);
  EXPECT_EQ(p.runs, 1);
  EXPECT_EQ(p.threads, 1);
}

// Four threads asked for: 12 sets, ceil(100 / 48) = 3 rows a band,
// ceil(100 / 12) = 9 groups, each a run.
TEST(PlanBands, FourThreads) {
  const Plan p = plan_bands(grid(5, 100, 1), 4, true);
  EXPECT_EQ(p.band_length, 3);
  EXPECT_EQ(p.groups, 9);
  EXPECT_EQ(p.runs, 9);
  EXPECT_EQ(p.threads, 4);
}

// Along z when y has one block; bands of at least two rows even for one row.
TEST(PlanBands, ThinShapes) {
  const Plan z = plan_bands(grid(5, 1, 7), 15, false);
  EXPECT_FALSE(z.lanes_along_y);
  EXPECT_EQ(z.n_a, 7);
  EXPECT_FALSE(z.has_y);
  EXPECT_TRUE(z.has_z);
  EXPECT_EQ(z.band_length, 2);  // ceil(7 / 4)
  EXPECT_EQ(z.groups, 1);
  const Plan row = plan_bands(grid(5, 1, 1), 15, false);
  EXPECT_EQ(row.n_a, 1);
  EXPECT_FALSE(row.has_y || row.has_z);
  EXPECT_EQ(row.band_length, 2);
  EXPECT_EQ(row.groups, 1);
}

// 2 x 5 x 3 along y: groups of rows 0..3 and 4..7, 3 slots, row vector
// slot * 2 + group; row (a, b) in slot (a + b) mod 3.
TEST(Locate, ConsecutiveRowsAlongY) {
  const Plan p = plan_consecutive_rows(grid(2, 5, 3), true, 1, false);
  const auto at = [&](int iy, int iz) {
    const RowPlace r = locate(p, iy, iz);
    return std::pair<std::size_t, int>(r.row_vector, r.lane);
  };
  EXPECT_EQ(at(4, 2), (std::pair<std::size_t, int>(1, 0)));  // group 1, slot 0
  EXPECT_EQ(at(1, 2), (std::pair<std::size_t, int>(0, 1)));  // group 0, slot 0
  EXPECT_EQ(at(3, 0), (std::pair<std::size_t, int>(0, 3)));  // group 0, slot 0
  EXPECT_EQ(at(2, 2), (std::pair<std::size_t, int>(2, 2)));  // group 0, slot 1
  EXPECT_EQ(at(0, 0), (std::pair<std::size_t, int>(0, 0)));
}

// The same grid along z: one group, 5 slots; row (iy, iz) is (a, b) = (iz, iy).
TEST(Locate, ConsecutiveRowsAlongZ) {
  const Plan p = plan_consecutive_rows(grid(2, 5, 3), false, 1, false);
  const RowPlace r = locate(p, 4, 2);  // a 2, b 4: slot 6 mod 5
  EXPECT_EQ(r.row_vector, 1u);
  EXPECT_EQ(r.lane, 2);
}

// 5 x 100 x 1, bands of 9 rows, 3 groups of 4 bands (36 rows each).
TEST(Locate, Bands) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  const RowPlace r40 = locate(p, 40, 0);  // group 1, band 4 (lane 0), position 4
  EXPECT_EQ(r40.row_vector, 4u * 3 + 1);
  EXPECT_EQ(r40.lane, 0);
  const RowPlace r35 = locate(p, 35, 0);  // group 0, band 3 (lane 3), position 8
  EXPECT_EQ(r35.row_vector, 8u * 3 + 0);
  EXPECT_EQ(r35.lane, 3);
}

// Every row of a grid has a place of its own among the row vectors the plan
// uses, in the slot of its phase: a + b (consecutive rows) or a (bands),
// mod the period.
TEST(Locate, EveryRowOncePhaseBySlot) {
  for (const OrientedGrid& g : {grid(3, 7, 5), grid(3, 5, 7), grid(3, 13, 1), grid(3, 1, 6)}) {
    const Plan p = choose_plan(g, 15, false);
    std::set<std::pair<std::size_t, int>> seen;
    for (int iz = 0; iz < g.nz; ++iz) {
      for (int iy = 0; iy < g.ny; ++iy) {
        const RowPlace r = locate(p, iy, iz);
        EXPECT_LT(r.row_vector, p.row_vectors());
        EXPECT_TRUE(seen.insert({r.row_vector, r.lane}).second) << iy << " " << iz;
        const int a = p.lanes_along_y ? iy : iz;
        const int b = p.lanes_along_y ? iz : iy;
        const int phase = p.bands() ? a : a + b;
        EXPECT_EQ(static_cast<int>(r.row_vector) / p.groups, phase % p.period);
      }
    }
  }
}

TEST(GroupRows, FirstRowOfEachLane) {
  const Plan rows = plan_consecutive_rows(grid(2, 5, 3), true, 1, false);
  const GroupRows g1 = group_rows(rows, 1);
  EXPECT_EQ(std::vector<int>(g1.a0, g1.a0 + lanes), (std::vector<int>{4, 5, 6, 7}));
  EXPECT_EQ(std::vector<int>(g1.origin, g1.origin + lanes), (std::vector<int>{4, 5, 6, 7}));
  const Plan bands = plan_bands(grid(5, 100, 1), 15, false);
  const GroupRows b1 = group_rows(bands, 1);
  EXPECT_EQ(std::vector<int>(b1.a0, b1.a0 + lanes), (std::vector<int>{36, 45, 54, 63}));
  EXPECT_EQ(std::vector<int>(b1.origin, b1.origin + lanes), (std::vector<int>{36, 45, 54, 63}));
}

// 2 x 5 x 3 along y, period 3: group 0's rows 0..3 end a sweep at phases 2..5;
// group 1 has one live lane (row 4: phases 4..6) and three padding lanes.
TEST(PhaseExtent, LiveLanesOnly) {
  const Plan p = plan_consecutive_rows(grid(2, 5, 3), true, 1, false);
  const PhaseExtent g0 = phase_extent(p, 0, 1);
  EXPECT_EQ(g0.first, 0);
  EXPECT_EQ(g0.last, 5);
  const PhaseExtent g1 = phase_extent(p, 1, 2);
  EXPECT_EQ(g1.first, 4);
  EXPECT_EQ(g1.last, 6);
  const PhaseExtent both = phase_extent(p, 0, 2);
  EXPECT_EQ(both.first, 0);
  EXPECT_EQ(both.last, 6);
  const PhaseExtent none = phase_extent(p, 1, 1);
  EXPECT_LT(none.last, 0);
  EXPECT_EQ(none.first, step_never);
}

// Bands of 9: group 2's bands start at rows 72, 81, 90, 99; the last (one
// live row, 99) ends at phase 99 + 8.
TEST(PhaseExtent, Bands) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  const PhaseExtent e = phase_extent(p, 2, 3);
  EXPECT_EQ(e.first, 72);
  EXPECT_EQ(e.last, 107);
}

TEST(DivideEvenly, AsEvenAsPossible) {
  std::vector<std::int32_t> first(5, -1);
  divide_evenly(10, 3, first.data());
  EXPECT_EQ(std::vector<std::int32_t>(first.begin(), first.begin() + 4),
            (std::vector<std::int32_t>{0, 3, 6, 10}));
  divide_evenly(4, 4, first.data());
  EXPECT_EQ(first, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  divide_evenly(5, 1, first.data());
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[1], 5);
}

TEST(PlanCountsFit, UpToASixteenthOfTheIntRange) {
  EXPECT_TRUE(plan_counts_fit(grid(1, 1, 1)));
  EXPECT_FALSE(plan_counts_fit(grid(0, 1, 1)));
  EXPECT_FALSE(plan_counts_fit(grid(1, 1, -1)));
  EXPECT_TRUE(plan_counts_fit(grid(134217727, 1, 1)));  // 2^31 - 1 over 16
  EXPECT_FALSE(plan_counts_fit(grid(1, 134217728, 1)));
}

}  // namespace
}  // namespace varek::flow::lsor_fast_detail
