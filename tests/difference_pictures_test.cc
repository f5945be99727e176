// The pictures of where two training images of one model differ: the four
// classes of a block, where their colours land, and the titles.
//
// The fixture is a 3 x 2 x 2 grid at threshold 1 (vein: flow above 1), its
// two images worked out by hand, y up, ix = 1 on the left:
//
//   line solver     z = 1     z = 2        converged   z = 1     z = 2
//   iy=2:          1 0 0     0 0 1         iy=2:       1 1 0     0 0 1
//   iy=1:          1 1 0     0 0 0         iy=1:       0 1 0     1 0 0
//
// so (1,1,1) is vein in the line solver's image only, (2,2,1) and (1,1,2) in
// the converged one only, (2,1,1), (1,2,1) and (3,2,2) in both (`expected`).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "difference_pictures.h"
#include "plot_parts.h"

namespace {

using varek::picture::BlockClass;
using varek::picture::ImagePair;
using varek::picture::Rgb;
using varek::picture::RgbImage;

// Field order: x fastest, then y, then z.
const std::vector<float> line_flows = {
    2.0f, 3.0f, 0.5f,   // (1..3, 1, 1): 1 1 0
    1.5f, 1.0f, 0.0f,   // (1..3, 2, 1): 1 0 0 (exactly 1 is not above 1)
    0.9f, 0.0f, 0.25f,  // (1..3, 1, 2): 0 0 0
    0.5f, 0.5f, 8.0f};  // (1..3, 2, 2): 0 0 1
const std::vector<float> converged_flows = {
    0.75f, 3.5f, 1.0f,                                     // 0 1 0
    1.25f, 1.0000001f, std::numeric_limits<float>::quiet_NaN(),  // 1 1 0 (NaN is never vein)
    4.0f, 0.0f, -2.0f,                                     // 1 0 0
    0.0f, 0.5f, 7.0f};                                     // 0 0 1

// The class of each block, by hand from the two tables above.
const std::vector<BlockClass> expected = {
    BlockClass::line_only, BlockClass::both,      BlockClass::neither,
    BlockClass::both,      BlockClass::converged_only, BlockClass::neither,
    BlockClass::converged_only, BlockClass::neither,   BlockClass::neither,
    BlockClass::neither,   BlockClass::neither,   BlockClass::both};

ImagePair fixture_pair() {
  ImagePair p;
  p.nx = 3;
  p.ny = 2;
  p.nz = 2;
  p.line = line_flows;
  p.converged = converged_flows;
  p.threshold = 1.0f;
  p.model_name = "run.par";
  return p;
}

// The centre pixel of block (ix, iy) (1-based) of a layer picture, y up.
Rgb block_pixel(const RgbImage& p, const varek::picture::LayerLayout& l, int ix, int iy, int ny) {
  const int bw = l.map.block_width, bh = l.map.block_height;
  return p.at(l.map_x + bw * (ix - 1) + bw / 2, l.map_y + bh * (ny - iy) + bh / 2);
}

TEST(DifferencePictures, ClassOfABlock) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float line, converged, threshold;
    BlockClass c;
  };
  const Case cases[] = {
      {"both above", 2.0f, 3.0f, 1.0f, BlockClass::both},
      {"both at the threshold: not above", 1.0f, 1.0f, 1.0f, BlockClass::neither},
      {"the float just above the threshold", 1.0000001f, 1.0f, 1.0f, BlockClass::line_only},
      {"converged above, line at", 1.0f, 1.0000001f, 1.0f, BlockClass::converged_only},
      {"not a number is never vein", nan, 2.0f, 1.0f, BlockClass::converged_only},
      {"an infinite flow is vein", inf, nan, 1.0f, BlockClass::line_only},
      {"a negative threshold makes zero flows vein", 0.0f, -1.0f, -0.5f, BlockClass::line_only},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varek::picture::classify(c.line, c.converged, c.threshold), c.c) << c.what;
  }
  // Four colours, none alike.
  const std::vector<Rgb> colours = {
      varek::picture::class_colour(BlockClass::neither), varek::picture::class_colour(BlockClass::both),
      varek::picture::class_colour(BlockClass::line_only),
      varek::picture::class_colour(BlockClass::converged_only)};
  for (std::size_t a = 0; a < colours.size(); ++a) {
    for (std::size_t b = a + 1; b < colours.size(); ++b) EXPECT_FALSE(colours[a] == colours[b]);
  }
  EXPECT_EQ(colours[1], varek::picture::vein_colour);
  EXPECT_EQ(colours[0], varek::picture::rock_colour);
}

