// The pace of a stretch and the division of the groups by it, worked out
// by hand: the division is the one whose slowest stretch's step is shortest.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "lsor_fast_pace.h"

namespace varek::flow::lsor_fast_detail {
namespace {

std::vector<int> divided(const std::vector<double>& pace, int groups) {
  std::vector<int> count(pace.size(), -1);
  divide_by_pace(pace, groups, count);
  return count;
}

TEST(MeasuredPace, NanosecondsPerGroupAndStep) {
  // 3000 ns over 10 steps of 3 groups.
  ASSERT_TRUE(measured_pace(3000, 10, 3).has_value());
  EXPECT_DOUBLE_EQ(*measured_pace(3000, 10, 3), 100.0);
}

TEST(MeasuredPace, NothingWithoutTimes) {
  EXPECT_FALSE(measured_pace(3000, 0, 3).has_value());  // no step
  EXPECT_FALSE(measured_pace(3000, 10, 0).has_value());  // no group
  EXPECT_FALSE(measured_pace(0, 10, 3).has_value());     // a clock that did not move
  EXPECT_FALSE(measured_pace(-5, 10, 3).has_value());
}

TEST(SmoothedPace, MeanWithThePrevious) {
  EXPECT_DOUBLE_EQ(smoothed_pace(0.0, 100.0), 100.0);  // the first measure
  EXPECT_DOUBLE_EQ(smoothed_pace(200.0, 100.0), 150.0);
}

// Equal paces: equal shares.
TEST(DivideByPace, EqualPaces) {
  EXPECT_EQ(divided({1.0, 1.0}, 10), (std::vector<int>{5, 5}));
}

// A stretch three times slower: in T = 6 the fast one does 6 groups, the
// slow one 2; in any T < 6 they do fewer than 8.
TEST(DivideByPace, AThreeTimesSlowerStretch) {
  EXPECT_EQ(divided({1.0, 3.0}, 8), (std::vector<int>{6, 2}));
}

// Three equal stretches and 10 groups: T = 4 gives 4 each, 2 over; they go
// back from the stretch whose share takes longest, the first of equals each
// time.
TEST(DivideByPace, WhatIsOverGoesBack) {
  EXPECT_EQ(divided({1.0, 1.0, 1.0}, 10), (std::vector<int>{3, 3, 4}));
}

// A stretch far slower than the others still gets a group.
TEST(DivideByPace, AtLeastOneGroupEach) {
  EXPECT_EQ(divided({1.0, 1000.0}, 5), (std::vector<int>{4, 1}));
  EXPECT_EQ(divided({1000.0, 1.0, 1000.0}, 3), (std::vector<int>{1, 1, 1}));
}

TEST(DivideByPace, OneStretchTakesAll) {
  EXPECT_EQ(divided({7.5}, 9), (std::vector<int>{9}));
}

TEST(DivideByPace, SharesAddUpToTheGroups) {
  const std::vector<double> pace = {1.3, 0.7, 2.9, 1.0, 5.5, 0.9};
  for (int groups = 6; groups <= 60; ++groups) {
    int total = 0;
    for (int n : divided(pace, groups)) {
      EXPECT_GE(n, 1);
      total += n;
    }
    EXPECT_EQ(total, groups);
  }
}

}  // namespace
}  // namespace varek::flow::lsor_fast_detail
