// Block flow rates: the face flux and the per-block totals.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "block_flow.h"
#include "grid.h"

namespace varek::blockflow {
namespace {

// The 8 significant digits a value shows in the exponent layout, from printf.
std::string digits8(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7E", static_cast<double>(v));
  return buf;
}

core::Field field(std::size_t nx, std::size_t ny, std::size_t nz, std::vector<float> v) {
  core::Field f;
  f.nx = nx;
  f.ny = ny;
  f.nz = nz;
  f.values = std::move(v);
  return f;
}

TEST(FaceFlux, WorkedExampleOfTwoUnitBlocks) {
  // series 0.5; scaled 5.0E-06 as a float, 0x1.4f8b58p-18 (4.99999987E-06);
  // 9.81f is 9.81000042; q = 100 * scaled / 9.81f = 5.09683961E-05, which
  // rounds to 0x1.ab8dccp-15 (tests/oracle/exact_values.py works it out in
  // exact rational arithmetic). The analytic 100 * 0.5e-5 / 9.81 is
  // 5.09683996E-05.
  const float q = face_flux(100.0f, 0.0f, 1.0f, 1.0f, 1);
  EXPECT_EQ(q, 0x1.ab8dccp-15f);
  EXPECT_EQ(digits8(q), "5.0968396E-05");
  EXPECT_NEAR(q, 100.0 * 0.5e-5 / 9.81, 1e-11);  // within 1e-7 of it
  // The same face seen from the other block: same magnitude, opposite sign.
  EXPECT_EQ(face_flux(0.0f, 100.0f, 1.0f, 1.0f, 1), -q);
}

TEST(FaceFlux, EdgeCases) {
  // Equal pressures exchange nothing.
  EXPECT_EQ(face_flux(42.0f, 42.0f, 3.0f, 1e-3f, 1), 0.0f);
  // A zero permeability: infinite reciprocal, series 0, no flux.
  EXPECT_EQ(face_flux(100.0f, 0.0f, 0.0f, 1.0f, 1), 0.0f);
  // A block size of 0 carries nothing.
  EXPECT_EQ(face_flux(100.0f, 0.0f, 1.0f, 1.0f, 0), 0.0f);
  // Swapping which block holds which permeability changes nothing.
  EXPECT_EQ(face_flux(70.0f, 20.0f, 0.3f, 7.0f, 2), face_flux(70.0f, 20.0f, 7.0f, 0.3f, 2));
  // Opposite permeabilities of equal size: s = 0, an infinite flux, or NaN
  // when the pressures are equal.
  EXPECT_TRUE(std::isinf(face_flux(100.0f, 0.0f, 2.0f, -2.0f, 1)));
  EXPECT_TRUE(std::isnan(face_flux(5.0f, 5.0f, 2.0f, -2.0f, 1)));
  // xsize scales the factor before the division by 9.81f: 50 * 3 * scaled /
  // 9.81f = 7.64525942E-05, as a float 0x1.40aa5ap-14 (exact_values.py);
  // the analytic 50 * 3 * 0.5e-5 / 9.81 is 7.64525994E-05.
  EXPECT_EQ(face_flux(50.0f, 0.0f, 1.0f, 1.0f, 3), 0x1.40aa5ap-14f);
}

TEST(BlockFlows, RowOfThree) {
  const core::Field p = field(3, 1, 1, {100.0f, 50.0f, 0.0f});
  const core::Field k = field(3, 1, 1, {1.0f, 1.0f, 1.0f});
  core::Field out = field(3, 1, 1, {-1.0f, -1.0f, -1.0f});
  compute_block_flows(p, k, 1, out);
  EXPECT_EQ(digits8(out.values[0]), "2.5484198E-05");
  EXPECT_EQ(digits8(out.values[1]), "5.0968396E-05");
  EXPECT_EQ(digits8(out.values[2]), "2.5484198E-05");
  // The middle block's two faces each carry the end blocks' flux.
  EXPECT_EQ(out.values[1], static_cast<float>(static_cast<double>(out.values[0]) + out.values[2]));
}

TEST(BlockFlows, OneBlockAndZeroPermeability) {
  core::Field one = field(1, 1, 1, {7.0f});
  compute_block_flows(field(1, 1, 1, {100.0f}), field(1, 1, 1, {5.0f}), 1, one);
  EXPECT_EQ(one.values[0], 0.0f);

  // A 1 x 3 x 1 column: no x faces; the middle block has permeability 0.
  const core::Field p = field(1, 3, 1, {100.0f, 50.0f, 0.0f});
  const core::Field k = field(1, 3, 1, {1.0f, 0.0f, 1.0f});
  core::Field out = field(1, 3, 1, {-1.0f, -1.0f, -1.0f});
  compute_block_flows(p, k, 1, out);
  EXPECT_EQ(out.values[0], 0.0f);
  EXPECT_EQ(out.values[1], 0.0f);
  EXPECT_EQ(out.values[2], 0.0f);
}

TEST(BlockFlows, FaceOrderFixesTheRounding) {
  // The centre block of a 3 x 3 x 3 cube, pressure 50 and permeability 1,
  // xsize 2, with six neighbours whose face magnitudes, summed with a 32-bit
  // rounding after each face, give 0x1.324044p-13 only in the order x+, x-,
  // y+, y-, z+, z- (or with its first two swapped, which no values can tell
  // apart: the first sum is of two faces alone, and a sum is the same either
  // way round). Every other of the 720 orders gives 0x1.324046p-13 (458
  // orders: minus before plus on each axis, z before x, y before x, ...) or
  // 0x1.324048p-13 (260, among them z-, z+, y-, y+, x-, x+). The pressures are
  // multiples of 1/64 and the permeabilities exact. The values come from a
  // random search over such values (tests/oracle/face_order_values.py), and
  // every face flux and total below was worked out there, apart from the
  // program: double arithmetic, rounded to 32 bits where the block-flow rules
  // round (and again in exact rational arithmetic by exact_values.py).
  struct Neighbour {
    const char* face;
    int block;  // index in the cube, x fastest
    float p, k;
    float q;  // flux from the centre to this neighbour
  };
  const Neighbour faces[6] = {
      {"x+", 14, 88.71875f, 4.0f, -0x1.08dea2p-14f},   // -6.3149848E-05
      {"x-", 12, 37.953125f, 1.0f, 0x1.9c0e18p-17f},   //  1.2280198E-05
      {"y+", 16, 25.8125f, 3.0f, 0x1.363e6ap-15f},     //  3.6983944E-05
      {"y-", 10, 49.375f, 0.25f, 0x1.11a26ep-22f},     //  2.5484198E-07
      {"z+", 22, 69.28125f, 0.5f, -0x1.b7aafep-17f},   // -1.3103126E-05
      {"z-", 4, 73.1875f, 0.75f, -0x1.53e7c4p-16f},    // -2.0259937E-05
  };
  const float right_total = 0x1.324044p-13f;  // 1.4603187E-04

  auto sum_in_order = [&](std::span<const int> order) {
    float total = 0.0f;
    for (int f : order) {
      total = static_cast<float>(static_cast<double>(total) +
                                 std::fabs(static_cast<double>(faces[f].q)));
    }
    return total;
  };
  // The fixture does what it is for: the right order gives right_total, and
  // every order that differs from it beyond its first two faces gives another.
  int order[6] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(sum_in_order(order), right_total);
  int orders = 0, same = 0;
  do {
    ++orders;
    if (sum_in_order(order) == right_total) {
      ++same;
      EXPECT_TRUE(order[2] == 2 && order[3] == 3 && order[4] == 4 && order[5] == 5)
          << faces[order[0]].face << " " << faces[order[1]].face << " "
          << faces[order[2]].face << " " << faces[order[3]].face << " "
          << faces[order[4]].face << " " << faces[order[5]].face;
    }
  } while (std::next_permutation(std::begin(order), std::end(order)));
  EXPECT_EQ(orders, 720);
  EXPECT_EQ(same, 2);

  // Every other block gets distinct values, so that a wrong neighbour shows.
  std::vector<float> pv(27), kv(27);
  for (int i = 0; i < 27; ++i) {
    pv[i] = 100.0f - 3.7f * static_cast<float>(i * i % 29);
    kv[i] = 0.01f + 0.37f * static_cast<float>((i * 7) % 11);
  }
  const int centre = 13;
  pv[centre] = 50.0f;
  kv[centre] = 1.0f;
  for (const Neighbour& n : faces) {
    pv[n.block] = n.p;
    kv[n.block] = n.k;
    EXPECT_EQ(face_flux(50.0f, n.p, 1.0f, n.k, 2), n.q) << n.face;
  }
  // The corner block 0, also pressure 50 and permeability 1, has only its
  // x+, y+ and z+ faces, here with the centre's x+, y+ and z+ neighbours'
  // values: the same three fluxes, summed in that order.
  pv[0] = 50.0f;
  kv[0] = 1.0f;
  const int corner_order[3] = {0, 2, 4};        // the faces x+, y+, z+
  const int corner_neighbours[3] = {1, 3, 9};   // the blocks across them
  for (int i = 0; i < 3; ++i) {
    pv[corner_neighbours[i]] = faces[corner_order[i]].p;
    kv[corner_neighbours[i]] = faces[corner_order[i]].k;
  }
  const float corner_total = 0x1.daf338p-14f;  // 1.1323692E-04
  ASSERT_EQ(sum_in_order(corner_order), corner_total);

  const core::Field p = field(3, 3, 3, pv), k = field(3, 3, 3, kv);
  core::Field out = field(3, 3, 3, std::vector<float>(27, 0.0f));
  compute_block_flows(p, k, 2, out);
  EXPECT_EQ(out.values[centre], right_total) << digits8(out.values[centre]);
  EXPECT_EQ(block_total_flow(2, 2, 2, p, k, 2), right_total);
  EXPECT_EQ(out.values[0], corner_total) << digits8(out.values[0]);
}

}  // namespace
}  // namespace varek::blockflow
