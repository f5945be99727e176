// The estimate of how far a run's flows are from converged
// (src/estimate/convergence_estimate.h), the dmax history it comes from,
// the warning it gives after a run and the file it leaves beside the
// training image (src/convergence/convergence_file.h).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "block_flow.h"
#include "convergence_estimate.h"
#include "convergence_file.h"
#include "flow_simulation.h"
#include "lsor.h"
#include "pressure_assembly.h"
#include "test_support.h"
#include "text_unit.h"
#include "training_image_reader.h"
#include "worker_pool.h"

namespace {

using namespace varek;
using varek::testing::grid_of;
using varek::testing::parameter_file;
using varek::testing::run_named_program;
using varek::testing::run_program;
using varek::testing::TempFolder;

constexpr double drop = 100.0;

// A named solve of the straightforward kernel on kx = ky = kz = k, from the
// program's starting guess: its pressures and the dmax of every sweep.
struct Solved {
  flow::OrientedGrid grid;
  std::vector<float> k, p, dmax;
  flow::LsorOutcome outcome;
};

Solved solve(const flow::OrientedGrid& g, std::vector<float> k, float tolerance = 0.006f,
             std::int32_t max_iterations = 2500, const std::vector<float>* start = nullptr) {
  Solved s{g, std::move(k), {}, {}, {}};
  flow::PressureSystem system;
  system.reserve_cells(s.k.size());
  flow::assemble_pressure_system(g, s.k.data(), s.k.data(), s.k.data(), flow::SolverSettings{},
                                 system);
  if (start != nullptr) std::copy(start->begin(), start->end(), system.p.begin());
  flow::LineWorkspace ws;
  ws.reserve_row(static_cast<std::size_t>(g.nx));
  flow::LsorControls controls;
  controls.tolerance = tolerance;
  controls.max_iterations = max_iterations;
  controls.on_sweep = [&s](std::int32_t, float d) { s.dmax.push_back(d); };
  s.outcome = flow::lsor_reference(system, g, controls, ws);
  s.p.assign(system.p.begin(), system.p.begin() + static_cast<std::ptrdiff_t>(s.k.size()));
  return s;
}

convergence::ConvergenceEstimate estimate_of(const Solved& s) {
  return convergence::estimate_convergence(
      s.dmax, !s.outcome.converged,
      convergence::face_balance(s.grid, s.k, flow::solve_permeability_floor, s.p,
                                flow::SolverSettings{}),
      drop);
}

double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return d;
}

// One row of ten blocks of rising permeability. Each sweep solves the row
// exactly, so the error changes by exactly -(relaxation factor - 1) = -0.8
// a sweep: the rate is 0.8, and since the error alternates in sign the
// true error is dmax * 0.8 / 1.8, which the estimate (dmax * 0.8 / 0.2)
// bounds from above.
TEST(ConvergenceEstimate, OneRowShrinksByExactlyPointEight) {
  const flow::OrientedGrid g{10, 1, 1, 1.0f, 1.0f, 1.0f};
  std::vector<float> k;
  for (int i = 0; i < 10; ++i) k.push_back(1.0f + static_cast<float>(i));
  const Solved s = solve(g, k);
  ASSERT_TRUE(s.outcome.converged);
  ASSERT_EQ(s.dmax.size(), static_cast<std::size_t>(s.outcome.sweeps));
  const convergence::ConvergenceEstimate e = estimate_of(s);
  EXPECT_NEAR(e.rate, 0.8, 1e-4);
  EXPECT_NEAR(e.pressure_error, s.dmax.back() * 4.0, 1e-3 * s.dmax.back());
  // The solution, continued to the floor of 32-bit pressures.
  const Solved exact = solve(g, k, 0.0f, 200, &s.p);
  const double error = largest_difference(s.p, exact.p);
  EXPECT_NEAR(error, s.dmax.back() * 0.8 / 1.8, 1e-4);
  EXPECT_GE(e.pressure_error, error);
}

// A uniform block of 8 x 6 x 4: the solution falls linearly from the inlet
// face to the outlet face, p = 100 (1 - (i - 1/2) / nx). The solve
// converges in a few dozen sweeps; the estimate says the flows are within
// 0.1 % and bounds the true pressure error.
TEST(ConvergenceEstimate, AUniformBlockConvergesFully) {
  const flow::OrientedGrid g{8, 6, 4, 1.0f, 1.0f, 1.0f};
  const Solved s = solve(g, std::vector<float>(8 * 6 * 4, 3.0f));
  ASSERT_TRUE(s.outcome.converged);
  std::vector<float> exact(s.p.size());
  for (std::size_t i = 0; i < exact.size(); ++i) {
    exact[i] = static_cast<float>(100.0 * (1.0 - (static_cast<double>(i % 8) + 0.5) / 8.0));
  }
  const convergence::ConvergenceEstimate e = estimate_of(s);
  EXPECT_LT(e.flow_uncertainty, 1e-3);
  EXPECT_GE(e.pressure_error, largest_difference(s.p, exact));
}

