// The layout of a fast solve, worked out by hand for small grids: the plan
// of each layout, the choice of the lane axis, where rows sit, the phases a
// group is busy in, and the even division into stretches.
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

// 10 x 8 x 3 along y: 8 rows along a, one group of 8, 3 slots; 240 blocks
// are one thread's worth.
TEST(PlanConsecutiveRows, AlongY) {
  const Plan p = plan_consecutive_rows(grid(10, 8, 3), true, 15, false);
  EXPECT_EQ(p.layout, Layout::consecutive_rows);
  EXPECT_TRUE(p.lanes_along_y);
  EXPECT_EQ(p.n_a, 8);
  EXPECT_EQ(p.n_b, 3);
  EXPECT_EQ(p.period, 3);
  EXPECT_EQ(p.groups, 1);
  EXPECT_EQ(p.stretches, 1);
  EXPECT_EQ(p.threads, 1);
  EXPECT_TRUE(p.has_y && p.has_z);
  EXPECT_EQ(p.rebalance_interval, 1000);  // 8 * period is less
  EXPECT_EQ(p.row_vectors(), 3u);
  EXPECT_EQ(p.used_cells(), 3u * 10 * 8);
  // 9 rows along a: a second group, of one row and seven padding lanes.
  const Plan nine = plan_consecutive_rows(grid(10, 9, 3), true, 15, false);
  EXPECT_EQ(nine.groups, 2);
  EXPECT_EQ(nine.row_vectors(), 6u);
  EXPECT_EQ(nine.used_cells(), 6u * 10 * 8);
}

// 10 x 8 x 3 along z: 3 rows along a (one group, five padding lanes), 8 slots.
TEST(PlanConsecutiveRows, AlongZ) {
  const Plan p = plan_consecutive_rows(grid(10, 8, 3), false, 15, false);
  EXPECT_FALSE(p.lanes_along_y);
  EXPECT_EQ(p.n_a, 3);
  EXPECT_EQ(p.period, 8);
  EXPECT_EQ(p.groups, 1);
}

// One stretch per thread, no more stretches than groups: 400 rows along a
// are 50 groups; 15 threads get a stretch each. 15 rows are two groups, so
// two of the 15 threads asked for.
TEST(PlanConsecutiveRows, OneStretchPerThread) {
  const Plan p = plan_consecutive_rows(grid(400, 400, 20), true, 15, false);
  EXPECT_EQ(p.groups, 50);
  EXPECT_EQ(p.stretches, 15);
  EXPECT_EQ(p.threads, 15);
  EXPECT_EQ(p.rebalance_interval, 1000);
  const Plan few = plan_consecutive_rows(grid(400, 15, 20), true, 15, true);
  EXPECT_EQ(few.groups, 2);
  EXPECT_EQ(few.stretches, 2);
  EXPECT_EQ(few.threads, 2);
  const Plan one = plan_consecutive_rows(grid(400, 7, 20), true, 15, true);
  EXPECT_EQ(one.groups, 1);
  EXPECT_EQ(one.stretches, 1);
  EXPECT_EQ(one.threads, 1);
  EXPECT_EQ(plan_consecutive_rows(grid(10, 8, 200), true, 1, false).rebalance_interval,
            1600);  // 8 * 200 steps a sweep
}

