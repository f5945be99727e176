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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "axis_ticks.h"
#include "bitmap_font.h"
#include "command_line.h"
#include "grid_overview.h"
#include "layer_pictures.h"
#include "summary.h"
#include "png_picture.h"
#include "test_support.h"
#include "text_unit.h"
#include "training_image_reader.h"

namespace {

using varek::textio::Outcome;
using varek::picture::Rgb;
using varek::ti::Summary;
using varek::ti::TrainingImage;
using varek::testing::TempFolder;

// A training-image file as the program writes it: CR LF records.
std::string ti_file(const std::string& counts, const std::vector<std::string>& blocks) {
  // Four records come before the blocks: the title, the counts and two column names. So blocks[i]
  // is record 5 + i, and the record numbers expected in the refusal messages rest on that.
  std::string s = " TI, 1=flow is above threshold, 0=flow     is not above\r\n" + counts +
                  "\r\n Fault is 0 - rock is 1\r\n total flow in block \r\n";
  // The last block also gets its CR LF, so a text whose last record has no ending has to be
  // spelled out by hand, as the reader's acceptance cases do.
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
// The first integer is the number of value columns, not a grid size; nx = 3, ny = 2 and nz = 2
// follow it.
const std::string fixture_counts = "           2           3           2           2";
// These run in step with fixture_blocks, entry for entry. All but 0.3 are exact in binary, so the
// tests can compare them with == once each text has been read to its nearest float.
const std::vector<float> fixture_flows = {2.0f,   3.0f, 0.5f,    0.25f, 0.125f, 4.0f,
                                          0.0f, 0.375f, 0.0625f, 1.0f,  0.3f,   8.0f};
// The ones stand at offsets 0, 1, 5, 9 and 11, which are blocks (1,1,1), (2,1,1), (3,2,1), (1,2,2)
// and (3,2,2). A change here has to be made in fixture_blocks as well, and the summary figures
// worked out again.
const std::vector<std::uint8_t> fixture_indicators = {1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1};

Outcome read_text(const std::string& text, TrainingImage& image) {
  varek::textio::TextUnit unit = varek::textio::TextUnit::memory_input(1, text, "x.ti");
  return varek::ti::read_training_image(unit, "x.ti", std::nullopt, image);
}

// The check is EXPECT and not ASSERT because a fatal GoogleTest assertion can stand only in a
// function that returns void. After a failed read the caller still gets an image, and its own
// checks then fail too.
TrainingImage fixture() {
  TrainingImage image;
  const Outcome r = read_text(ti_file(fixture_counts, fixture_blocks), image);
  EXPECT_TRUE(r.ok) << r.message;
  return image;
}

// The context the program draws a training-image file with.
struct Drawn {
  // The context is made from the image and the summary beside it. Keeping the three in one heap
  // object means that their addresses hold when the pointer is handed back, so anything the
  // context refers to in them lives as long as it does.
  TrainingImage image;
  Summary summary;
  varek::picture::PictureContext context;
};
std::unique_ptr<Drawn> drawn(const std::string& text, const std::string& file_name) {
  auto d = std::make_unique<Drawn>();
  const Outcome r = read_text(text, d->image);
  EXPECT_TRUE(r.ok) << r.message;
  d->summary = varek::ti::summarise(d->image);
  d->context = varek::picture::picture_context(d->image, d->summary, file_name);
  return d;
}

TEST(PictureReader, ReadsTheBlocksInFieldOrder) {
  const TrainingImage image = fixture();
  EXPECT_EQ(image.nx, 3);
  EXPECT_EQ(image.ny, 2);
  EXPECT_EQ(image.nz, 2);
  EXPECT_EQ(image.indicator, fixture_indicators);
  EXPECT_EQ(image.flow, fixture_flows);  // each text read to its nearest float
  // index counts from 0 with x fastest: 2 + 3 * 1 + 6 * 1 = 11, the last of the 12 blocks.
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
  // One case has a zero, one a single negative count, and one a negative count of the largest size
  // beside two positive ones. In each, blocks() has to be 0 rather than a negative product turned
  // into a huge unsigned number.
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
      // Every record a run writes ends with its line end: a last one
      // without it is a file cut short (fault_pictures_test.cc has more).
      {"no ending on the last record", "T\n2 2 1 1\nn1\nn2\n0 1.5\n1 2.5",
       "x.ti, record 6: the file ends inside this record, which has no line end"},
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
      varek::ti::read_training_image((dir.path() / "big.ti").string(), image);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("record 2: the counts 1000 x 1000 x 10 announce 10000000 block "
                           "records, more than a file of"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(image.flow.capacity(), 0u);
}

TEST(PictureSummary, HandWorkedGrid) {
  const TrainingImage image = fixture();
  const Summary s = varek::ti::summarise(image);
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
  const Summary s = varek::ti::summarise(image);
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
  const Summary s = varek::ti::summarise(image);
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
  EXPECT_FALSE(varek::ti::summarise(image).indicators_follow_one_threshold);
}

TEST(PictureLayers, AtMostTwelveSpreadEvenly) {
  using varek::picture::layers_to_draw;
  // 1 + round(k * 14 / 11) for k = 0..11: 0, 1.27, 2.55, 3.82, 5.09, 6.36,
  // 7.64, 8.91, 10.18, 11.45, 12.73, 14.
  EXPECT_EQ(layers_to_draw(15, 12),
            (std::vector<std::int32_t>{1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15}));
  // With exactly as many layers as may be drawn, none is skipped and none repeated.
  EXPECT_EQ(layers_to_draw(12, 12).size(), 12u);
  EXPECT_EQ(layers_to_draw(1, 12), (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(layers_to_draw(0, 12).empty());
  // The spacing works with k * (n - 1), which for k = 11 is far more than 32 bits hold. The first
  // and the last layer still have to come out exactly.
  const auto many = layers_to_draw(2147483647, 12);
  EXPECT_EQ(many.front(), 1);
  EXPECT_EQ(many.back(), 2147483647);
}

TEST(PictureLayers, MapGeometry) {
  using varek::picture::layer_map_sizing;
  using varek::picture::map_geometry;
  using varek::picture::section_map_sizing;
  // The sizes are in pixels. A block size of 0 marks a map that is sampled because it has more
  // blocks than pixels, so there is no whole number of pixels per block.
  struct Case {
    const char* what;
    std::int64_t columns, rows;
    varek::picture::MapSizing sizing;
    int width, height, block_width, block_height;
  };
  const Case cases[] = {
      // 600 / 3 = 200 pixels per block, capped at 64.
      {"a tiny grid", 3, 2, layer_map_sizing, 192, 128, 64, 64},
      {"one block", 1, 1, layer_map_sizing, 64, 64, 64, 64},
      // 600 / 200 = 3.
      {"the long side near 600 pixels", 200, 200, layer_map_sizing, 600, 600, 3, 3},
      // 600 / 1000 rounds up to 1 pixel; 5 rows of ceil(64 / 5) = 13 pixels.
      {"a thin grid keeps 64 pixels across its short side", 1000, 5, layer_map_sizing, 1000, 65,
       1, 13},
      // More than 4096 across: sampled to 4096 pixels, the single row 64 high.
      {"sampled", 100000, 1, layer_map_sizing, 4096, 64, 0, 0},
      // 20 layers: ceil(96 / 20) = 5 pixels, raised to the least 6 a layer.
      {"a flat section", 400, 20, section_map_sizing, 400, 120, 1, 6},
      // 600 / 40 = 15 pixels a block; 6 layers of 15 would be 90 < 96 pixels,
      // so each layer is ceil(96 / 6) = 16 high.
      {"a section of square blocks", 40, 6, section_map_sizing, 600, 96, 15, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = map_geometry(c.columns, c.rows, c.sizing);
    EXPECT_EQ(m.width, c.width);
    EXPECT_EQ(m.height, c.height);
    // The block size is checked beside the map size because one does not follow from the other
    // when sampling: the sampled case is 4096 x 64 pixels with a block size of 0 x 0.
    EXPECT_EQ(m.block_width, c.block_width);
    EXPECT_EQ(m.block_height, c.block_height);
  }
}

TEST(PictureAxes, TickChoice) {
  using varek::picture::axis_ticks;
  // Both spacings are in pixels: pixels_per_block turns a distance in blocks into one on the
  // picture, and min_spacing is the room that a label needs.
  struct Case {
    const char* what;
    std::int32_t n;
    double pixels_per_block, min_spacing;
    std::vector<std::int32_t> ticks;
  };
  // A multiple of the step is dropped when it is less than half of min_spacing from an end. With
  // 12 blocks at 10 pixels, the 10 is 20 pixels from the 12 and goes (20 < 22), while the 5 is 40
  // pixels from the 1 and stays. The last block is labelled too, except where only two blocks
  // stand closer than one spacing.
  const Case cases[] = {
      {"one block", 1, 64, 44, {1}},
      {"every block when they stand far apart", 3, 64, 44, {1, 2, 3}},
      // Step 10: 5 blocks are 30 pixels, less than 44; 10 are 60.
      {"a step of 10", 100, 6, 44, {1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      // Step 20: 10 blocks are 60 pixels, less than 84.
      {"a step of 20", 100, 6, 84, {1, 20, 40, 60, 80, 100}},
      {"a step of 200 over 1000 blocks", 1000, 1, 108, {1, 200, 400, 600, 800, 1000}},
      // 35 stands 2 blocks (20 pixels) from 37, less than half of 44.
      {"a multiple too near the end is left out", 37, 10, 44,
       {1, 5, 10, 15, 20, 25, 30, 37}},
      // 5 stands 4 blocks (40 pixels) from 1, at least half of 44.
      {"a multiple near the start stays", 12, 10, 44, {1, 5, 12}},
      {"two blocks too near for two labels", 2, 10, 44, {1}},
      {"two blocks far enough apart", 2, 30, 44, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(axis_ticks(c.n, c.pixels_per_block, c.min_spacing), c.ticks);
  }
  // 2^31 - 1 blocks over 4096 pixels: 60 pixels are 31.5 million blocks, so
  // the step is 50 million: 1, 42 multiples, and the last block.
  const auto many = axis_ticks(2147483647, 4096.0 / 2147483647.0, 60);
  ASSERT_EQ(many.size(), 44u);
  EXPECT_EQ(many[1], 50000000);
  // This multiple stays because it is 47483647 blocks, about 90 pixels, from the end, more than
  // half of 60. The next one, 2150000000, would be beyond a 32-bit integer, so the walk over the
  // multiples must stop without forming it in 32 bits.
  EXPECT_EQ(many[42], 2100000000);
  EXPECT_EQ(many.back(), 2147483647);
}

// Ink is any pixel that is not white.
struct InkBox {
  // The starting values are an empty box: any first ink pixel lowers x0 and y0 and raises x1 and
  // y1. With no ink they stay as they are, so count has to be looked at before the corners mean
  // anything.
  int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
};
InkBox ink(const varek::picture::RgbImage& image) {
  InkBox b;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) == varek::picture::white) continue;
      ++b.count;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  }
  return b;
}

TEST(PictureText, GlyphsInkOnlyTheirBox) {
  using namespace varek::picture;
  // Scale 1 checks the glyph as designed; scale 3 checks that enlarging it repeats whole pixels.
  for (int scale : {1, 3}) {
    for (int code = 32; code <= 126; ++code) {
      const std::string s(1, static_cast<char>(code));
      SCOPED_TRACE(s + " at scale " + std::to_string(scale));
      // The largest box tried is 18 x 27 pixels from (7, 5), so it ends well inside the canvas.
      // Stray ink on any side lands on the canvas, where it is counted, instead of being cut off
      // at an edge.
      Canvas canvas(60, 60);
      const int x = 7, y = 5;
      draw_text(canvas, x, y, s, scale);
      const InkBox b = ink(canvas.image());
      EXPECT_EQ(text_width(s, scale), 6 * scale);
      EXPECT_EQ(text_height(scale), 9 * scale);
      if (code == ' ') {
        EXPECT_EQ(b.count, 0);
        continue;
      }
      // This has to be fatal and come first. A blank glyph leaves the box at its starting values,
      // and those would pass all the comparisons below.
      ASSERT_GT(b.count, 0);
      EXPECT_GE(b.x0, x);
      EXPECT_GE(b.y0, y);
      // The last column of the advance stays blank, so neighbours never touch.
      EXPECT_LT(b.x1, x + 5 * scale);
      EXPECT_LT(b.y1, y + 9 * scale);
      // Whole-number scaling: the ink is scale x scale squares.
      EXPECT_EQ(b.count % (scale * scale), 0);
    }
  }
}

TEST(PictureText, EveryGlyphDiffers) {
  // A glyph copied in place of another would read as the wrong character.
  std::vector<std::array<std::uint8_t, varek::picture::glyph_rows>> seen;
  for (int code = 32; code <= 126; ++code) {
    // Each glyph is compared with those before it and then added, so every pair of the 95 is
    // compared once and no glyph meets itself.
    const auto& g = varek::picture::glyph(static_cast<char>(code));
    EXPECT_EQ(std::find(seen.begin(), seen.end(), g), seen.end()) << static_cast<char>(code);
    seen.push_back(g);
  }
  // Descenders reach the two rows below the baseline; capitals do not.
  EXPECT_NE(varek::picture::glyph('g')[8], 0);
  // The OR of the two rows is 0 only when both are blank, so one check covers everything below the
  // baseline.
  EXPECT_EQ(varek::picture::glyph('E')[7] | varek::picture::glyph('E')[8], 0);
}

TEST(PictureText, ALineOfTextStaysInItsBox) {
  using namespace varek::picture;
  // Bytes beyond printable ASCII are drawn as '?', within the same box.
  const std::string line = "z = 12 of 40  t < 2.25E-05 \x01\xff";
  Canvas canvas(400, 40);
  draw_text(canvas, 10, 8, line, 2);
  const InkBox b = ink(canvas.image());
  EXPECT_GE(b.x0, 10);
  EXPECT_LT(b.x1, 10 + text_width(line, 2));
  EXPECT_GE(b.y0, 8);
  EXPECT_LT(b.y1, 8 + text_height(2));
  Canvas a(40, 30), q(40, 30);
  // 0x7f is the first code after the last printable one, 126, and so tests the upper end of the
  // range. Comparing whole images shows that it is drawn pixel for pixel like the question mark.
  draw_text(a, 2, 2, "\x7f", 2);
  draw_text(q, 2, 2, "?", 2);
  EXPECT_EQ(a.image().rgb, q.image().rgb);
}

TEST(PictureLayers, IndicatorAndFlowPicturesOfALayerHaveOneSize) {
  // The cases vary what could make the two pictures of a layer differ in size: the shape of the
  // grid, and flows that give a scale or, with only 0 and NaN, none.
  struct Case {
    const char* what;
    std::string counts;
    std::vector<std::string> blocks;
  };
  std::vector<std::string> thin;
  // 5000 entries fill the 1000 x 5 grid; every seventh is a vein, so both kinds of block and two
  // different flows occur.
  for (int i = 0; i < 5000; ++i) thin.push_back(i % 7 == 0 ? "1 2.5" : "0 0.001");
  const Case cases[] = {
      {"one block", "2 1 1 1", {"1 1.0"}},
      {"three blocks in a row", "2 3 1 1", {"0 0.5", "1 2", "1 8"}},
      {"the hand-worked grid", fixture_counts, fixture_blocks},
      {"flows of zero and not a number", "2 2 1 1", {"0 0", "0 NaN"}},
      {"a thin grid of 1000 x 5", "2 1000 5 1", thin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = drawn(ti_file(c.counts, c.blocks), "x.ti");
    for (std::int32_t iz = 1; iz <= d->image.nz; ++iz) {
      const auto ind = varek::picture::indicator_picture(d->context, iz);
      const auto flow = varek::picture::flow_picture(d->context, iz);
      const auto layout = varek::picture::layer_layout(d->context, iz);
      // The indicator and the flow picture are drawn by separate calls, so equal sizes show that
      // both keep to the one layout, which is compared next.
      EXPECT_EQ(ind.width, flow.width);
      EXPECT_EQ(ind.height, flow.height);
      EXPECT_EQ(ind.width, layout.width);
      EXPECT_EQ(ind.height, layout.height);
      // The map stands inside the picture, with room for its frame.
      EXPECT_GE(layout.map_x, 1);
      EXPECT_GE(layout.map_y, 1);
      // map_x + map.width is the first column to the right of the map, where the frame stands.
      // Strictly less than the width keeps that column inside the picture, and the same holds for
      // the row below the map.
      EXPECT_LT(layout.map_x + layout.map.width, ind.width);
      EXPECT_LT(layout.map_y + layout.map.height, ind.height);
      // The same block, the same place: the frame's corner in both.
      EXPECT_EQ(ind.at(layout.map_x - 1, layout.map_y - 1), varek::picture::black);
      EXPECT_EQ(flow.at(layout.map_x - 1, layout.map_y - 1), varek::picture::black);
    }
  }
}

TEST(PictureLayers, OverviewAndSectionsOnlyForMoreThanOneLayer) {
  using varek::picture::picture_names;
  TrainingImage one;
  ASSERT_TRUE(read_text(ti_file("2 2 1 1", {"0 1", "1 2"}), one).ok);
  // The order of the names is part of the check: for each layer the indicator picture, then the
  // flow picture.
  EXPECT_EQ(picture_names(one, "p", 12),
            (std::vector<std::string>{"p_indicator_z1.png", "p_flow_z1.png"}));
  const TrainingImage image = fixture();
  EXPECT_EQ(picture_names(image, "p", 12),
            (std::vector<std::string>{"p_indicator_z1.png", "p_flow_z1.png", "p_indicator_z2.png",
                                      "p_flow_z2.png", "p_overview.png", "p_section_xz.png",
                                      "p_section_yz.png"}));
  TrainingImage none;
  // nz is 3 here, yet nx = 0 leaves no blocks. The names must depend on the number of blocks and
  // not only on the number of layers.
  ASSERT_TRUE(read_text(ti_file("2 0 5 3", {}), none).ok);
  EXPECT_TRUE(picture_names(none, "p", 12).empty());
  // The sections pass through the middle row and column: (2 + 1) / 2 = 1 of
  // the 2 rows, (3 + 1) / 2 = 2 of the 3 columns.
  using varek::picture::SectionAxis;
  // A section along x lies in one row and a section along y in one column, so the first call gives
  // an iy and the second an ix, both counted from 1.
  EXPECT_EQ(varek::picture::section_position(image, SectionAxis::x), 1);
  EXPECT_EQ(varek::picture::section_position(image, SectionAxis::y), 2);
}

using Picture = varek::testing::PngPicture;
using varek::testing::read_png;

// The centre pixel of block (ix, iy) (1-based) of a layer picture whose map
// has whole pixels per block, y pointing up.
Rgb block_pixel(const Picture& p, const varek::picture::LayerLayout& l, int ix, int iy, int ny) {
  // With blocks of 64 x 64 and ny = 2, block (3, 1) gives x = 128 + 32 = 160 and y = 64 + 32 = 96
  // from the map's corner. The y count is turned round because pixel rows run downwards. A sampled
  // map, with block size 0, cannot be asked this way.
  const int bw = l.map.block_width, bh = l.map.block_height;
  return p.at(l.map_x + bw * (ix - 1) + bw / 2, l.map_y + bh * (ny - iy) + bh / 2);
}

using PictureRun = varek::testing::ProgramRun;

PictureRun run_picture(const TempFolder& folder, const std::string& args) {
  return varek::testing::run_named_program(folder, VAREK_PICTURE_PROGRAM, args);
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
  EXPECT_EQ(dir.sorted_names(),
            (std::vector<std::string>{"TI.out", "TI.vti", "TI_flow_z1.png", "TI_flow_z2.png",
                                      "TI_indicator_z1.png", "TI_indicator_z2.png",
                                      "TI_overview.png", "TI_section_xz.png",
                                      "TI_section_yz.png"}));
  EXPECT_NE(r.out.find("wrote TI_indicator_z2.png, TI_flow_z2.png\n"
                       "wrote TI_overview.png\n"
                       "wrote TI_section_xz.png, TI_section_yz.png\n"),
            std::string::npos)
      << r.out;

  // The file begins with the PNG signature.
  EXPECT_EQ(dir.read("TI_indicator_z1.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  const auto d = drawn(ti_file(fixture_counts, fixture_blocks), "TI.out");
  const auto layout = varek::picture::layer_layout(d->context, 1);
  // Both layers have one layout: the titles differ only in digits.
  const auto layout2 = varek::picture::layer_layout(d->context, 2);
  EXPECT_EQ(layout2.map_x, layout.map_x);
  EXPECT_EQ(layout2.map_y, layout.map_y);
  ASSERT_EQ(layout.map.block_width, 64);
  ASSERT_EQ(layout.map.block_height, 64);

  const Picture ind1 = read_png(dir.path() / "TI_indicator_z1.png");
  ASSERT_TRUE(ind1.ok);
  EXPECT_EQ(ind1.width, layout.width);
  EXPECT_EQ(ind1.height, layout.height);
  using varek::picture::rock_colour;
  using varek::picture::vein_colour;
  // Layer 1, y up: the bottom row is 1 1 0, the top row 0 0 1.
  EXPECT_EQ(block_pixel(ind1, layout, 1, 1, 2), vein_colour);
  EXPECT_EQ(block_pixel(ind1, layout, 2, 1, 2), vein_colour);
  EXPECT_EQ(block_pixel(ind1, layout, 3, 1, 2), rock_colour);
  EXPECT_EQ(block_pixel(ind1, layout, 1, 2, 2), rock_colour);
  EXPECT_EQ(block_pixel(ind1, layout, 2, 2, 2), rock_colour);
  EXPECT_EQ(block_pixel(ind1, layout, 3, 2, 2), vein_colour);
  // The map's corners are its blocks' colours; the frame is just outside.
  EXPECT_EQ(ind1.at(layout.map_x, layout.map_y + 127), vein_colour);
  EXPECT_EQ(ind1.at(layout.map_x + 191, layout.map_y), vein_colour);
  EXPECT_EQ(ind1.at(layout.map_x - 1, layout.map_y + 100), varek::picture::black);
  EXPECT_EQ(ind1.at(layout.map_x + 100, layout.map_y + 128), varek::picture::black);
  const Picture ind2 = read_png(dir.path() / "TI_indicator_z2.png");
  ASSERT_TRUE(ind2.ok);
  EXPECT_EQ(block_pixel(ind2, layout, 1, 2, 2), vein_colour);
  EXPECT_EQ(block_pixel(ind2, layout, 1, 1, 2), rock_colour);

  // Layer 2 holds the highest flow (8 at (3,2,2)), the lowest positive flow
  // (1/16 at (3,1,2)) and a flow of 0 (at (1,1,2)).
  const Picture flow2 = read_png(dir.path() / "TI_flow_z2.png");
  ASSERT_TRUE(flow2.ok);
  EXPECT_EQ(block_pixel(flow2, layout, 3, 2, 2), varek::picture::scale_high_colour);
  EXPECT_EQ(block_pixel(flow2, layout, 3, 1, 2), varek::picture::scale_low_colour);
  EXPECT_EQ(block_pixel(flow2, layout, 1, 1, 2), varek::picture::no_flow_colour);

  // The indicator and the flow pictures of a layer line up: one size.
  for (const char* layer : {"1", "2"}) {
    const Picture a = read_png(dir.path() / (std::string("TI_indicator_z") + layer + ".png"));
    const Picture b = read_png(dir.path() / (std::string("TI_flow_z") + layer + ".png"));
    EXPECT_EQ(a.width, b.width) << layer;
    EXPECT_EQ(a.height, b.height) << layer;
  }
  for (const char* name : {"TI_overview.png", "TI_section_xz.png", "TI_section_yz.png"}) {
    EXPECT_TRUE(read_png(dir.path() / name).ok) << name;
  }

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
  const auto d = drawn(ti_file("2 2 1 1", {"0            NaN", "1       Infinity"}), "t.ti");
  const auto layout = varek::picture::layer_layout(d->context, 1);
  EXPECT_EQ(block_pixel(flow, layout, 1, 1, 1), varek::picture::nan_colour);
  // No flow is a positive finite number, so there is no scale: grey.
  EXPECT_EQ(block_pixel(flow, layout, 2, 1, 1), varek::picture::no_flow_colour);
  // One layer: no overview and no sections.
  EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{"out.vti", "out_flow_z1.png",
                                                     "out_indicator_z1.png", "t.ti"}));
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
  EXPECT_TRUE(dir.exists("deep_overview.png"));
  EXPECT_TRUE(dir.exists("deep_section_xz.png"));
  EXPECT_TRUE(dir.exists("deep_section_yz.png"));
  EXPECT_EQ(dir.sorted_names().size(), 1u + 1u + 24u + 3u);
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
    EXPECT_EQ(dir.sorted_names(), c.file.empty() ? std::vector<std::string>{}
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
  EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{"T.vti"}));
}

TEST(PictureProgram, NeverReplacesTheTrainingImageByAnOverviewOrSection) {
  const std::string ti = ti_file("2 1 1 2", {"1 1.0", "0 0.5"});
  for (const char* name : {"T_overview.png", "T_section_xz.png", "T_section_yz.png"}) {
    SCOPED_TRACE(name);
    TempFolder dir;
    dir.write(name, ti);
    const PictureRun r = run_picture(dir, std::string(name) + " T");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the training-image file itself"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read(name), ti);
    EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{name}));
  }
}

TEST(PictureProgram, GridWithoutBlocks) {
  TempFolder dir;
  dir.write("empty.ti", ti_file("2 0 50 1", {}));
  const PictureRun r = run_picture(dir, "empty.ti");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "empty.ti: 0 x 50 x 1 blocks: the grid has no blocks\n"
            "no pictures: the grid has no blocks\n");
  EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{"empty.ti"}));
}

TEST(PictureTitles, TheThresholdInUseWhenItIsKnown) {
  using varek::picture::KnownThreshold;
  using varek::picture::PictureExtras;
  const TrainingImage image = fixture();
  const Summary summary = varek::ti::summarise(image);
  const auto title = [&](const PictureExtras& extras) {
    const auto c = varek::picture::picture_context(image, summary, "runs/TI.out", extras);
    return varek::picture::layer_title_lines(c, 1, "indicator");
  };
  // Layer 1 holds 3 of the 5 vein blocks; the indicators follow every t
  // from the highest rock flow 0.5 up to the lowest vein flow 1.
  const std::vector<std::string> unknown = {
      "TI.out   layer z = 1 of 2   indicator",
      "vein blocks: 5 of 12 (41.67 %), in this layer 3 of 6 (50.00 %)",
      "threshold: 0.5000000 <= t < 1.000000"};
  EXPECT_EQ(title({}), unknown);
  struct Case {
    const char* what;
    float threshold;
    const char* source;
    const char* line;
  };
  const Case cases[] = {
      {"from the parameter file, within the band", 0.75f, "run.par",
       "threshold in use: 0.7500000 (run.par)"},
      {"the band's lower end: flows of 0.5 are not above it", 0.5f, "--threshold",
       "threshold in use: 0.5000000 (--threshold)"},
      // Above 2.5 only the flows 3, 4 and 8: the vein blocks of flows 2 and
      // 1 are not what it makes.
      {"one the indicators do not follow", 2.5f, "--threshold",
       "threshold in use: 2.500000 (--threshold); 2 indicators do not follow it"},
      // Flow 1 is not above 1: one block.
      {"the band's upper end", 1.0f, "run.par",
       "threshold in use: 1.000000 (run.par); 1 indicator does not follow it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PictureExtras extras;
    extras.threshold = KnownThreshold{c.threshold, c.source};
    std::vector<std::string> known = unknown;
    known.push_back(c.line);
    EXPECT_EQ(title(extras), known);
  }
}

TEST(PicturePermeability, ColoursOnALogScaleOfItsOwn) {
  // Five blocks in a row; the flows span other decades than the
  // permeability, whose positive values 1, 10 and 100 make the scale.
  const std::string text =
      ti_file("2 5 1 1", {"0 1.0E-06", "0 1.0E-05", "1 1.0E-03", "0 0", "0 1.0E-06"});
  const auto d = drawn(text, "k.ti");
  const std::vector<float> k = {1.0f, 10.0f, 100.0f, 0.0f, -3.0f};
  varek::picture::PictureExtras extras;
  extras.permeability = k;
  const auto c = varek::picture::picture_context(d->image, d->summary, "k.ti", extras);
  ASSERT_TRUE(c.permeability_scale.limits.has_value());
  EXPECT_EQ(*c.permeability_scale.limits, (varek::picture::FlowLimits{1.0, 100.0}));
  EXPECT_TRUE(c.permeability_scale.any_zero_or_below);
  EXPECT_FALSE(c.permeability_scale.any_nan);

  const auto picture = varek::picture::permeability_picture(c, 1);
  const auto layout = varek::picture::layer_layout(c, 1);
  // The three pictures of the layer have one size.
  EXPECT_EQ(picture.width, layout.width);
  EXPECT_EQ(picture.height, layout.height);
  EXPECT_EQ(varek::picture::indicator_picture(c, 1).width, layout.width);
  EXPECT_EQ(varek::picture::flow_picture(c, 1).height, layout.height);
  const auto at = [&](int ix) {
    const int bw = layout.map.block_width, bh = layout.map.block_height;
    return picture.at(layout.map_x + bw * (ix - 1) + bw / 2, layout.map_y + bh / 2);
  };
  EXPECT_EQ(at(1), varek::picture::scale_low_colour);
  // log10(10) lies half-way from 0 to 2: the middle stop of the scale.
  EXPECT_EQ(at(2), (Rgb{33, 144, 141}));
  EXPECT_EQ(at(3), varek::picture::scale_high_colour);
  EXPECT_EQ(at(4), varek::picture::no_flow_colour);
  EXPECT_EQ(at(5), varek::picture::no_flow_colour);
  // The title names what the picture shows.
  EXPECT_EQ(varek::picture::layer_title_lines(c, 1, "permeability").front(),
            "k.ti   layer z = 1 of 1   permeability");
  EXPECT_EQ(varek::picture::picture_names(d->image, "p", 12, true),
            (std::vector<std::string>{"p_indicator_z1.png", "p_flow_z1.png",
                                      "p_permeability_z1.png"}));
}

TEST(PictureCommandLine, ThresholdAndPermeability) {
  using varek::picture::PictureCommand;
  const auto parse = [](std::vector<std::string_view> args) {
    return varek::picture::parse_command_line(args);
  };
  PictureCommand c = parse({"ti.out", "--threshold", "1.5e-5"});
  ASSERT_EQ(c.action, PictureCommand::Action::run) << c.error;
  EXPECT_EQ(c.threshold, 1.5e-5f);
  EXPECT_FALSE(c.permeability);
  // A negative threshold is a value, not an option.
  c = parse({"--threshold", "-2", "ti.out"});
  EXPECT_EQ(c.threshold, -2.0f);
  c = parse({"--threshold=0.25", "--permeability", "ti.out", "--parameters", "run.par"});
  ASSERT_EQ(c.action, PictureCommand::Action::run) << c.error;
  EXPECT_EQ(c.threshold, 0.25f);
  EXPECT_TRUE(c.permeability);
  EXPECT_EQ(parse({"ti.out"}).threshold, std::nullopt);

  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{"ti.out", "--threshold"}, "--threshold needs a value"},
      {{"ti.out", "--threshold="}, "--threshold needs a value"},
      {{"ti.out", "--threshold", "abc"}, "cannot read the threshold \"abc\""},
      {{"ti.out", "--threshold", "1e-5 2"}, "cannot read the threshold \"1e-5 2\""},
      {{"ti.out", "--threshold", "1", "--threshold=2"}, "--threshold is given twice"},
      {{"ti.out", "--permeability"},
       "--permeability needs --parameters, which names the data file"},
      {{"ti.out", "--permeability", "--permeability", "--parameters", "r.par"},
       "--permeability is given twice"},
  };
  for (const Case& k : cases) {
    c = parse(k.args);
    EXPECT_EQ(c.action, PictureCommand::Action::usage_error) << k.error;
    EXPECT_EQ(c.error, k.error);
  }
}

}  // namespace