TEST(DifferencePictures, EveryBlockHasTheColourOfItsClass) {
  const ImagePair p = fixture_pair();
  for (std::int32_t iz = 1; iz <= 2; ++iz) {
    SCOPED_TRACE(iz);
    const RgbImage picture = varek::picture::difference_picture(p, iz);
    const varek::picture::LayerLayout layout = varek::picture::difference_layout(p, iz);
    ASSERT_EQ(picture.width, layout.width);
    ASSERT_EQ(picture.height, layout.height);
    ASSERT_EQ(layout.map.block_width, 64);
    for (int iy = 1; iy <= 2; ++iy) {
      for (int ix = 1; ix <= 3; ++ix) {
        const std::size_t i = static_cast<std::size_t>((ix - 1) + 3 * (iy - 1) + 6 * (iz - 1));
        EXPECT_EQ(block_pixel(picture, layout, ix, iy, 2),
                  varek::picture::class_colour(expected[i]))
            << "block (" << ix << ", " << iy << ", " << iz << ")";
      }
    }
    // The map's frame just outside its corner, as in the layer pictures.
    EXPECT_EQ(picture.at(layout.map_x - 1, layout.map_y - 1), varek::picture::black);
  }
}

TEST(DifferencePictures, CountsAndTitles) {
  ImagePair p = fixture_pair();
  using Counts = varek::picture::ClassCounts;
  // Indexed neither, both, line only, converged only.
  EXPECT_EQ(varek::picture::class_counts(p, 0), (Counts{6, 3, 1, 2}));
  EXPECT_EQ(varek::picture::class_counts(p, 1), (Counts{2, 2, 1, 1}));
  EXPECT_EQ(varek::picture::class_counts(p, 2), (Counts{4, 1, 0, 1}));
  // 3 of 12 differ; 2 of the 6 of layer 1; vein 3 + 1 and 3 + 2.
  EXPECT_EQ(varek::picture::difference_title_lines(p, 1),
            (std::vector<std::string>{
                "run.par   layer z = 1 of 2   indicators: line solver against converged",
                "threshold 1.000000: 3 of 12 (25.00 %) blocks differ, in this layer 2 of 6 "
                "(33.33 %)",
                "vein blocks: 4 line solver, 5 converged"}));
  // The line solver's flows from a file; one layer: no layer's own count.
  p.nz = 1;
  p.line = std::span<const float>(line_flows).first(6);
  p.converged = std::span<const float>(converged_flows).first(6);
  p.line_source = "--ti run.out";
  EXPECT_EQ(varek::picture::difference_title_lines(p, 1),
            (std::vector<std::string>{
                "run.par   layer z = 1 of 1   indicators: line solver (--ti run.out) against "
                "converged",
                "threshold 1.000000: 2 of 6 (33.33 %) blocks differ",
                "vein blocks: 3 line solver, 3 converged"}));
}

TEST(DifferencePictures, NamesFollowThePictureTool) {
  ImagePair p = fixture_pair();
  EXPECT_EQ(varek::picture::difference_picture_names(p, "out/c", 12),
            (std::vector<std::string>{"out/c_difference_z1.png", "out/c_difference_z2.png"}));
  // Layers numbered to the width of nz, at most max_layers of them.
  p.nz = 15;
  const std::vector<std::string> names = varek::picture::difference_picture_names(p, "c", 12);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "c_difference_z01.png");
  EXPECT_EQ(names.back(), "c_difference_z15.png");
  p.nz = 0;
  EXPECT_TRUE(varek::picture::difference_picture_names(p, "c", 12).empty());
}

}  // namespace