// Bands of permeability 1000 and 1 across the flow (columns of 4 blocks),
// every band pierced by a single block of the other: the rows that carry
// the flow through each tight band are few, and the solver, which solves
// along x, reaches the pressures through them only slowly. It stops by its
// rule after about 950 sweeps with its pressures about 4 off. Against the
// solve continued to a change of 1e-4 a sweep (some 4500 sweeps more), the
// estimate of the pressure error is within a factor of 3, and the flows are
// uncertain by more than 1 %.
TEST(ConvergenceEstimate, TightBandsAcrossTheFlowConvergeSlowly) {
  const int nx = 40, ny = 40;
  const flow::OrientedGrid g{nx, ny, 1, 1.0f, 1.0f, 1.0f};
  std::vector<float> k(static_cast<std::size_t>(nx * ny));
  for (int iy = 0; iy < ny; ++iy) {
    for (int ix = 0; ix < nx; ++ix) {
      const bool high = (ix / 4) % 2 == 0;
      const bool pierced = iy == (7 * (ix / 4)) % ny;
      k[static_cast<std::size_t>(iy * nx + ix)] = high != pierced ? 1000.0f : 1.0f;
    }
  }
  const Solved s = solve(g, k);
  ASSERT_TRUE(s.outcome.converged);
  const Solved exact = solve(g, k, 1e-4f, 20000, &s.p);
  const double error = largest_difference(s.p, exact.p);
  const convergence::ConvergenceEstimate e = estimate_of(s);
  EXPECT_GT(e.pressure_error, error / 3.0);
  EXPECT_LT(e.pressure_error, error * 3.0);
  EXPECT_GT(e.flow_uncertainty, 0.01);
}

// The estimate's edges, each from a history written out: dmax halving
// (rate 0.5, error = dmax), not shrinking, a single sweep, a sweep that
// changed nothing, and a balance that is not a number.
TEST(ConvergenceEstimate, EdgesOfTheHistoryAndTheBalance) {
  struct Case {
    const char* why;
    std::vector<float> dmax;
    double spread;
    double rate, pressure_error, flow_uncertainty;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"halving: over the last 2 sweeps, 1/4 = rho^2", {8, 4, 2, 1}, 0.0, 0.5, 1.0, 0.01},
      {"halving, the spread larger: spread / 6", {8, 4, 2, 1}, 0.3, 0.5, 1.0, 0.05},
      {"not shrinking: no bound", {1, 1, 1, 1}, 0.0, 1.0, inf, 1.0},
      {"growing: no bound", {1, 2}, 0.0, 1.0, inf, 1.0},
      {"one sweep shows no rate", {0.001f}, 0.0, 1.0, inf, 1.0},
      {"the last sweep changed nothing", {3, 0}, 0.0, 0.0, 0.0, 0.0},
      {"a balance that is not a number", {8, 4, 2, 1}, std::nan(""), 0.5, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const convergence::ConvergenceEstimate e =
        convergence::estimate_convergence(c.dmax, false, {0.0, 0.0, c.spread}, drop);
    EXPECT_DOUBLE_EQ(e.rate, c.rate);
    EXPECT_DOUBLE_EQ(e.pressure_error, c.pressure_error);
    EXPECT_DOUBLE_EQ(e.flow_uncertainty, c.flow_uncertainty);
  }
}

