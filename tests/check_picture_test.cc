// varek-check --picture through the real program: where the line solver's
// and the converged training images differ, drawn per layer.
//
// The model is uniform (permeability 1, blocks of size 1), 4 x 3 blocks in
// each layer. Its converged pressure falls linearly along x, the same in
// every row, so each face along x carries the same flux q and no other face
// carries any: the end blocks ix = 1 and ix = 4 have the flow q, the middle
// ones 2q. With the pressure 100 on the inlet face and 0 on the outlet face,
// the drop between neighbouring block centres lies between 20 and 33.4
// whether the fixed pressures act half a block or a whole block beyond the
// end blocks' centres, and q = drop x (1/2) / 100000 / 9.81 lies between
// 1.02e-05 and 1.71e-05 (2q from 2.04e-05). At the threshold 1.8e-05 the
// converged image is therefore 0 1 1 0 in every row.
#include <cstring>
#include <string>
#include <vector>


#include <gtest/gtest.h>

#include "difference_pictures.h"
#include "png_picture.h"
#include "test_support.h"

namespace {

using varek::picture::BlockClass;
using varek::testing::TempFolder;

constexpr float threshold = 1.8e-5f;
const std::vector<bool> converged_row = {false, true, true, false};

void write_model(const TempFolder& dir, const std::string& counts, int blocks) {
  std::string data = "uniform\n1\nk\n";
  for (int i = 0; i < blocks; ++i) data += "1.0\n";
  dir.write("run.dat", data);
  dir.write("run.par", varek::testing::parameter_file("run.dat", "1", "run.out", counts,
                                                       "0.5 0.5 0.5", "1 1 1", "1.8e-5"));
}

using Png = varek::testing::PngPicture;
using varek::testing::read_png;

// Checks every block of layer iz of the picture against `expected` (field
// order over the whole grid). The map lies where a pair of the same counts
// and titles puts it: flows that make the same classes stand in for the
// program's.
void expect_classes(const std::string& file, const std::vector<BlockClass>& expected,
                    std::int32_t nz, std::int32_t iz, const std::string& line_source) {
  std::vector<float> line, converged;
  for (BlockClass c : expected) {
    line.push_back(c == BlockClass::both || c == BlockClass::line_only ? 1.0f : 0.0f);
    converged.push_back(c == BlockClass::both || c == BlockClass::converged_only ? 1.0f : 0.0f);
  }
  varek::picture::ImagePair pair;
  pair.nx = 4;
  pair.ny = 3;
  pair.nz = nz;
  pair.line = line;
  pair.converged = converged;
  pair.threshold = threshold;
  pair.model_name = "run.par";
  pair.line_source = line_source;
  const varek::picture::LayerLayout l = varek::picture::difference_layout(pair, iz);
  const Png p = read_png(file);
  ASSERT_TRUE(p.ok) << file;
  ASSERT_EQ(p.width, l.width);
  ASSERT_EQ(p.height, l.height);
  const int bw = l.map.block_width, bh = l.map.block_height;
  for (int iy = 1; iy <= 3; ++iy) {
    for (int ix = 1; ix <= 4; ++ix) {
      const std::size_t i = static_cast<std::size_t>((ix - 1) + 4 * (iy - 1) + 12 * (iz - 1));
      EXPECT_EQ(p.at(l.map_x + bw * (ix - 1) + bw / 2, l.map_y + bh * (3 - iy) + bh / 2),
                varek::picture::class_colour(expected[i]))
          << file << ", block (" << ix << ", " << iy << ", " << iz << ")";
    }
  }
}

TEST(CheckPicture, TwoLayersWithTheLineSolversFlowsFromAFile) {
  TempFolder dir;
  write_model(dir, "4 3 2", 24);
  // The line solver's image as given: layer 1 rows 1 1 1 0, 0 0 1 1 and
  // 0 1 1 0 (the converged one's), layer 2 no vein at all.
  const std::vector<std::vector<bool>> line_rows = {
      {true, true, true, false}, {false, false, true, true}, {false, true, true, false},
      {false, false, false, false}, {false, false, false, false}, {false, false, false, false}};
  std::string ti = "TI\n2 4 3 2\nindicator\nflow\n";
  std::vector<BlockClass> expected;
  for (const auto& row : line_rows) {
    for (std::size_t ix = 0; ix < 4; ++ix) {
      ti += row[ix] ? "1 1.0\n" : "0 1.0E-06\n";
      expected.push_back(row[ix] && converged_row[ix]   ? BlockClass::both
                         : row[ix]                      ? BlockClass::line_only
                         : converged_row[ix]            ? BlockClass::converged_only
                                                        : BlockClass::neither);
    }
  }
  dir.write("line.out", ti);
  const auto r = varek::testing::run_named_program(dir, VAREK_CHECK_PROGRAM,
                                                   "run.par --ti line.out --picture p");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Layer 1: (1,1) line only; (1,2) neither, (2,2) converged only, (4,2)
  // line only. Layer 2: both middle blocks of each row converged only.
  EXPECT_NE(r.out.find("indicators at 1.8000001E-05: 9 of 24 blocks differ"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nwrote p_difference_z1.png\nwrote p_difference_z2.png\n"
                       "note: the z layers where blocks differ (how many): 1 (3), 2 (6)\n"),
            std::string::npos)
      << r.out;
  for (std::int32_t iz = 1; iz <= 2; ++iz) {
    expect_classes((dir.path() / ("p_difference_z" + std::to_string(iz) + ".png")).string(),
                   expected, 2, iz, "--ti line.out");
  }
}

TEST(CheckPicture, OneLayerWithTheLineSolverRun) {
  // The line solver's pressures on so small a uniform model are within its
  // tolerance of the converged ones, far from moving a flow across the
  // threshold: the two images agree.
  TempFolder dir;
  write_model(dir, "4 3 1", 12);
  const auto r = varek::testing::run_named_program(dir, VAREK_CHECK_PROGRAM, "run.par --picture p");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nwrote p_difference_z1.png\nnote: no block differs\n"), std::string::npos)
      << r.out;
  std::vector<BlockClass> expected;
  for (int iy = 0; iy < 3; ++iy) {
    for (bool vein : converged_row) expected.push_back(vein ? BlockClass::both : BlockClass::neither);
  }
  expect_classes((dir.path() / "p_difference_z1.png").string(), expected, 1, 1, "");
}

TEST(CheckPicture, WrongCommandLinesAndOutputsOverAnInput) {
  TempFolder dir;
  write_model(dir, "4 3 1", 12);
  for (const char* args : {"run.par --picture", "run.par --picture p --picture q",
                           "run.par --picture ''"}) {
    const auto r = varek::testing::run_named_program(dir, VAREK_CHECK_PROGRAM, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("usage: varek-check"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
  }
  // A picture's name that is the data file's: refused before anything is
  // solved or written.
  const std::string data = dir.read("run.dat");
  dir.write("k_difference_z1.png", data);
  dir.write("run.par", varek::testing::parameter_file("k_difference_z1.png", "1", "run.out",
                                                       "4 3 1", "0.5 0.5 0.5", "1 1 1", "1.8e-5"));
  const auto r = varek::testing::run_named_program(dir, VAREK_CHECK_PROGRAM, "run.par --picture k");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varek-check: k_difference_z1.png is an input of the model: choose another "
                   "PREFIX for --picture\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.read("k_difference_z1.png"), data);
}

}  // namespace
