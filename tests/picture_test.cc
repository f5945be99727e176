// The picture tool: reading training-image files back, the summary figures,
// the PNG pictures and the .vti file, and the program's exits.
//
// The main fixture is a 3 x 2 x 2 grid whose figures are worked out by hand:
//
//   layer z = 1            layer z = 2          (y up, ix = 1 on the left)
//   iy=2:  0 0 1           iy=2:  1 0 1
//   iy=1:  1 1 0           iy=1:  0 0 0
//
// Vein clusters through faces: {(1,1,1), (2,1,1)} touches ix = 1 only;
// {(3,2,1), (3,2,2)} touches ix = 3 only; {(1,2,2)} on its own. Three
// clusters, the largest of 2 blocks, none joining the two faces.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "layer_pictures.h"
#include "summary.h"
#include "test_support.h"
#include "text_unit.h"
#include "training_image_reader.h"

namespace {

using varek::picture::Outcome;
using varek::picture::Rgb;
using varek::picture::Summary;
using varek::picture::TrainingImage;
using varek::testing::TempFolder;

// A training-image file as the program writes it: CR LF records.
std::string ti_file(const std::string& counts, const std::vector<std::string>& blocks) {
  std::string s = " TI, 1=flow is above threshold, 0=flow     is not above\r\n" + counts +
                  "\r\n Fault is 0 - rock is 1\r\n total flow in block \r\n";
  for (const std::string& b : blocks) s += b + "\r\n";
  return s;
}

// The hand-worked grid; flows in field order (x fastest, then y, then z).
const std::vector<std::string> fixture_blocks = {
    "           1   2.000000    ",  // (1,1,1)
    "           1   3.000000    ",  // (2,1,1)
    "           0  0.5000000    ",  // (3,1,1)
    "           0  0.2500000    ",  // (1,2,1)
    "           0  0.1250000    ",  // (2,2,1)
    "           1   4.000000    ",  // (3,2,1)
    "           0  0.0000000E+00",  // (1,1,2)
    "           0  0.3750000    ",  // (2,1,2)
    "           0  6.2500000E-02",  // (3,1,2)
    "           1   1.000000    ",  // (1,2,2)
    "           0  0.3000000    ",  // (2,2,2)
    "           1   8.000000    ",  // (3,2,2)
};
const std::string fixture_counts = "           2           3           2           2";
const std::vector<float> fixture_flows = {2.0f,   3.0f, 0.5f,    0.25f, 0.125f, 4.0f,
                                          0.0f, 0.375f, 0.0625f, 1.0f,  0.3f,   8.0f};
const std::vector<std::uint8_t> fixture_indicators = {1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1};

Outcome read_text(const std::string& text, TrainingImage& image) {
  varek::textio::TextUnit unit = varek::textio::TextUnit::memory_input(1, text, "x.ti");
  return varek::picture::read_training_image(unit, "x.ti", std::nullopt, image);
}

TrainingImage fixture() {
  TrainingImage image;
  const Outcome r = read_text(ti_file(fixture_counts, fixture_blocks), image);
  EXPECT_TRUE(r.ok) << r.message;
  return image;
}

TEST(PictureReader, ReadsTheBlocksInFieldOrder) {
  const TrainingImage image = fixture();
  EXPECT_EQ(image.nx, 3);
  EXPECT_EQ(image.ny, 2);
  EXPECT_EQ(image.nz, 2);
  EXPECT_EQ(image.indicator, fixture_indicators);
  EXPECT_EQ(image.flow, fixture_flows);  // each text read to its nearest float
  EXPECT_EQ(image.index(2, 1, 1), 11u);  // block (3, 2, 2)
}

TEST(PictureReader, AcceptsWhatTheWriterMayWrite) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<float> flows;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::string two = "2 2 1 1";
  const Case cases[] = {
      {"LF records", "T\n2 2 1 1\nn1\nn2\n0 1.5\n1 2.5\n", {1.5f, 2.5f}},
      {"no ending on the last record", "T\n2 2 1 1\nn1\nn2\n0 1.5\n1 2.5", {1.5f, 2.5f}},
      {"blank records after the blocks", ti_file(two, {"0 1.5", "1 2.5", "", "   "}),
       {1.5f, 2.5f}},
      {"a comma between the values", ti_file(two, {"0, 1.5", "1 ,2.5"}), {1.5f, 2.5f}},
      {"infinite flows", ti_file(two, {"1       Infinity", "0      -Infinity"}), {inf, -inf}},
      {"exponent letters", ti_file(two, {"0 1.5D-01", "1 25e-1"}), {0.15f, 2.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrainingImage image;
    const Outcome r = read_text(c.text, image);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(image.flow, c.flows);
  }
  TrainingImage image;
  ASSERT_TRUE(read_text(ti_file(two, {"0            NaN", "1   1.000000    "}), image).ok);
  EXPECT_TRUE(std::isnan(image.flow[0]));
  EXPECT_EQ(image.indicator, (std::vector<std::uint8_t>{0, 1}));
}

TEST(PictureReader, CountsOfZeroOrBelowMeanNoBlocks) {
  for (const char* counts : {"2 0 5 1", "2 -1 5 1", "2 5 5 -2147483647"}) {
    SCOPED_TRACE(counts);
    TrainingImage image;
    const Outcome r = read_text(ti_file(counts, {}), image);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(image.blocks(), 0u);
  }
}

TEST(PictureReader, RefusesMalformedFilesNamingTheRecord) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // the start of the message
  };
  const std::string two = "2 2 1 1";
  const Case cases[] = {
      {"an empty file", "", "x.ti: the file is empty"},
      {"only a title", "T\r\n", "x.ti, record 2: the file ends before"},
      {"three value columns", ti_file("3 2 1 1", {"0 1", "0 1"}),
       "x.ti, record 2: the first integer is 3"},
      {"a word among the counts", ti_file("2 2 one 1", {}), "x.ti, record 2: expected the four"},
      {"five counts", ti_file("2 2 1 1 1", {"0 1", "0 1"}), "x.ti, record 2: expected the four"},
      {"no column names", "T\n2 2 1 1\n", "x.ti, record 3: the file ends before"},
      {"one column name", "T\n2 2 1 1\nn1\n", "x.ti, record 4: the file ends before"},
      {"no block record", ti_file(two, {}), "x.ti, record 5: the file ends after 0 of the 2"},
      {"a block record cut short", ti_file(two, {"0 1.5", "1"}),
       "x.ti, record 6: the file ends after 1 of the 2"},
      {"indicator 2", ti_file(two, {"2 1.5", "1 1"}), "x.ti, record 5: a block record holds"},
      {"indicator -1", ti_file(two, {"0 1.5", "-1 1"}), "x.ti, record 6: a block record holds"},
      {"indicator written as a real", ti_file(two, {"1.0 1.5", "1 1"}),
       "x.ti, record 5: a block record holds"},
      {"a word for the flow", ti_file(two, {"1 abc", "1 1"}),
       "x.ti, record 5: a block record holds"},
      {"a flow beyond 32 bits", ti_file(two, {"1 1e60", "1 1"}),
       "x.ti, record 5: a block record holds"},
      {"nan in lower case", ti_file(two, {"1 1", "1 nan"}), "x.ti, record 6: a block record holds"},
      {"a third value", ti_file(two, {"1 1.5 7", "1 1"}), "x.ti, record 5: a block record holds"},
      {"a repeat count", ti_file(two, {"2*1", "1 1"}), "x.ti, record 5: a block record holds"},
      {"a null value", ti_file(two, {"1,,2", "1 1"}), "x.ti, record 5: a block record holds"},
      {"a slash", ti_file(two, {"1 1", "1 1/"}), "x.ti, record 6: a block record holds"},
      {"a block too many", ti_file(two, {"1 1", "1 1", "0 1"}),
       "x.ti, record 7: more records follow the 2 block records"},
      {"counts beyond what the tool reads", ti_file("2 100000 100000 100", {}),
       "x.ti, record 2: the counts 100000 x 100000 x 100 are more blocks than the 100000000"},
      {"the largest counts", ti_file("2 2147483647 2147483647 2147483647", {}),
       "x.ti, record 2: the counts 2147483647 x 2147483647 x 2147483647 are more blocks"},
      {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18),
       "x.ti, record 2: expected the four integers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrainingImage image;
    const Outcome r = read_text(c.text, image);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    EXPECT_EQ(r.message.find('\n'), std::string::npos);
    EXPECT_EQ(image.blocks(), 0u);
  }
}

