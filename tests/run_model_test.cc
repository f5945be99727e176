// run::run_model, the stages both the program and the Python module run: the
// console lines and the caller's hooks in the program's order, the program's
// own path against the stages called one by one, and the solve along y or z
// against the solve along x of the model with that axis and x swapped.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_flow.h"
#include "edited.h"
#include "flow_simulation.h"
#include "free_format.h"
#include "grid.h"
#include "run_model.h"
#include "test_support.h"
#include "text_unit.h"

namespace varek::run {
namespace {

using varek::testing::grid_of;

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// A log-normal permeability of the grid's blocks, the same for a seed.
std::vector<float> lognormal(const core::Grid& g, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, 1.5);
  std::vector<float> k(core::extent(g.nx) * core::extent(g.ny) * core::extent(g.nz));
  for (float& v : k) v = static_cast<float>(std::exp(std::log(100.0) + normal(random)));
  return k;
}

RunConfig on_threads(int threads, flow::LsorKernel kernel = flow::LsorKernel::fast) {
  RunConfig config;
  config.flow.threads = threads;
  config.flow.kernel = kernel;
  return config;
}

ModelOptions filled_with(const std::vector<float>& k, textio::TextUnit& messages) {
  ModelOptions options;
  options.messages = &messages;
  options.estimate = true;
  options.fill_permeability = [&k](core::Field& permeability, core::WorkerPool&) {
    std::copy(k.begin(), k.end(), permeability.values.data());
  };
  return options;
}

TEST(RunModel, StageLinesAndHooksInTheProgramsOrder) {
  const core::Grid g = grid_of(4, 3, 2);
  const std::vector<float> k(24, 1.0f);
  textio::TextUnit console = textio::TextUnit::memory_output(6, false);
  std::string before_any_line = "not called";
  ModelOptions options;
  options.console = &console;
  options.on_fitted = [&](const RunConfig& fitted) {
    EXPECT_EQ(fitted.flow.threads, 2);  // two threads fit in any machine
    before_any_line = console.contents();
  };
  options.fill_permeability = [&](core::Field& permeability, core::WorkerPool&) {
    std::copy(k.begin(), k.end(), permeability.values.data());
    textio::write_free(console, {"data file read here"});
  };
  const ModelRun run = run_model(g, on_threads(2), options);
  EXPECT_EQ(before_any_line, "");
  // A uniform model converges at once: no message between the banners.
  EXPECT_EQ(console.contents(),
            " flow simulating ... \n"
            "\n PERCOLA Version: 2.000\n\n"
            " data file read here\n"
            "\n PERCOLA Version: 2.000 Finished\n\n"
            " calculating flow rates in blocks ... \n");
  ASSERT_EQ(run.solves.size(), 3u);
  EXPECT_EQ(run.direction, flow::Axis::x);
  EXPECT_FALSE(run.estimate);  // not asked for
}

// The program's path (no direction) is the flow stage and the block flows
// called one after the other, bit for bit, its estimate that of its first
// solve; a grid one block long in x keeps the y solve, measured along x.
TEST(RunModel, TheProgramsPathIsTheStagesCalledInTurn) {
  for (const core::Grid& g : {grid_of(9, 7, 3, 2, 3, 1), grid_of(1, 8, 3, 2, 3, 1)}) {
    SCOPED_TRACE(std::to_string(g.nx));
    const std::vector<float> k = lognormal(g, 7);
    textio::TextUnit messages = textio::TextUnit::memory_output(6, false);
    const ModelRun run = run_model(g, on_threads(3), filled_with(k, messages));

    core::Field permeability = core::make_field(g), pressure = core::make_field(g),
                flow = core::make_field(g);
    std::copy(k.begin(), k.end(), permeability.values.data());
    textio::TextUnit plain_messages = textio::TextUnit::memory_output(6, false);
    core::WorkerPool pool(1);
    RunConfig plain = on_threads(1);
    const std::vector<flow::AxisOutcome> solves =
        flow::simulate_flow(g, permeability, pressure, plain.flow, plain_messages, pool);
    blockflow::compute_block_flows(pressure, permeability, g.xsize, flow);
    const convergence::ConvergenceEstimate estimate =
        convergence::estimate_run(g, solves.front(), permeability, pressure,
                                  flow::standard_solver_settings(), flow::solve_permeability_floor);

    EXPECT_EQ(messages.contents(), plain_messages.contents());
    ASSERT_EQ(run.solves.size(), solves.size());
    EXPECT_EQ(run.direction, solves.front().axis);
    for (std::size_t i = 0; i < k.size(); ++i) {
      ASSERT_EQ(bits(run.pressure.values[i]), bits(pressure.values[i])) << i;
      ASSERT_EQ(bits(run.block_flow.values[i]), bits(flow.values[i])) << i;
    }
    ASSERT_TRUE(run.estimate);
    EXPECT_EQ(run.estimate->flow_uncertainty, estimate.flow_uncertainty);
  }
}

// The grid with `axis` and x swapped, counts and block sizes too, and the
// permeability laid out for it: block (i, j, k) of the swapped grid is the
// block the solve along `axis` sees at (i, j, k).
struct Swapped {
  core::Grid grid;
  std::vector<float> k;
};

Swapped swapped(const core::Grid& g, flow::Axis axis, const std::vector<float>& k) {
  Swapped s;
  s.grid = g;
  if (axis == flow::Axis::y) {
    std::swap(s.grid.nx, s.grid.ny);
    std::swap(s.grid.xsize, s.grid.ysize);
  } else {
    std::swap(s.grid.nx, s.grid.nz);
    std::swap(s.grid.xsize, s.grid.zsize);
  }
  const std::size_t nx = core::extent(s.grid.nx), ny = core::extent(s.grid.ny),
                    nz = core::extent(s.grid.nz);
  s.k.resize(k.size());
  for (std::size_t kk = 0; kk < nz; ++kk) {
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i) {
        s.k[i + j * nx + kk * nx * ny] = k[flow::grid_index(g, axis, i, j, kk)];
      }
    }
  }
  return s;
}

