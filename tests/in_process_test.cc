// What a caller that runs the stages in-process relies on: the flow stage's
// outcomes and the watch that stops it, the training image written from the
// calling thread or with indicators of its own, a data file's every value,
// and a named parameter file run with its console and fields kept.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caught.h"
#include "data_values.h"
#include "flow_simulation.h"
#include "grid.h"
#include "run_config.h"
#include "run_driver.h"
#include "test_support.h"
#include "text_unit.h"
#include "training_image.h"
#include "worker_pool.h"

namespace ti = varek::ti;
namespace model = varek::model;
namespace textio = varek::textio;

namespace varek {
namespace {

using testing::TempFolder;
using testing::grid_of;

// Permeabilities 1.5e-3 to 1.5e4, the same on every run.
core::Field permeability_of(const core::Grid& g) {
  core::Field k = core::make_field(g);
  std::uint32_t state = 20261222u;
  for (float& v : k.values) {
    state = state * 1664525u + 1013904223u;
    const int decade = static_cast<int>(state >> 29);  // 0 .. 7
    v = std::stof("1.5e" + std::to_string(decade - 3));
  }
  return k;
}

flow::FlowConfig config_of(int threads, flow::LsorKernel kernel = flow::LsorKernel::fast) {
  flow::FlowConfig c;
  c.threads = threads;
  c.kernel = kernel;
  return c;
}

struct Solved {
  std::vector<flow::AxisOutcome> outcomes;
  std::string console;
};

Solved solve(const core::Grid& g, const flow::FlowConfig& config) {
  const core::Field k = permeability_of(g);
  core::Field p = core::make_field(g);
  textio::TextUnit console = textio::TextUnit::memory_output(6, false);
  core::WorkerPool pool(config.threads);
  Solved s;
  s.outcomes = flow::simulate_flow(g, k, p, config, console, pool);
  s.console = console.contents();
  return s;
}

TEST(FlowOutcomes, OneForEachAxisOfMoreThanOneBlockInAxisOrder) {
  struct Case {
    core::Grid grid;
    std::vector<flow::Axis> axes;
  };
  using flow::Axis;
  for (const Case& c : {Case{grid_of(6, 5, 4), {Axis::x, Axis::y, Axis::z}},
                        Case{grid_of(1, 5, 4), {Axis::y, Axis::z}},
                        Case{grid_of(6, 1, 4), {Axis::x, Axis::z}},
                        Case{grid_of(6, 5, 1), {Axis::x, Axis::y}},
                        Case{grid_of(1, 1, 4), {Axis::z}},
                        Case{grid_of(1, 1, 1), {}}}) {
    const Solved s = solve(c.grid, config_of(3));
    ASSERT_EQ(s.outcomes.size(), c.axes.size());
    for (std::size_t i = 0; i < c.axes.size(); ++i) {
      EXPECT_EQ(s.outcomes[i].axis, c.axes[i]);
      EXPECT_GT(s.outcomes[i].outcome.sweeps, 0);
    }
  }
}

TEST(FlowOutcomes, TheSameWhicheverKernelAndThreads) {
  // Long blocks in x: the x solve reaches the limit, the others converge;
  // the console has the message of the one, the outcomes say which.
  const core::Grid g = grid_of(9, 7, 3, 640);
  const Solved reference = solve(g, config_of(1, flow::LsorKernel::reference));
  ASSERT_EQ(reference.outcomes.size(), 3u);
  EXPECT_FALSE(reference.outcomes[0].outcome.converged);
  EXPECT_EQ(reference.outcomes[0].outcome.sweeps, 2500);
  EXPECT_NE(reference.console.find("CONVERGENCE(LSOR) WAS NOT REACHED"), std::string::npos);
  for (const int threads : {1, 3, 5}) {
    const Solved fast = solve(g, config_of(threads));
    ASSERT_EQ(fast.outcomes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(fast.outcomes[i].axis, reference.outcomes[i].axis);
      EXPECT_EQ(fast.outcomes[i].outcome.sweeps, reference.outcomes[i].outcome.sweeps);
      EXPECT_EQ(fast.outcomes[i].outcome.converged, reference.outcomes[i].outcome.converged);
      EXPECT_EQ(std::memcmp(&fast.outcomes[i].outcome.dmax, &reference.outcomes[i].outcome.dmax,
                            sizeof(float)),
                0);
    }
    EXPECT_EQ(fast.console, reference.console);
  }
}

struct Stop {};

TEST(FlowWatch, AThrowingWatchStopsEverySolveAndWritesNothing) {
  // One after another (one thread), side by side (three), the straightforward
  // kernel: the watch is called at every sweep, and its exception ends the
  // stage, whichever thread it is thrown on.
  const core::Grid g = grid_of(9, 7, 3, 640);
  for (const flow::FlowConfig& base :
       {config_of(1), config_of(3), config_of(3, flow::LsorKernel::reference)}) {
    std::atomic<int> calls{0};
    flow::FlowConfig config = base;
    // From the 40th call on, on every thread: each solve under way stops.
    config.watch_sweeps = [&calls] {
      if (calls.fetch_add(1) >= 40) throw Stop{};
    };
    const core::Field k = permeability_of(g);
    core::Field p = core::make_field(g);
    textio::TextUnit console = textio::TextUnit::memory_output(6, false);
    core::WorkerPool pool(config.threads);
    EXPECT_THROW(flow::simulate_flow(g, k, p, config, console, pool), Stop);
    EXPECT_EQ(console.contents(), "");
    // Stopped long before the 2500 sweeps of the x solve alone.
    EXPECT_LT(calls.load(), 100);
  }
}

TEST(FlowWatch, AWatchThatNeverThrowsChangesNothing) {
  const core::Grid g = grid_of(9, 7, 3, 640);
  const Solved plain = solve(g, config_of(3));
  flow::FlowConfig config = config_of(3);
  std::atomic<int> calls{0};
  config.watch_sweeps = [&calls] { calls.fetch_add(1); };
  const Solved watched = solve(g, config);
  int sweeps = 0;
  for (const flow::AxisOutcome& o : watched.outcomes) sweeps += o.outcome.sweeps;
  // At least one call a sweep (the fast kernel may report a sweep again
  // when it solves a system over).
  EXPECT_GE(calls.load(), sweeps);
  EXPECT_EQ(watched.console, plain.console);
  ASSERT_EQ(watched.outcomes.size(), plain.outcomes.size());
  for (std::size_t i = 0; i < plain.outcomes.size(); ++i) {
    EXPECT_EQ(watched.outcomes[i].outcome.sweeps, plain.outcomes[i].outcome.sweeps);
  }
}

std::string records_of(const std::vector<float>& flows, const ti::BlockCounts& counts,
                       float threshold, bool on_calling_thread,
                       const std::vector<std::uint8_t>* indicators = nullptr) {
  TempFolder dir;
  const std::string name = (dir.path() / "ti.out").string();
  core::WorkerPool pool(4);
  if (indicators != nullptr) {
    ti::write_training_records(counts, flows, *indicators,
                                textio::TextUnit::create_replacing(2, name), pool,
                                on_calling_thread);
  } else {
    ti::write_training_records(counts, flows, threshold,
                                textio::TextUnit::create_replacing(2, name), pool,
                                on_calling_thread);
  }
  return dir.read("ti.out");
}

TEST(TrainingImageWriter, FromTheCallingThreadOrWithItsOwnIndicatorsTheSameBytes) {
  // Enough blocks for several rounds of the writer.
  const ti::BlockCounts counts{70, 60, 50};
  std::vector<float> flows(70 * 60 * 50);
  for (std::size_t b = 0; b < flows.size(); ++b) flows[b] = static_cast<float>(b % 977) * 1e-6f;
  flows[17] = std::numeric_limits<float>::quiet_NaN();
  const float threshold = 0.0005f;
  std::vector<std::uint8_t> indicators(flows.size());
  for (std::size_t b = 0; b < flows.size(); ++b) {
    indicators[b] = static_cast<std::uint8_t>(ti::vein_indicator(flows[b], threshold));
  }
  const std::string expected = records_of(flows, counts, threshold, false);
  EXPECT_EQ(records_of(flows, counts, threshold, true), expected);
  EXPECT_EQ(records_of(flows, counts, 0.0f, false, &indicators), expected);
  EXPECT_EQ(records_of(flows, counts, 0.0f, true, &indicators), expected);
  // Indicators of their own are written as given.
  indicators[0] = 1;
  const std::string own = records_of(flows, counts, 0.0f, true, &indicators);
  const std::string first_block = "\r\n           0  0.0000000E+00\r\n";
  const std::size_t at = expected.find(first_block);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(own.substr(0, at) + own.substr(at, first_block.size()),
            expected.substr(0, at) + "\r\n           1  0.0000000E+00\r\n");
  EXPECT_EQ(own.substr(at + first_block.size()), expected.substr(at + first_block.size()));
}

TEST(TrainingImageWriter, AFailingWriteFromTheCallingThreadIsCaught) {
  std::vector<float> flows(100000, 1.0f);
  core::WorkerPool pool(4);
  const std::optional<textio::FatalCondition> c = textio::catch_fatal([&] {
    ti::write_training_records({100, 100, 10}, flows, 0.5f,
                                textio::TextUnit::create_replacing(2, "/dev/full"), pool, true);
  });
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->error, textio::Fatal::write_error);
  EXPECT_EQ(c->unit, 2);
  EXPECT_EQ(c->file_name, "/dev/full");
}

TEST(DataValues, WrittenValuesReadBackAsThemselves) {
  TempFolder dir;
  const std::string name = (dir.path() / "d.dat").string();
  // Two variables of 7 blocks: values whose shortest text is long, the
  // smallest subnormal, the largest float, negative zero.
  const std::vector<float> values = {0.1f, 1.0f / 3.0f, 1.4e-45f, 3.4028235e38f, -0.0f,
                                     -2.5e-20f, 16777217.0f,
                                     1, 2, 3, 4, 5, 6, 7};
  const std::vector<std::string> names = {"k", "index"};
  model::write_data_values(name, "a title", names, 7, values);
  const model::DataValues back = model::read_data_values(name, 7);
  EXPECT_EQ(back.title, "a title");
  EXPECT_EQ(back.names, names);
  ASSERT_EQ(back.values.size(), values.size());
  EXPECT_EQ(std::memcmp(back.values.data(), values.data(), values.size() * sizeof(float)), 0);
  EXPECT_EQ(model::data_value_text(0.1f), "0.1");
  EXPECT_EQ(model::data_value_text(1.4e-45f), "1e-45");
  // Block records: "0.1 1" first.
  EXPECT_NE(dir.read("d.dat").find("a title\r\n2\r\nk\r\nindex\r\n0.1 1\r\n"), std::string::npos);
}

TEST(DataValues, ReadsAsTheRunReadsThem) {
  TempFolder dir;
  // Nulls keep the value before, a read goes on over records, a slash ends
  // a read; without a count, the reads go on to the end of the file.
  dir.write("c.dat", "t\n2\nk\nphi\n1 2\n,5\n3*7\n\n9\n4 /\n8 /\n");
  const model::DataValues d = model::read_data_values((dir.path() / "c.dat").string(), std::nullopt);
  EXPECT_EQ(d.blocks, 5u);
  EXPECT_EQ(d.values, (std::vector<float>{1, 1, 7, 9, 8, 2, 5, 7, 4, 4}));
  // A read that the end of the file cuts short is the end-of-file condition.
  dir.write("s.dat", "t\n2\nk\nphi\n1 2\n3\n");
  const auto c = textio::catch_fatal(
      [&] { (void)model::read_data_values((dir.path() / "s.dat").string(), std::nullopt); });
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->error, textio::Fatal::end_of_file);
  EXPECT_EQ(model::read_data_values((dir.path() / "s.dat").string(), 1).values,
            (std::vector<float>{1, 2}));
}

