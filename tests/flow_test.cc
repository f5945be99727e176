// The pressure system and the straightforward line solver.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "flow_simulation.h"
#include "lsor.h"
#include "pressure_assembly.h"
#include "text_unit.h"

namespace textio = varek::textio;

namespace varek::flow {
namespace {

struct Solved {
  PressureSystem system;
  LsorOutcome outcome;
};

// Assembles and solves a grid of uniform sizes with permeabilities k.
Solved solve(OrientedGrid g, const std::vector<float>& k, LsorControls controls = {}) {
  Solved s;
  const std::size_t cells = static_cast<std::size_t>(g.nx) * g.ny * g.nz;
  s.system.reserve_cells(cells);
  assemble_pressure_system(g, k.data(), k.data(), k.data(), SolverSettings{}, s.system);
  LineWorkspace ws;
  ws.reserve_row(static_cast<std::size_t>(g.nx));
  s.outcome = lsor_reference(s.system, g, controls, ws);
  return s;
}

TEST(PressureAssembly, TwoBlocksInARow) {
  // Sizes 1 and k = 1: xfactor 2, link -1, diag 3 on both blocks, rhs 200 and 0.
  PressureSystem sys;
  sys.reserve_cells(2);
  const std::vector<float> k{1.0f, 1.0f};
  assemble_pressure_system({2, 1, 1, 1.0f, 1.0f, 1.0f}, k.data(), k.data(), k.data(),
                           SolverSettings{}, sys);
  EXPECT_EQ(sys.xplus[0], -1.0f);
  EXPECT_EQ(sys.xminus[1], -1.0f);
  EXPECT_EQ(sys.xminus[0], 0.0f);
  EXPECT_EQ(sys.xplus[1], 0.0f);
  EXPECT_EQ(sys.diag[0], 3.0f);
  EXPECT_EQ(sys.diag[1], 3.0f);
  EXPECT_EQ(sys.rhs[0], 200.0f);
  EXPECT_EQ(sys.rhs[1], 0.0f);
  EXPECT_EQ(sys.p[0], 50.0f);
  EXPECT_EQ(sys.p[1], 50.0f);
  for (auto* v : {&sys.yplus, &sys.yminus, &sys.zplus, &sys.zminus}) {
    EXPECT_EQ((*v)[0], 0.0f);
    EXPECT_EQ((*v)[1], 0.0f);
  }
}

TEST(PressureAssembly, LinksAreHalfTheHarmonicMeanTimesTheFactor) {
  // 2 x 2 x 2 blocks of sizes dx 2, dy 3, dz 5: xfactor = 3/2*10 = 15,
  // yfactor = 2/3*10 = 6.6666665f, zfactor = 3/5*4 = 2.4000001f. A link is
  // -factor * ka * kb / (ka + kb), rounded to 32 bits once; worked out by hand
  // and checked in exact rational arithmetic (tests/oracle/exact_values.py).
  const OrientedGrid g{2, 2, 2, 2.0f, 3.0f, 5.0f};
  const std::vector<float> k{1.0f, 3.0f, 0.5f, 2.0f, 4.0f, 0.25f, 8.0f, 1.0f};
  PressureSystem sys;
  sys.reserve_cells(8);
  assemble_pressure_system(g, k.data(), k.data(), k.data(), SolverSettings{}, sys);
  EXPECT_EQ(sys.xplus[0], -11.25f);   // 15 * 1*3/4
  EXPECT_EQ(sys.xminus[1], -11.25f);
  // 6.6666665f * 3*2/5 = 7.99999981, whose nearest float is 8.
  EXPECT_EQ(sys.yplus[1], -8.0f);
  EXPECT_EQ(sys.yminus[3], -8.0f);
  // 6.6666665f * 1*0.5/1.5 = 2.22222217: -0x1.1c71c6p+1 (-2.2222221).
  EXPECT_EQ(sys.yplus[0], -0x1.1c71c6p+1f);
  // 2.4000001f * 0.5*8/8.5 = 1.12941181: -0x1.212122p+0 (-1.1294118).
  EXPECT_EQ(sys.zplus[2], -0x1.212122p+0f);
  EXPECT_EQ(sys.zminus[6], -0x1.212122p+0f);
  // 2.4000001f * 1*4/5 = 1.92000008: -0x1.eb852p+0 (-1.9200001).
  EXPECT_EQ(sys.zplus[0], -0x1.eb852p+0f);
  // 2.4000001f * 3*0.25/3.25 = 0.553846176: -0x1.1b91bap-1 (-0.55384618).
  EXPECT_EQ(sys.zplus[1], -0x1.1b91bap-1f);
  // First block of a row: its face term 15 * 1, then every link subtracted:
  // 15 + 1.9200001 + 2.2222221 + 11.25 = 30.3922222, as a float
  // 0x1.e6468ap+4 (30.392221).
  EXPECT_EQ(sys.diag[0], 0x1.e6468ap+4f);
  EXPECT_EQ(sys.rhs[0], 1500.0f);
  // Last block of a row: the links, 0.55384618 + 8 + 11.25 = 19.8038462
  // (0x1.3cdc8ep+4), then the outlet face term 15 * 3 = 45 added: 64.8038462,
  // as a float 0x1.033724p+6 (64.803848).
  EXPECT_EQ(sys.diag[1], 0x1.033724p+6f);
  EXPECT_EQ(sys.rhs[1], 0.0f);
}

TEST(SolveTridiagonal, SmallSystems) {
  LineWorkspace ws;
  ws.reserve_row(4);
  float x[4];
  // n = 1: rhs / diag.
  const float d1 = 4.0f, r1 = 2.0f;
  solve_tridiagonal(1, &d1, &d1, &d1, &r1, x, ws);
  EXPECT_EQ(x[0], 0.5f);
  // [2 -1 0; -1 2 -1; 0 -1 2] x = [1 0 1] has x = 1 1 1.
  const float sub[3] = {0.0f, -1.0f, -1.0f}, diag[3] = {2.0f, 2.0f, 2.0f},
              sup[3] = {-1.0f, -1.0f, 0.0f}, rhs[3] = {1.0f, 0.0f, 1.0f};
  solve_tridiagonal(3, sub, diag, sup, rhs, x, ws);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], 1.0f, 1e-6f);
}