// The grid is wide enough for the block flows to be shared out in several
// rows of blocks at a time (4096 / (nx + 1) + 1 of them), and the solves run
// one after another on one thread, side by side on several, with either
// kernel: every way gives the swapped model's bits.
TEST(RunModel, ASolveAlongYOrZIsTheSolveAlongXOfTheSwappedModel) {
  const core::Grid g = grid_of(30, 24, 8, 2, 3, 5);
  const std::vector<float> k = lognormal(g, 2026);
  struct Case {
    flow::Axis axis;
    int threads;
    flow::LsorKernel kernel;
  };
  for (const Case c : {Case{flow::Axis::y, 1, flow::LsorKernel::fast},
                       Case{flow::Axis::y, 5, flow::LsorKernel::fast},
                       Case{flow::Axis::y, 2, flow::LsorKernel::reference},
                       Case{flow::Axis::z, 1, flow::LsorKernel::fast},
                       Case{flow::Axis::z, 6, flow::LsorKernel::fast},
                       Case{flow::Axis::z, 3, flow::LsorKernel::reference}}) {
    SCOPED_TRACE(std::string(1, flow::axis_letter(c.axis)) + " on " + std::to_string(c.threads));
    textio::TextUnit messages = textio::TextUnit::memory_output(6, false);
    ModelOptions options = filled_with(k, messages);
    options.direction = c.axis;
    const ModelRun run = run_model(g, on_threads(c.threads, c.kernel), options);

    const Swapped s = swapped(g, c.axis, k);
    textio::TextUnit swapped_messages = textio::TextUnit::memory_output(6, false);
    const ModelRun along_x = run_model(s.grid, on_threads(1), filled_with(s.k, swapped_messages));

    ASSERT_EQ(run.direction, c.axis);
    ASSERT_EQ(along_x.direction, flow::Axis::x);
    const std::size_t nx = core::extent(s.grid.nx), ny = core::extent(s.grid.ny),
                      nz = core::extent(s.grid.nz);
    for (std::size_t kk = 0; kk < nz; ++kk) {
      for (std::size_t j = 0; j < ny; ++j) {
        for (std::size_t i = 0; i < nx; ++i) {
          const std::size_t at = flow::grid_index(g, c.axis, i, j, kk);
          const std::size_t there = i + j * nx + kk * nx * ny;
          ASSERT_EQ(bits(run.pressure.values[at]), bits(along_x.pressure.values[there])) << at;
          ASSERT_EQ(bits(run.block_flow.values[at]), bits(along_x.block_flow.values[there])) << at;
          ASSERT_EQ(bits(run.permeability.values[at]), bits(k[at]));
        }
      }
    }
    // The kept solve's figures are the swapped model's first solve's.
    const flow::AxisOutcome* kept = nullptr;
    for (const flow::AxisOutcome& o : run.solves) {
      if (o.axis == c.axis) kept = &o;
    }
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->outcome.sweeps, along_x.solves.front().outcome.sweeps);
    EXPECT_EQ(bits(kept->outcome.dmax), bits(along_x.solves.front().outcome.dmax));
    EXPECT_EQ(kept->sweep_dmax, along_x.solves.front().sweep_dmax);
    ASSERT_TRUE(run.estimate && along_x.estimate);
    EXPECT_EQ(run.estimate->flow_uncertainty, along_x.estimate->flow_uncertainty);
    // Every solve still runs and reports, in axis order.
    ASSERT_EQ(run.solves.size(), 3u);
    EXPECT_EQ(run.solves[0].axis, flow::Axis::x);
    EXPECT_EQ(run.solves[2].axis, flow::Axis::z);
  }
}

// Three blocks along y, permeability 1, ysize 2: pressures near 83.3, 50
// and 16.7, so the middle block's flow along y is 2 x 33.3 x 2 x 0.5 / 981000
// = 6.8e-5, and along x (xsize 1, as the program measures) half of it.
TEST(RunModel, FlowsAlongAnAxisTakeItsOwnBlockSize) {
  const core::Grid g = grid_of(1, 3, 1, 1, 2, 1);
  const std::vector<float> k(3, 1.0f);
  textio::TextUnit messages = textio::TextUnit::memory_output(6, false);
  ModelOptions options = filled_with(k, messages);
  options.direction = flow::Axis::y;
  const ModelRun along_y = run_model(g, on_threads(1), options);
  const ModelRun program = run_model(g, on_threads(1), filled_with(k, messages));
  const double middle = 2.0 * (100.0 / 3.0) * 2.0 * 0.5 / 981000.0;
  EXPECT_NEAR(along_y.block_flow.values[1], middle, middle * 1e-3);
  EXPECT_NEAR(along_y.block_flow.values[0], middle / 2, middle * 1e-3);
  EXPECT_NEAR(program.block_flow.values[1], middle / 2, middle * 1e-3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bits(along_y.pressure.values[i]), bits(program.pressure.values[i]));
  }
}

}  // namespace
}  // namespace varek::run