TEST(RunNamed, TheProgramsRunWithItsConsoleAndFieldsKept) {
  TempFolder dir;
  std::string data = "t\n1\nk\n";
  for (int b = 0; b < 6 * 5 * 2; ++b) data += std::to_string(1 + b % 7) + "\n";
  dir.write("m.dat", data);
  dir.write("m.par", "START\nm.dat\n1\nm_ti.out\n6 5 2\n0 0 0\n1 1 1\n0.00005\n");
  const testing::ProgramRun program = testing::run_program(dir, "m.par");
  ASSERT_EQ(program.status, 0);
  const std::string program_ti = dir.read("m_ti.out");
  std::filesystem::remove(dir.path() / "m_ti.out");

  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  textio::TextUnit console = textio::TextUnit::memory_output(6, false);
  run::RunConfig config;
  config.flow.threads = 3;
  config.writes_on_calling_thread = true;
  run::FinishedRun finished;
  const int status = run::run_named("m.par", config, console, &finished);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.contents(), program.out);
  EXPECT_EQ(dir.read("m_ti.out"), program_ti);
  EXPECT_TRUE(finished.finished);
  EXPECT_EQ(finished.block_flow.values.size(), 60u);
  EXPECT_EQ(finished.permeability.values[8], 2.0f);
  EXPECT_EQ(finished.solves.size(), 3u);
  EXPECT_EQ(finished.params.threshold, 0.00005f);

  // A missing parameter file: the program's lines, nothing finished.
  textio::TextUnit other = textio::TextUnit::memory_output(6, false);
  run::FinishedRun none;
  std::vector<std::string> problems;
  int missing = -1;
  const auto c = textio::catch_fatal(
      [&] { missing = run::run_named((dir.path() / "no.par").string(), config, other, &none); },
      &problems);
  EXPECT_FALSE(c.has_value());
  EXPECT_EQ(missing, 1);
  EXPECT_FALSE(none.finished);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("does not exist"), std::string::npos);
}

}  // namespace
}  // namespace varek