// Two blocks of permeability 1 along x: each face block's transmissibility
// to its face is 2 (twice the face over the length), the link between them
// 1. At the solution (75, 25) every plane carries 50; at (70, 25) the inlet
// carries 60, the middle plane 45 and the outlet 50: a spread of 15 over
// their mean 155/3.
TEST(ConvergenceEstimate, FaceBalanceByHand) {
  const flow::OrientedGrid g{2, 1, 1, 1.0f, 1.0f, 1.0f};
  const std::vector<float> k = {1.0f, 1.0f};
  const convergence::FaceBalance solved =
      convergence::face_balance(g, k, 0.001f, std::vector<float>{75.0f, 25.0f}, {});
  EXPECT_DOUBLE_EQ(solved.inflow, 50.0);
  EXPECT_DOUBLE_EQ(solved.outflow, 50.0);
  EXPECT_DOUBLE_EQ(solved.spread, 0.0);
  const convergence::FaceBalance off =
      convergence::face_balance(g, k, 0.001f, std::vector<float>{70.0f, 25.0f}, {});
  EXPECT_DOUBLE_EQ(off.inflow, 60.0);
  EXPECT_DOUBLE_EQ(off.outflow, 50.0);
  EXPECT_DOUBLE_EQ(off.spread, 15.0 / (155.0 / 3.0));
}

// Blocks at risk are those within the uncertainty of the threshold (both
// ends included; flows that are not finite never); the warning wants 0.3 %
// of the blocks and at least 5.
TEST(ConvergenceEstimate, BlocksAtRiskAndTheWarningsThreshold) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> flows = {1.0f, 0.875f, 1.125f, 1.25f, 0.5f, nan, inf};
  // Within an eighth of their own flow of 1: 1 and 1.125, not 0.875 (whose
  // eighth is 0.109) nor 1.25.
  EXPECT_EQ(convergence::indicators_at_risk(flows, 1.0f, 0.125), 2u);
  EXPECT_EQ(convergence::indicators_at_risk(flows, 1.0f, 0.0), 1u);
  // No bound: every finite flow.
  EXPECT_EQ(convergence::indicators_at_risk(flows, 1.0f, 1.0), 5u);
  EXPECT_TRUE(convergence::warrants_warning(6, 2000));   // 0.3 % exactly
  EXPECT_FALSE(convergence::warrants_warning(5, 2000));  // 0.25 %
  EXPECT_FALSE(convergence::warrants_warning(4, 100));   // 4 %, but 4 blocks
  EXPECT_TRUE(convergence::warrants_warning(5, 100));
  EXPECT_FALSE(convergence::warrants_warning(0, 0));
}

// The dmax of every sweep of the solve whose pressures are kept comes back
// from the flow stage the same with either kernel, solves side by side or
// one after another, on any threads: one per sweep, the last the outcome's.
TEST(SweepHistory, TheSameFromEveryKernelAndArrangement) {
  const core::Grid grid = grid_of(23, 17, 5);
  core::Field k = core::make_field(grid);
  for (std::size_t i = 0; i < k.values.size(); ++i) {
    k.values[i] = static_cast<float>(std::exp(2.0 * std::sin(0.37 * static_cast<double>(i)) +
                                              std::cos(0.011 * static_cast<double>(i))));
  }
  struct Arrangement {
    flow::LsorKernel kernel;
    int threads;
    bool side_by_side;
  };
  std::vector<std::vector<float>> histories;
  for (const Arrangement& a : {Arrangement{flow::LsorKernel::reference, 1, false},
                               Arrangement{flow::LsorKernel::fast, 1, false},
                               Arrangement{flow::LsorKernel::fast, 4, false},
                               Arrangement{flow::LsorKernel::fast, 5, true}}) {
    flow::FlowConfig config;
    config.kernel = a.kernel;
    config.threads = a.threads;
    config.side_by_side = a.side_by_side;
    core::Field p = core::make_field(grid);
    textio::TextUnit console = textio::TextUnit::memory_output(6, false);
    core::WorkerPool pool(a.threads);
    const std::vector<flow::AxisOutcome> outcomes =
        flow::simulate_flow(grid, k, p, config, console, pool);
    ASSERT_EQ(outcomes.size(), 3u);
    const flow::AxisOutcome& first = outcomes[0];
    ASSERT_EQ(first.sweep_dmax.size(), static_cast<std::size_t>(first.outcome.sweeps));
    EXPECT_EQ(first.sweep_dmax.back(), first.outcome.dmax);
    EXPECT_TRUE(outcomes[1].sweep_dmax.empty());
    histories.push_back(first.sweep_dmax);
  }
  for (std::size_t i = 1; i < histories.size(); ++i) EXPECT_EQ(histories[i], histories[0]) << i;
}