// The costs of 10 x 8 x 3 by hand (one group either way):
//   along y: spread 1 + 11/3, a step 1 * (10 + 8) + 40, 3 steps a sweep:
//            3 * 58 * (300 + 1.5 * 14/3 + 4) = 54114
//   along z: spread 1 + 11/8, a step 1 * 18 + 40, 8 steps a sweep:
//            8 * 58 * (300 + 1.5 * 2.375 + 4) = 142709
// and of 10 x 20 x 3 along y, three groups: spread 1 + 23/3, a step
// 3 * 18 + 40: 3 * 94 * (300 + 1.5 * 26/3 + 4) = 89394.
TEST(LayoutCost, ByHand) {
  EXPECT_NEAR(layout_cost(plan_consecutive_rows(grid(10, 8, 3), true, 1, false)), 54114.0, 1e-6);
  EXPECT_NEAR(layout_cost(plan_consecutive_rows(grid(10, 20, 3), true, 1, false)), 89394.0,
              1e-6);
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
// ceil(100 / 24) = 5 rows a band, ceil(100 / 40) = 3 groups, one stretch.
TEST(PlanBands, OneThread) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  EXPECT_TRUE(p.bands());
  EXPECT_TRUE(p.lanes_along_y);
  EXPECT_EQ(p.n_a, 100);
  EXPECT_EQ(p.n_b, 1);
  EXPECT_TRUE(p.has_y);
  EXPECT_FALSE(p.has_z);
  EXPECT_EQ(p.band_length, 5);
  EXPECT_EQ(p.period, 5);
  EXPECT_EQ(p.groups, 3);
  EXPECT_EQ(p.stretches, 1);
  EXPECT_EQ(p.threads, 1);
}

// Four threads asked for: 12 sets wanted, but bands of two rows at least
// allow 100 / 16 = 6; ceil(100 / 48) = 3 rows a band, ceil(100 / 24) = 5
// groups, each a stretch.
TEST(PlanBands, FourThreads) {
  const Plan p = plan_bands(grid(5, 100, 1), 4, true);
  EXPECT_EQ(p.band_length, 3);
  EXPECT_EQ(p.groups, 5);
  EXPECT_EQ(p.stretches, 5);
  EXPECT_EQ(p.threads, 4);
}

// Along z when y has one block; bands of at least two rows even for one row.
TEST(PlanBands, ThinShapes) {
  const Plan z = plan_bands(grid(5, 1, 7), 15, false);
  EXPECT_FALSE(z.lanes_along_y);
  EXPECT_EQ(z.n_a, 7);
  EXPECT_FALSE(z.has_y);
  EXPECT_TRUE(z.has_z);
  EXPECT_EQ(z.band_length, 2);  // ceil(7 / 8) is 1: two rows at least
  EXPECT_EQ(z.groups, 1);
  // 17 rows: one set, ceil(17 / 8) = 3 rows a band, 8 bands hold 24 rows.
  const Plan z17 = plan_bands(grid(5, 1, 17), 15, false);
  EXPECT_EQ(z17.band_length, 3);
  EXPECT_EQ(z17.groups, 1);
  const Plan row = plan_bands(grid(5, 1, 1), 15, false);
  EXPECT_EQ(row.n_a, 1);
  EXPECT_FALSE(row.has_y || row.has_z);
  EXPECT_EQ(row.band_length, 2);
  EXPECT_EQ(row.groups, 1);
}

// 2 x 10 x 3 along y: groups of rows 0..7 and 8..15, 3 slots, row vector
// slot * 2 + group; row (a, b) in slot (a + b) mod 3.
TEST(Locate, ConsecutiveRowsAlongY) {
  const Plan p = plan_consecutive_rows(grid(2, 10, 3), true, 1, false);
  const auto at = [&](int iy, int iz) {
    const RowPlace r = locate(p, iy, iz);
    return std::pair<std::size_t, int>(r.row_vector, r.lane);
  };
  EXPECT_EQ(at(8, 1), (std::pair<std::size_t, int>(1, 0)));  // group 1, slot 0
  EXPECT_EQ(at(9, 1), (std::pair<std::size_t, int>(3, 1)));  // group 1, slot 1
  EXPECT_EQ(at(1, 2), (std::pair<std::size_t, int>(0, 1)));  // group 0, slot 0
  EXPECT_EQ(at(7, 0), (std::pair<std::size_t, int>(2, 7)));  // group 0, slot 1
  EXPECT_EQ(at(2, 2), (std::pair<std::size_t, int>(2, 2)));  // group 0, slot 1
  EXPECT_EQ(at(6, 2), (std::pair<std::size_t, int>(4, 6)));  // group 0, slot 2
  EXPECT_EQ(at(0, 0), (std::pair<std::size_t, int>(0, 0)));
}