TEST(PictureReader, RefusesCountsTheFileIsTooShortFor) {
  // 10^7 block records need at least 4 * 10^7 bytes; refused before any
  // storage is taken.
  TempFolder dir;
  dir.write("big.ti", ti_file("2 1000 1000 10", {"0 1", "0 1"}));
  TrainingImage image;
  const Outcome r =
      varek::picture::read_training_image((dir.path() / "big.ti").string(), image);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("record 2: the counts 1000 x 1000 x 10 announce 10000000 block "
                           "records, more than a file of"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(image.flow.capacity(), 0u);
}

TEST(PictureSummary, HandWorkedGrid) {
  const TrainingImage image = fixture();
  const Summary s = varek::picture::summarise(image);
  EXPECT_EQ(s.blocks, 12u);
  EXPECT_EQ(s.vein_blocks, 5u);
  EXPECT_EQ(s.nan_blocks, 0u);
  EXPECT_EQ(s.clusters, 3u);
  EXPECT_EQ(s.largest_cluster, 2u);
  EXPECT_FALSE(s.inlet_joined_to_outlet);
  // Sorted flows: 0, 1/16, 1/8, 1/4, 0.3, 3/8, 1/2, 1, 2, 3, 4, 8. Nearest
  // rank ceil(p * 12): 10 % -> 2nd, 50 % -> 6th, 90 % -> 11th, 99 % -> 12th.
  ASSERT_TRUE(s.quantiles.has_value());
  EXPECT_EQ(*s.quantiles, (std::array<float, 6>{0.0f, 0.0625f, 0.375f, 4.0f, 8.0f, 8.0f}));
  // Rock flows reach 0.5, vein flows start at 1: the threshold was in [0.5, 1).
  EXPECT_TRUE(s.indicators_follow_one_threshold);
  EXPECT_EQ(s.highest_rock_flow, 0.5f);
  EXPECT_EQ(s.lowest_vein_flow, 1.0f);
  // Adding blocks from the highest flow down: 8, 4 (ix = 3), 3, 2 (ix = 1 and
  // 2), 1 (ix = 1, alone), then 0.5 at (3,1,1) joins (2,1,1) to (3,2,1): the
  // faces join once a threshold lets 0.5 be a vein.
  EXPECT_EQ(s.joining_threshold, 0.5f);
}

TEST(PictureSummary, ChannelAcrossTheGrid) {
  //   iy=3:  0 0 0 0
  //   iy=2:  0 1 1 1     one cluster of 5 blocks from ix = 1 to ix = 4,
  //   iy=1:  1 1 0 0     and the lone (1,3,1) is no vein.
  const std::vector<std::string> blocks = {"1 9", "1 8", "0 1", "0 1", "0 1", "1 7",
                                           "1 6", "1 5", "0 2", "0 1", "0 1", "0 1"};
  TrainingImage image;
  ASSERT_TRUE(read_text(ti_file("2 4 3 1", blocks), image).ok);
  const Summary s = varek::picture::summarise(image);
  EXPECT_EQ(s.vein_blocks, 5u);
  EXPECT_EQ(s.clusters, 1u);
  EXPECT_TRUE(s.inlet_joined_to_outlet);
  EXPECT_EQ(s.joining_clusters, 1u);
  EXPECT_EQ(s.largest_joining_cluster, 5u);
  // The channel's lowest flow is 5: thresholds below 5 keep it whole.
  EXPECT_EQ(s.joining_threshold, 5.0f);
  EXPECT_EQ(s.highest_rock_flow, 2.0f);
  EXPECT_EQ(s.lowest_vein_flow, 5.0f);
}

TEST(PictureSummary, CornersDoNotJoinAndNanFlowsAreNoVeins) {
  //   iy=2:  0 1      two clusters that touch only at a corner; the NaN
  //   iy=1:  1 0      block is counted apart and breaks the threshold rule.
  const std::vector<std::string> blocks = {"1 4", "0 NaN", "0 1", "1 3"};
  TrainingImage image;
  ASSERT_TRUE(read_text(ti_file("2 2 2 1", blocks), image).ok);
  const Summary s = varek::picture::summarise(image);
  EXPECT_EQ(s.clusters, 2u);
  EXPECT_EQ(s.largest_cluster, 1u);
  EXPECT_FALSE(s.inlet_joined_to_outlet);
  EXPECT_EQ(s.nan_blocks, 1u);
  EXPECT_EQ(s.quantiles->front(), 1.0f);
  EXPECT_EQ(s.quantiles->back(), 4.0f);
  // Highest first: 4 at (1,1) on the inlet face, 3 at (2,2) on the outlet
  // face, then 1 at (1,2) joins them.
  EXPECT_EQ(s.joining_threshold, 1.0f);
}

TEST(PictureSummary, IndicatorsThatNoThresholdMakes) {
  TrainingImage image;
  ASSERT_TRUE(read_text(ti_file("2 2 1 1", {"1 1", "0 2"}), image).ok);
  EXPECT_FALSE(varek::picture::summarise(image).indicators_follow_one_threshold);
}

TEST(PictureLayers, AtMostTwelveSpreadEvenly) {
  using varek::picture::layers_to_draw;
  // 1 + round(k * 14 / 11) for k = 0..11: 0, 1.27, 2.55, 3.82, 5.09, 6.36,
  // 7.64, 8.91, 10.18, 11.45, 12.73, 14.
  EXPECT_EQ(layers_to_draw(15, 12),
            (std::vector<std::int32_t>{1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15}));
  EXPECT_EQ(layers_to_draw(12, 12).size(), 12u);
  EXPECT_EQ(layers_to_draw(1, 12), (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(layers_to_draw(0, 12).empty());
  const auto many = layers_to_draw(2147483647, 12);
  EXPECT_EQ(many.front(), 1);
  EXPECT_EQ(many.back(), 2147483647);
}

TEST(PictureLayers, MapGeometry) {
  using varek::picture::map_geometry;
  // 600 / 3 = 200 pixels per block, capped at 32.
  const auto small = map_geometry(3, 2);
  EXPECT_EQ(small.block_pixels, 32);
  EXPECT_EQ(small.width, 96);
  EXPECT_EQ(small.height, 64);
  // 600 / 200 = 3.
  const auto full = map_geometry(200, 200);
  EXPECT_EQ(full.width, 600);
  EXPECT_EQ(full.block_pixels, 3);
  // More than 4096 across: sampled to 4096 pixels on the long side.
  const auto wide = map_geometry(100000, 1);
  EXPECT_EQ(wide.block_pixels, 0);
  EXPECT_EQ(wide.width, 4096);
  EXPECT_EQ(wide.height, 1);
}

// A PNG file read back through libpng.
struct Picture {
  bool ok = false;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Picture read_png(const std::filesystem::path& file) {
  Picture p;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, file.string().c_str()) == 0) return p;
  png.format = PNG_FORMAT_RGB;
  p.width = static_cast<int>(png.width);
  p.height = static_cast<int>(png.height);
  p.rgb.resize(PNG_IMAGE_SIZE(png));
  p.ok = png_image_finish_read(&png, nullptr, p.rgb.data(), 0, nullptr) != 0;
  return p;
}

// The centre pixel of block (ix, iy) (1-based) of a 32-pixel-per-block map
// with ny rows, y pointing up.
Rgb block_pixel(const Picture& p, int ix, int iy, int ny) {
  return p.at(varek::picture::map_left + 32 * (ix - 1) + 16,
              varek::picture::map_top + 32 * (ny - iy) + 16);
}

struct PictureRun {
  int status = -1;
  std::string out, err;
};

PictureRun run_picture(const TempFolder& folder, const std::string& args) {
  const std::string cmd = "cd '" + folder.path().string() + "' && '" + VAREK_PICTURE_PROGRAM +
                          "' " + args + " < /dev/null > .stdout 2> .stderr";
  const int raw = std::system(cmd.c_str());
  PictureRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = folder.read(".stdout");
  r.err = folder.read(".stderr");
  std::filesystem::remove(folder.path() / ".stdout");
  std::filesystem::remove(folder.path() / ".stderr");
  return r;
}

std::vector<std::string> files_in(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PictureProgram, WritesSummaryPicturesAndVti) {
  TempFolder dir;
  dir.write("TI.out", ti_file(fixture_counts, fixture_blocks));
  const PictureRun r = run_picture(dir, "TI.out --vti-ascii");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("TI.out: 3 x 2 x 2 = 12 blocks\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  vein blocks (indicator 1): 5 (41.67 %)\n"), std::string::npos);
  EXPECT_NE(r.out.find("  vein clusters joined through faces: 3, the largest of 2 blocks\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  a vein cluster joins the faces ix = 1 and ix = 3: no\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("    50 %  0.3750000\n"), std::string::npos);
  EXPECT_NE(r.out.find("    0.5000000 <= t < 1.000000\n"), std::string::npos);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"TI.out", "TI.vti", "TI_flow_z1.png",
                                                     "TI_flow_z2.png", "TI_indicator_z1.png",
                                                     "TI_indicator_z2.png"}));

  // The file begins with the PNG signature.
  EXPECT_EQ(dir.read("TI_indicator_z1.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  const Picture ind1 = read_png(dir.path() / "TI_indicator_z1.png");
  ASSERT_TRUE(ind1.ok);
  EXPECT_GE(ind1.width, varek::picture::map_left + 96);
  EXPECT_GE(ind1.height, varek::picture::map_top + 64);
  using varek::picture::rock_colour;
  using varek::picture::vein_colour;
  // Layer 1, y up: the bottom row is 1 1 0, the top row 0 0 1.
  EXPECT_EQ(block_pixel(ind1, 1, 1, 2), vein_colour);
  EXPECT_EQ(block_pixel(ind1, 2, 1, 2), vein_colour);
  EXPECT_EQ(block_pixel(ind1, 3, 1, 2), rock_colour);
  EXPECT_EQ(block_pixel(ind1, 1, 2, 2), rock_colour);
  EXPECT_EQ(block_pixel(ind1, 3, 2, 2), vein_colour);
  const Picture ind2 = read_png(dir.path() / "TI_indicator_z2.png");
  ASSERT_TRUE(ind2.ok);
  EXPECT_EQ(block_pixel(ind2, 1, 2, 2), vein_colour);
  EXPECT_EQ(block_pixel(ind2, 1, 1, 2), rock_colour);

  // Layer 2 holds the highest flow (8 at (3,2,2)), the lowest positive flow
  // (1/16 at (3,1,2)) and a flow of 0 (at (1,1,2)).
  const Picture flow2 = read_png(dir.path() / "TI_flow_z2.png");
  ASSERT_TRUE(flow2.ok);
  EXPECT_EQ(block_pixel(flow2, 3, 2, 2), varek::picture::scale_high_colour);
  EXPECT_EQ(block_pixel(flow2, 3, 1, 2), varek::picture::scale_low_colour);
  EXPECT_EQ(block_pixel(flow2, 1, 1, 2), varek::picture::no_flow_colour);
  // The colour bar and its labels make the flow picture wider than the map.
  EXPECT_GT(flow2.width, varek::picture::map_left + 96 + 100);

  // The .vti file: one cell per block with both columns, in field order.
  const std::string vti = dir.read("TI.vti");
  EXPECT_EQ(vti.rfind("<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\"", 0), 0u);
  EXPECT_NE(vti.find("WholeExtent=\"0 3 0 2 0 2\""), std::string::npos);
  auto array = [&](const std::string& name) {
    const std::string open = "Name=\"" + name + "\" format=\"ascii\">";
    const std::size_t from = vti.find(open);
    EXPECT_NE(from, std::string::npos) << name;
    const std::size_t begin = from + open.size();
    const std::size_t end = vti.find("</DataArray>", begin);
    std::vector<std::string> values;
    std::istringstream in(vti.substr(begin, end - begin));
    for (std::string v; in >> v;) values.push_back(v);
    return values;
  };
  const std::vector<std::string> indicators = array("indicator");
  ASSERT_EQ(indicators.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(indicators[i], fixture_indicators[i] ? "1" : "0") << i;
  }
  const std::vector<std::string> flows = array("flow");
  ASSERT_EQ(flows.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(std::strtof(flows[i].c_str(), nullptr), fixture_flows[i]) << i;
  }
  std::size_t opened = 0, closed = 0;
  for (std::size_t at = 0; (at = vti.find("<DataArray", at)) != std::string::npos; ++at) ++opened;
  for (std::size_t at = 0; (at = vti.find("</DataArray>", at)) != std::string::npos; ++at) ++closed;
  EXPECT_EQ(opened, 2u);
  EXPECT_EQ(closed, 2u);
  EXPECT_EQ(vti.substr(vti.size() - 11), "</VTKFile>\n");
}

TEST(PictureProgram, PrefixAndFlowsThatAreNotNumbers) {
  TempFolder dir;
  dir.write("t.ti", ti_file("2 2 1 1", {"0            NaN", "1       Infinity"}));
  const PictureRun r = run_picture(dir, "t.ti out --vti-ascii");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  blocks whose flow is not a number: 1\n"), std::string::npos) << r.out;
  const Picture flow = read_png(dir.path() / "out_flow_z1.png");
  ASSERT_TRUE(flow.ok);
  EXPECT_EQ(block_pixel(flow, 1, 1, 1), varek::picture::nan_colour);
  // ASCII cell data takes no words: NaN as -1, infinity as the largest float.
  const std::string vti = dir.read("out.vti");
  EXPECT_NE(vti.find(" -1 3.4028235e+38\n"), std::string::npos) << vti;
}

TEST(PictureProgram, PicturesOfAtMostTwelveLayers) {
  TempFolder dir;
  dir.write("deep.ti", ti_file("2 1 1 15", std::vector<std::string>(15, "1 1.0")));
  const PictureRun r = run_picture(dir, "deep.ti");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("note: pictures of 12 of the 15 z layers: 1, 2, 4, 5, 6, 7, 9, 10, 11, "
                       "12, 14, 15\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("note: the other 3 layers are left out"), std::string::npos);
  EXPECT_TRUE(dir.exists("deep_indicator_z01.png"));
  EXPECT_TRUE(dir.exists("deep_flow_z15.png"));
  EXPECT_FALSE(dir.exists("deep_flow_z03.png"));
  EXPECT_FALSE(dir.exists("deep_indicator_z08.png"));
  EXPECT_EQ(files_in(dir).size(), 1u + 1u + 24u);
}

TEST(PictureProgram, RefusedInputsLeaveNoOutput) {
  struct Case {
    const char* what;
    std::string file;  // written as bad.ti unless empty
    std::string args;
    int status;
    std::string err;  // the start of standard error
  };
  std::string garbage(4096, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  const Case cases[] = {
      {"a block record with a word", ti_file("2 2 1 1", {"0 1", "1 x"}), "bad.ti", 1,
       "varek-picture: bad.ti, record 6: a block record holds an indicator (0 or 1) and a flow"},
      {"binary garbage", garbage, "bad.ti", 1, "varek-picture: bad.ti, record 2: "},
      {"huge counts in a short file", ti_file("2 50000 2000 1", {"0 1"}), "bad.ti", 1,
       "varek-picture: bad.ti, record 2: the counts 50000 x 2000 x 1 announce 100000000"},
      {"a missing file", "", "missing.ti", 1, "varek-picture: missing.ti: no such file\n"},
      {"a prefix in a missing folder", ti_file("2 1 1 1", {"0 1"}), "bad.ti no/out", 1,
       "varek-picture: no/out.vti: cannot create the file (No such file or directory)\n"},
      {"no argument", "", "", 2,
       "varek-picture: no training-image file is named\nusage: varek-picture TI_FILE "},
      {"three arguments", "", "a b c", 2,
       "varek-picture: unexpected argument c\nusage: varek-picture TI_FILE "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    if (!c.file.empty()) dir.write("bad.ti", c.file);
    const PictureRun r = run_picture(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(files_in(dir), c.file.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{"bad.ti"});
  }
}

TEST(PictureProgram, NeverReplacesTheTrainingImage) {
  // The default prefix of T.vti is T, whose .vti file is T.vti itself.
  TempFolder dir;
  const std::string ti = ti_file("2 1 1 1", {"1 1.0"});
  dir.write("T.vti", ti);
  const PictureRun r = run_picture(dir, "./T.vti");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is the training-image file itself"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("T.vti"), ti);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"T.vti"}));
}

TEST(PictureProgram, GridWithoutBlocks) {
  TempFolder dir;
  dir.write("empty.ti", ti_file("2 0 50 1", {}));
  const PictureRun r = run_picture(dir, "empty.ti");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "empty.ti: 0 x 50 x 1 blocks: the grid has no blocks\n"
            "no pictures: the grid has no blocks\n");
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"empty.ti"}));
}

}  // namespace