// The file beside a training image: what is written reads back, for the
// flows it was written for only; it is written beside plain files only,
// and only a file of its own kind is removed.
TEST(ConvergenceFile, RoundTripAndStaleness) {
  TempFolder dir;
  const std::string ti = (dir.path() / "m_ti.out").string();
  dir.write("m_ti.out", "a training image\n");
  const std::vector<float> flows = {1.5e-5f, 2.25e-6f, 0.0f, 3.0f};
  convergence::ConvergenceEstimate e;
  e.flow_uncertainty = 0.0412;
  e.sweeps = 2500;
  e.stopped_at_limit = true;
  e.rate = 0.9987;
  e.pressure_error = 4.6;
  e.imbalance = 0.031;
  ASSERT_TRUE(convergence::write_convergence_file(ti, convergence::convergence_record(flows, e)));
  const auto back = convergence::read_convergence_file(ti, flows);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->blocks, 4u);
  EXPECT_EQ(back->fingerprint, convergence::flow_fingerprint(flows));
  EXPECT_DOUBLE_EQ(back->flow_uncertainty, 0.0412);
  EXPECT_EQ(back->sweeps, 2500);
  EXPECT_TRUE(back->stopped_at_limit);
  EXPECT_DOUBLE_EQ(back->pressure_error, 4.6);

  // Another run's flows, or as many flows again: not theirs.
  std::vector<float> other = flows;
  other[2] = 1e-9f;
  EXPECT_FALSE(convergence::read_convergence_file(ti, other));
  std::vector<float> longer = flows;
  longer.push_back(0.0f);
  EXPECT_FALSE(convergence::read_convergence_file(ti, longer));
  // A flow that differs only beyond the digits the file shows reads the same.
  std::vector<float> same_digits = flows;
  same_digits[3] = std::nextafter(3.0f, 4.0f);
  EXPECT_TRUE(convergence::read_convergence_file(ti, same_digits));
  // A file that is not one, and a missing one.
  dir.write("m_ti.out.convergence", "varek-convergence 1\nblocks 4\n");
  EXPECT_FALSE(convergence::read_convergence_file(ti, flows));
  EXPECT_FALSE(convergence::read_convergence_file((dir.path() / "none").string(), flows));

  // Only beside a plain file.
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_FALSE(convergence::write_convergence_file((dir.path() / "folder").string(),
                                                   convergence::convergence_record(flows, e)));
  EXPECT_FALSE(convergence::write_convergence_file((dir.path() / "missing").string(),
                                                   convergence::convergence_record(flows, e)));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.convergence"));

  // A user's own file of that name stays; one of its own kind goes.
  dir.write("mine.convergence", "my notes\n");
  convergence::remove_convergence_file((dir.path() / "mine").string());
  EXPECT_TRUE(dir.exists("mine.convergence"));
  convergence::remove_convergence_file(ti);
  EXPECT_FALSE(dir.exists("m_ti.out.convergence"));
}

// The indicators of pressures p (flat, x fastest) of a grid, as the
// program computes flows, at `threshold`: an independent reference image
// from known pressures.
std::vector<std::uint8_t> image_of(const core::Grid& grid, const std::vector<float>& p,
                                   float k, float threshold) {
  core::Field pressure = core::make_field(grid), permeability = core::make_field(grid),
              flow = core::make_field(grid);
  pressure.values = p;
  std::fill(permeability.values.begin(), permeability.values.end(), k);
  blockflow::compute_block_flows(pressure, permeability, grid.xsize, flow);
  std::vector<std::uint8_t> out;
  for (const float f : flow.values) out.push_back(f > threshold ? 1 : 0);
  return out;
}

// The analytic pressures of a uniform grid: linear along x from the inlet
// face to the outlet face, p = 100 (1 - (i - 1/2) / nx).
std::vector<float> linear_pressures(const core::Grid& g) {
  std::vector<float> p;
  for (int iz = 0; iz < g.nz; ++iz) {
    for (int iy = 0; iy < g.ny; ++iy) {
      for (int ix = 0; ix < g.nx; ++ix) {
        p.push_back(static_cast<float>(100.0 * (1.0 - (ix + 0.5) / g.nx)));
      }
    }
  }
  return p;
}

const char* const warning_start = "varek: warning: the line solver stopped before the flows";