// The same grid along z: one group, 5 slots; row (iy, iz) is (a, b) = (iz, iy).
TEST(Locate, ConsecutiveRowsAlongZ) {
  const Plan p = plan_consecutive_rows(grid(2, 5, 3), false, 1, false);
  const RowPlace r = locate(p, 4, 2);  // a 2, b 4: slot 6 mod 5
  EXPECT_EQ(r.row_vector, 1u);
  EXPECT_EQ(r.lane, 2);
}

// 5 x 100 x 1, bands of 5 rows, 3 groups of 8 bands (40 rows each).
TEST(Locate, Bands) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  const RowPlace r47 = locate(p, 47, 0);  // group 1, band 9 (lane 1), position 2
  EXPECT_EQ(r47.row_vector, 2u * 3 + 1);
  EXPECT_EQ(r47.lane, 1);
  const RowPlace r39 = locate(p, 39, 0);  // group 0, band 7 (lane 7), position 4
  EXPECT_EQ(r39.row_vector, 4u * 3 + 0);
  EXPECT_EQ(r39.lane, 7);
  const RowPlace r80 = locate(p, 80, 0);  // group 2, band 16 (lane 0), position 0
  EXPECT_EQ(r80.row_vector, 0u * 3 + 2);
  EXPECT_EQ(r80.lane, 0);
}

// Every row of a grid has a place of its own among the row vectors the plan
// uses, in the slot of its phase: a + b (consecutive rows) or a (bands),
// mod the period.
TEST(Locate, EveryRowOncePhaseBySlot) {
  for (const OrientedGrid& g : {grid(3, 7, 5), grid(3, 5, 7), grid(3, 13, 1), grid(3, 1, 6),
                                grid(3, 17, 2), grid(3, 2, 16), grid(3, 1, 41)}) {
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
  const Plan rows = plan_consecutive_rows(grid(2, 10, 3), true, 1, false);
  const GroupRows g1 = group_rows(rows, 1);
  const std::vector<int> eight_on{8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(std::vector<int>(g1.a0, g1.a0 + lanes), eight_on);
  EXPECT_EQ(std::vector<int>(g1.origin, g1.origin + lanes), eight_on);
  const Plan bands = plan_bands(grid(5, 100, 1), 15, false);
  const GroupRows b1 = group_rows(bands, 1);
  const std::vector<int> band_starts{40, 45, 50, 55, 60, 65, 70, 75};
  EXPECT_EQ(std::vector<int>(b1.a0, b1.a0 + lanes), band_starts);
  EXPECT_EQ(std::vector<int>(b1.origin, b1.origin + lanes), band_starts);
}

// 2 x 10 x 3 along y, period 3: group 0's rows 0..7 end a sweep at phases
// 2..9; group 1 has two live lanes (rows 8 and 9: phases 8..11) and six
// padding lanes.
TEST(PhaseExtent, LiveLanesOnly) {
  const Plan p = plan_consecutive_rows(grid(2, 10, 3), true, 1, false);
  const PhaseExtent g0 = phase_extent(p, 0, 1);
  EXPECT_EQ(g0.first, 0);
  EXPECT_EQ(g0.last, 9);
  const PhaseExtent g1 = phase_extent(p, 1, 2);
  EXPECT_EQ(g1.first, 8);
  EXPECT_EQ(g1.last, 11);
  const PhaseExtent both = phase_extent(p, 0, 2);
  EXPECT_EQ(both.first, 0);
  EXPECT_EQ(both.last, 11);
  const PhaseExtent none = phase_extent(p, 1, 1);
  EXPECT_LT(none.last, 0);
  EXPECT_EQ(none.first, step_never);
}

// Bands of 5: group 2's bands start at rows 80, 85, .., 115; the last live
// one (rows 95..99) ends at phase 95 + 4, the four after it are padding.
TEST(PhaseExtent, Bands) {
  const Plan p = plan_bands(grid(5, 100, 1), 15, false);
  const PhaseExtent e = phase_extent(p, 2, 3);
  EXPECT_EQ(e.first, 80);
  EXPECT_EQ(e.last, 99);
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
