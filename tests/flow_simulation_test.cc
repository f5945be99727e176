// The flow-simulation stage, between its banners and after the data file as
// the run driver orders them: the permeability it solves with and which
// solve fills the pressure field, whether the solves run one after another
// or side by side.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_file.h"
#include "flow_simulation.h"
#include "grid.h"
#include "lsor_solve.h"
#include "test_support.h"
#include "text_unit.h"

namespace model = varek::model;
namespace textio = varek::textio;

namespace varek::flow {
namespace {

using varek::testing::TempFolder;
using varek::testing::grid_of;

struct Stage {
  core::Field permeability, pressure;
  std::string console;
};

// The stage on three threads, side by side where the solves allow, unless
// `config` says otherwise; the data file is read between the banners, as
// the run driver reads it.
FlowConfig three_threads() {
  FlowConfig config;
  config.threads = 3;
  return config;
}

Stage run_stage(const core::Grid& g, int column, const std::string& data,
                const FlowConfig& config = three_threads()) {
  TempFolder dir;
  dir.write("k.dat", data);
  Stage s{core::make_field(g), core::make_field(g), {}};
  textio::TextUnit console = textio::TextUnit::memory_output(6, false);
  core::WorkerPool pool(3);
  write_start_banner(console);
  model::read_data_file((dir.path() / "k.dat").string(), column, s.permeability, pool);
  simulate_flow(g, s.permeability, s.pressure, config, console, pool);
  write_finish_banner(console);
  s.console = console.contents();
  return s;
}

TEST(SimulateFlow, RecordValuesCarryOverBetweenReads) {
  // nvar 3, column 3. Block 2 ends its read with a slash, block 3 has a null
  // value in the third place: both keep the third value of the read before.
  // Block 4 spreads its values over three records, one per record.
  const Stage s = run_stage(grid_of(4, 1, 1), 3,
                            "title\n3\nporo\nfacies\nperm\n"
                            "1 2 5.5\n"
                            "7 8 /\n"
                            "1,2,,\n"
                            "1\n2\n-3.25\n"
                            "surplus records are never read\n");
  EXPECT_EQ(s.permeability.values, (std::vector<float>{5.5f, 5.5f, 5.5f, -3.25f}));
  EXPECT_EQ(s.console, "\n PERCOLA Version: 2.000\n\n\n PERCOLA Version: 2.000 Finished\n\n");
}

TEST(SimulateFlow, ValuesAsReadAndAColumnBeyondTheRead) {
  const Stage s = run_stage(grid_of(3, 1, 1), 1, "t\n1\nk\n0.001\n0.0005\n0.0\n");
  EXPECT_EQ(s.permeability.values, (std::vector<float>{0.001f, 0.0005f, 0.0f}));
  // All three solve as 0.001: a uniform row, so the pressures are the linear
  // profile 83.3, 50, 16.7.
  EXPECT_NEAR(s.pressure.values[0], 100.0 - 100.0 * 0.5 / 3, 0.05);
  EXPECT_NEAR(s.pressure.values[1], 50.0, 0.05);
  EXPECT_NEAR(s.pressure.values[2], 100.0 * 0.5 / 3, 0.05);

  // A column beyond nvar is never assigned: every block reads 0.0.
  const Stage beyond = run_stage(grid_of(2, 1, 1), 4, "t\n2\na\nb\n1 2\n3 4\n");
  EXPECT_EQ(beyond.permeability.values, (std::vector<float>{0.0f, 0.0f}));
}

TEST(SimulateFlow, WhichSolveFillsThePressureField) {
  // One block: no solve, the pressure stays 0.0.
  EXPECT_EQ(run_stage(grid_of(1, 1, 1), 1, "t\n1\nk\n2\n").pressure.values,
            (std::vector<float>{0.0f}));

  // A grid one block thick in x: the y solve runs first and its pressures
  // land at the blocks they stand for, linear along y.
  const Stage y = run_stage(grid_of(1, 4, 2), 1, "t\n1\nk\n" + std::string(8 * 2, ' ') + "\n" +
                                                     "1\n1\n1\n1\n1\n1\n1\n1\n");
  for (int iz = 0; iz < 2; ++iz) {
    for (int iy = 0; iy < 4; ++iy) {
      EXPECT_NEAR(y.pressure.values[iy + 4 * iz], 100.0 - 100.0 * (iy + 0.5) / 4, 0.1);
    }
  }
  // One block thick in x and y: the z solve.
  const Stage z = run_stage(grid_of(1, 1, 3), 1, "t\n1\nk\n1\n1\n1\n");
  for (int iz = 0; iz < 3; ++iz) {
    EXPECT_NEAR(z.pressure.values[iz], 100.0 - 100.0 * (iz + 0.5) / 3, 0.1);
  }

  // The x solve is the one that stays, not the last one: along y the
  // pressures of a uniform 3 x 2 grid do not change.
  const Stage x = run_stage(grid_of(3, 2, 1), 1, "t\n1\nk\n1\n1\n1\n1\n1\n1\n");
  for (int iy = 0; iy < 2; ++iy) {
    for (int ix = 0; ix < 3; ++ix) {
      EXPECT_NEAR(x.pressure.values[ix + 3 * iy], 100.0 - 100.0 * (ix + 0.5) / 3, 0.1);
    }
  }
}


TEST(SideBySide, ThreadShares) {
  struct Case {
    int threads;
    std::vector<std::size_t> rows;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      // 13 spare threads split 6.5 : 6.5; the tie goes to the first solve.
      {15, {200, 200}, {8, 7}},
      // 2 spare by 101 : 11, i.e. 1.80 and 0.20: one whole, one by remainder.
      {4, {100, 10}, {3, 1}},
      {2, {200, 200}, {1, 1}},
      // Fewer threads than solves, or a single solve: one after another.
      {1, {200, 200}, {}},
      {15, {200}, {}},
      {2, {5, 5, 5}, {}},
      // Rows of one block still get their thread.
      {3, {1, 1, 1}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(side_by_side_threads(c.threads, c.rows), c.want) << c.threads << " threads";
  }
}

FlowConfig config_of(int threads, LsorKernel kernel, bool side_by_side = true) {
  FlowConfig config;
  config.threads = threads;
  config.kernel = kernel;
  config.side_by_side = side_by_side;
  return config;
}

bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(SideBySide, SameBytesAsOneAfterAnother) {
  // A 9 x 7 x 3 model with a contrast of 1e7 and long blocks in x, whose x
  // and y solves both reach the sweep limit (two messages, whose order
  // matters), and the same with a few blocks so permeable that the y
  // coefficients overflow, so that the y solve meets values that are not
  // finite and is done again with every value kept. With long blocks in y
  // instead, the x coefficients overflow: the solve done again is the first,
  // whose pressures fill the field. Whether the solves run in turn (one
  // thread, or three threads with side by side turned off), side by side
  // (three threads) or with the straightforward kernel, the console and
  // every pressure are the same bits.
  core::Grid long_in_x = grid_of(9, 7, 3);
  long_in_x.xsize = 640;  // long blocks in x: the solves converge slowly
  core::Grid long_in_y = grid_of(9, 7, 3);
  long_in_y.ysize = 640;
  std::uint32_t state = 20261222u;
  std::string values;
  std::string overflowing;
  for (int b = 0; b < 9 * 7 * 3; ++b) {
    state = state * 1664525u + 1013904223u;
    const int decade = static_cast<int>(state >> 29);  // 0 .. 7
    const std::string v = "1.5e" + std::to_string(decade - 3);
    values += v + "\n";
    overflowing += (b % 17 == 5 ? std::string("3e38") : v) + "\n";
  }
  struct Case {
    const char* what;
    const core::Grid& grid;
    const std::string& data;
    bool two_at_the_limit;
  };
  for (const Case& c : {Case{"x and y at the limit", long_in_x, values, true},
                        Case{"y done again", long_in_x, overflowing, false},
                        Case{"x done again", long_in_y, overflowing, false}}) {
    SCOPED_TRACE(c.what);
    const std::string file = "t\n1\nk\n" + c.data;
    const core::Grid& g = c.grid;
    const Stage reference = run_stage(g, 1, file, config_of(3, LsorKernel::reference));
    const Stage in_turn = run_stage(g, 1, file, config_of(1, LsorKernel::fast));
    const Stage in_turn_on_three = run_stage(g, 1, file, config_of(3, LsorKernel::fast, false));
    const Stage together = run_stage(g, 1, file, config_of(3, LsorKernel::fast));
    if (c.two_at_the_limit) {
      // The fixture does what it is for: two solves at the limit.
      std::size_t messages = 0;
      for (std::size_t at = reference.console.find("CONVERGENCE(LSOR)"); at != std::string::npos;
           at = reference.console.find("CONVERGENCE(LSOR)", at + 1)) {
        ++messages;
      }
      EXPECT_EQ(messages, 2u);
    }
    EXPECT_EQ(in_turn.console, reference.console);
    EXPECT_EQ(in_turn_on_three.console, reference.console);
    EXPECT_EQ(together.console, reference.console);
    EXPECT_TRUE(same_bits(in_turn.pressure.values, reference.pressure.values));
    EXPECT_TRUE(same_bits(in_turn_on_three.pressure.values, reference.pressure.values));
    EXPECT_TRUE(same_bits(together.pressure.values, reference.pressure.values));
  }
}

}  // namespace
}  // namespace varek::flow