TEST(Lsor, TwoBlocksConvergeTo75And25) {
  const Solved s = solve({2, 1, 1, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f});
  EXPECT_TRUE(s.outcome.converged);
  EXPECT_LE(s.outcome.dmax, 0.006f);
  // A single row is solved exactly each sweep, so the error shrinks by 0.8
  // a sweep and is at most dmax * 0.8 / (1 - 0.8) when it stops.
  EXPECT_NEAR(s.system.p[0], 75.0f, 0.025f);
  EXPECT_NEAR(s.system.p[1], 25.0f, 0.025f);
}

TEST(Lsor, OneRowShrinksTheChangeByPointEight) {
  std::vector<float> dmax;
  LsorControls c;
  c.on_sweep = [&](std::int32_t sweep, float d) {
    EXPECT_EQ(static_cast<std::size_t>(sweep), dmax.size() + 1);
    dmax.push_back(d);
  };
  const std::vector<float> k{1.0f, 2.0f, 0.5f, 3.0f, 1.0f};
  const Solved s = solve({5, 1, 1, 1.0f, 1.0f, 1.0f}, k, c);
  ASSERT_GE(dmax.size(), 10u);
  EXPECT_EQ(static_cast<std::size_t>(s.outcome.sweeps), dmax.size());
  for (std::size_t i = 2; i < 10; ++i) EXPECT_NEAR(dmax[i] / dmax[i - 1], 0.8, 1e-3);
}

TEST(Lsor, UniformModelGivesTheLinearProfile) {
  // p(ix) = 100 - 100 (ix - 0.5) / nx on every row, for any ny and nz.
  const int nx = 10, ny = 4, nz = 3;
  const OrientedGrid g{nx, ny, nz, 2.0f, 1.0f, 3.0f};
  const Solved s = solve(g, std::vector<float>(nx * ny * nz, 0.7f));
  EXPECT_TRUE(s.outcome.converged);
  for (int iz = 0; iz < nz; ++iz) {
    for (int iy = 0; iy < ny; ++iy) {
      for (int ix = 0; ix < nx; ++ix) {
        const double exact = 100.0 - 100.0 * (ix + 0.5) / nx;
        EXPECT_NEAR(s.system.p[ix + nx * (iy + ny * iz)], exact, 0.1) << ix << " " << iy << " " << iz;
      }
    }
  }
}

// One block with relaxation 1: every sweep sets p to rhs/diag, so the first
// change is |rhs/diag - 50| and every later one 0.
PressureSystem one_block(float rhs) {
  PressureSystem sys;
  sys.reserve_cells(1);
  sys.diag[0] = 1.0f;
  sys.rhs[0] = rhs;
  sys.p[0] = 50.0f;
  return sys;
}