// Two fixture models whose converged image is known (a uniform grid, whose
// pressures fall linearly along x). Blocks 1000 long in x and 1 wide in y
// hold a row so tightly to its neighbours that the first sweep hardly moves
// the starting guess and the solver stops at once: every indicator differs
// from the converged image, and the run warns, leaves its estimate beside
// the training image for the picture tool and varek-threshold, and names
// the command for the converged image. A row of 20 blocks converges: its
// image is the converged one and the run says nothing, and takes away the
// estimate an earlier run of that name left.
TEST(ConvergenceWarning, FiresOnAStalledModelAndNotOnAConvergedOne) {
  TempFolder dir;
  auto data = [&](const std::string& name, std::size_t blocks) {
    std::string text = "uniform\n1\nk\n";
    for (std::size_t i = 0; i < blocks; ++i) text += "1.0\n";
    dir.write(name, text);
  };
  const core::Grid stalled = grid_of(3, 30, 1, 1000, 1, 1);
  data("s.dat", 90);
  dir.write("s.par", parameter_file("s.dat", "1", "ti.out", "3 30 1", "0 0 0", "1000 1 1",
                                    "0.001"));
  const varek::testing::ProgramRun s = run_program(dir, "s.par");
  ASSERT_EQ(s.status, 0) << s.err;
  ti::TrainingImage image;
  ASSERT_TRUE(ti::read_training_image((dir.path() / "ti.out").string(), image).ok);
  const std::vector<std::uint8_t> converged =
      image_of(stalled, linear_pressures(stalled), 1.0f, 0.001f);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < converged.size(); ++i) differ += image.indicator[i] != converged[i];
  EXPECT_EQ(differ, 90u);
  EXPECT_EQ(s.err,
            std::string(warning_start) +
                " converged: about 100 % of the indicators (90 blocks) may differ from the "
                "converged training image (flows uncertain by about 100 %); for the converged "
                "image run: varek-check s.par --converged-only --write-ti FILE\n");
  ASSERT_TRUE(dir.exists("ti.out.convergence"));
  EXPECT_TRUE(convergence::read_convergence_file((dir.path() / "ti.out").string(), image.flow));

  const varek::testing::ProgramRun t =
      run_named_program(dir, VAREK_THRESHOLD_PROGRAM, "ti.out other.out 0.002");
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_TRUE(dir.exists("other.out.convergence"));
  const varek::testing::ProgramRun picture =
      run_named_program(dir, VAREK_PICTURE_PROGRAM, "other.out");
  EXPECT_NE(picture.out.find("  the run's line solver left its flows uncertain by about 100 %:\n"
                             "    90 blocks (100 %) may differ from the converged training image"),
            std::string::npos)
      << picture.out;

  const core::Grid row = grid_of(20, 1, 1);
  data("r.dat", 20);
  // Each face carries 5 x 0.5 / 100000 / 9.81 = 2.55e-6: the end blocks one
  // face's, the others two faces'.
  dir.write("r.par", parameter_file("r.dat", "1", "ti.out", "20 1 1", "0 0 0", "1 1 1", "4e-6"));
  const varek::testing::ProgramRun r = run_program(dir, "r.par");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(ti::read_training_image((dir.path() / "ti.out").string(), image).ok);
  EXPECT_EQ(image.indicator, image_of(row, linear_pressures(row), 1.0f, 4e-6f));
  EXPECT_FALSE(dir.exists("ti.out.convergence"));
}

// The tight bands across the flow (above) as a model, with a threshold
// above every flow: no block is at risk there and the run says nothing, but
// its flows are uncertain by more than a percent, so their estimate stays
// beside the image, and a threshold through the flows is warned of by
// varek-threshold.
TEST(ConvergenceWarning, AnotherThresholdIsWarnedOfWhereTheRunsWasNot) {
  TempFolder dir;
  std::string text = "bands\n1\nk\n";
  for (int iy = 0; iy < 40; ++iy) {
    for (int ix = 0; ix < 40; ++ix) {
      const bool high = (ix / 4) % 2 == 0;
      const bool pierced = iy == (7 * (ix / 4)) % 40;
      text += high != pierced ? "1000\n" : "1\n";
    }
  }
  dir.write("b.dat", text);
  dir.write("b.par", parameter_file("b.dat", "1", "ti.out", "40 40 1", "0 0 0", "1 1 1", "1e10"));
  const varek::testing::ProgramRun s = run_program(dir, "b.par");
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err, "");
  ASSERT_TRUE(dir.exists("ti.out.convergence"));
  const varek::testing::ProgramRun t =
      run_named_program(dir, VAREK_THRESHOLD_PROGRAM, "ti.out other.out --share 50");
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.err.find("varek-threshold: warning: the flows of ti.out are those of a line solver "
                       "stopped before they converged: at this threshold about "),
            std::string::npos)
      << t.err;
  // At a threshold above every flow again, nothing is at risk.
  const varek::testing::ProgramRun quiet =
      run_named_program(dir, VAREK_THRESHOLD_PROGRAM, "ti.out high.out 1e10");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
}

}  // namespace