TEST(Lsor, ConvergesWhenTheChangeEqualsTheTolerance) {
  LineWorkspace ws;
  ws.reserve_row(1);
  LsorControls c;
  c.relaxation_factor = 1.0f;
  c.tolerance = 0.5f;
  PressureSystem sys = one_block(50.5f);
  LsorOutcome out = lsor_reference(sys, {1, 1, 1, 1.0f, 1.0f, 1.0f}, c, ws);
  EXPECT_TRUE(out.converged);
  EXPECT_EQ(out.sweeps, 1);
  EXPECT_EQ(out.dmax, 0.5f);

  // Just below the change, a second sweep (with change 0) is needed.
  c.tolerance = std::nextafter(0.5f, 0.0f);
  sys = one_block(50.5f);
  out = lsor_reference(sys, {1, 1, 1, 1.0f, 1.0f, 1.0f}, c, ws);
  EXPECT_TRUE(out.converged);
  EXPECT_EQ(out.sweeps, 2);
  EXPECT_EQ(out.dmax, 0.0f);
}

TEST(Lsor, IterationLimit) {
  LineWorkspace ws;
  ws.reserve_row(1);
  LsorControls c;
  c.relaxation_factor = 1.0f;
  c.tolerance = 0.5f;
  // A sweep that converges on the last sweep allowed is not reported.
  c.max_iterations = 1;
  PressureSystem sys = one_block(50.5f);
  LsorOutcome out = lsor_reference(sys, {1, 1, 1, 1.0f, 1.0f, 1.0f}, c, ws);
  EXPECT_TRUE(out.converged);
  EXPECT_EQ(out.sweeps, 1);
  // Never converging: the limit is reached, p is the last iterate.
  c.tolerance = -1.0f;
  c.max_iterations = 3;
  sys = one_block(50.5f);
  out = lsor_reference(sys, {1, 1, 1, 1.0f, 1.0f, 1.0f}, c, ws);
  EXPECT_FALSE(out.converged);
  EXPECT_EQ(out.sweeps, 3);
  EXPECT_EQ(sys.p[0], 50.5f);
  // A limit of 0 makes no sweep at all.
  c.max_iterations = 0;
  sys = one_block(50.5f);
  out = lsor_reference(sys, {1, 1, 1, 1.0f, 1.0f, 1.0f}, c, ws);
  EXPECT_FALSE(out.converged);
  EXPECT_EQ(out.sweeps, 0);
  EXPECT_EQ(sys.p[0], 50.0f);
}

TEST(Lsor, NonConvergenceMessage) {
  textio::TextUnit console = textio::TextUnit::memory_output(6, false);
  LsorOutcome out;
  out.sweeps = 2500;
  out.dmax = 0.0123456f;
  write_nonconvergence(console, out, 0.006f);
  EXPECT_EQ(console.contents(),
            "CONVERGENCE(LSOR) WAS NOT REACHED IN 2500ITERATIONS\n"
            "              TOL=  0.0060000          DMAX =       0.0123456\n");
}

TEST(Orientation, SwapsAxesAndSizes) {
  core::Grid g;
  g.nx = 4;
  g.ny = 3;
  g.nz = 2;
  g.xsize = 5;
  g.ysize = 6;
  g.zsize = 7;
  const OrientedGrid y = orient(g, Axis::y);
  EXPECT_EQ(y.nx, 3);
  EXPECT_EQ(y.ny, 4);
  EXPECT_EQ(y.nz, 2);
  EXPECT_EQ(y.dx, 6.0f);
  EXPECT_EQ(y.dy, 5.0f);
  const OrientedGrid z = orient(g, Axis::z);
  EXPECT_EQ(z.nx, 2);
  EXPECT_EQ(z.nz, 4);
  EXPECT_EQ(z.dx, 7.0f);
  EXPECT_EQ(z.dz, 5.0f);
  // Oriented block (i, j, k), 0-based, of the y solve stands for (j, i, k).
  EXPECT_EQ(grid_index(g, Axis::y, 2, 1, 1), 1u + 2u * 4u + 1u * 12u);
  // ... of the z solve for (k, j, i).
  EXPECT_EQ(grid_index(g, Axis::z, 1, 2, 3), 3u + 2u * 4u + 1u * 12u);
}

}  // namespace
}  // namespace varek::flow
