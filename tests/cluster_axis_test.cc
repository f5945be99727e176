// The clusters of vein blocks along the flow's own axis: the summary and the
// spanning threshold of flows that run along y or z join that axis's end
// faces, and are those along x of the image with that axis and x swapped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_clusters.h"
#include "rethreshold.h"
#include "summary.h"
#include "training_image_reader.h"

namespace {

using varek::core::BlockExtents;
using varek::core::Axis;
using varek::ti::Summary;
using varek::ti::TrainingImage;

TEST(ClusterFaces, TheFirstAndLastLayerAlongTheAxis) {
  // 3 x 2 x 2 blocks; block 7 is (ix 1, iy 0, iz 1), block 11 the last.
  const BlockExtents e{3, 2, 2};
  struct Case {
    std::size_t block;
    Axis axis;
    bool inlet, outlet;
  };
  const std::vector<Case> cases = {
      {7, Axis::x, false, false},  // ix = 1 of 0..2: neither face
      {7, Axis::y, true, false},   // iy = 0
      {7, Axis::z, false, true},   // iz = 1, the last layer
      {11, Axis::x, false, true},
      {11, Axis::y, false, true},
      {0, Axis::z, true, false},
  };
  for (const Case& c : cases) {
    const varek::core::OnFaces on = varek::core::faces_of(e, c.axis, c.block);
    EXPECT_EQ(on.inlet, c.inlet) << c.block << " along " << static_cast<int>(c.axis);
    EXPECT_EQ(on.outlet, c.outlet) << c.block << " along " << static_cast<int>(c.axis);
  }
  // One block long along an axis: every block is on both of its faces.
  const varek::core::OnFaces flat = varek::core::faces_of({3, 2, 1}, Axis::z, 4);
  EXPECT_TRUE(flat.inlet && flat.outlet);
}

TrainingImage image_of(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::vector<float> flow,
                       float threshold) {
  TrainingImage image;
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  image.flow = std::move(flow);
  for (float f : image.flow) image.indicator.push_back(f > threshold ? 1 : 0);
  return image;
}

TEST(ClusterFaces, ASummaryAlongYByHand) {
  // 2 x 3 x 1 blocks, flows by (ix, iy):
  //   iy=3:  3 2       vein at threshold 2.5: the column ix = 1, which joins
  //   iy=2:  4 1       iy = 1 to iy = 3 but never reaches ix = 2.
  //   iy=1:  5 1
  const TrainingImage image = image_of(2, 3, 1, {5, 1, 4, 1, 3, 2}, 2.5f);
  const Summary y = varek::ti::summarise(image, Axis::y);
  EXPECT_EQ(y.clusters, 1u);
  EXPECT_TRUE(y.inlet_joined_to_outlet);
  EXPECT_EQ(y.joining_clusters, 1u);
  EXPECT_EQ(y.largest_joining_cluster, 3u);
  // From the highest flow down: 5 (iy = 1), 4, then 3 (iy = 3) joins them.
  EXPECT_EQ(y.joining_threshold, 3.0f);
  // Along x the flow 2 at (2, 3) beside 3 first reaches the ix = 2 face.
  const Summary x = varek::ti::summarise(image);
  EXPECT_FALSE(x.inlet_joined_to_outlet);
  EXPECT_EQ(x.joining_threshold, 2.0f);
  // One layer: every block touches both z faces, so the first block joins them.
  const Summary z = varek::ti::summarise(image, Axis::z);
  EXPECT_TRUE(z.inlet_joined_to_outlet);
  EXPECT_EQ(z.joining_threshold, 5.0f);

  const std::vector<std::string> lines = varek::ti::summary_lines("ti.out", image, y);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("  a vein cluster joins the faces iy = 1 and iy = 3: yes")) << lines[3];
  EXPECT_TRUE(has("    the iy = 1 face to the iy = 3 face; one at or above it does not"));
  // The spanning threshold lies below every value written as 3; with it the
  // three blocks of flow 3 and above are vein.
  const std::optional<varek::ti::ThresholdChoice> t =
      varek::ti::spanning_threshold(image, Axis::y);
  ASSERT_TRUE(t.has_value());
  EXPECT_LT(t->threshold, 3.0f);
  EXPECT_EQ(t->vein_blocks, 3u);
}

// The image with `axis` and x swapped: block (i, j, k) of the result is the
// block of the image with its x index and its `axis` index exchanged.
TrainingImage swapped(const TrainingImage& image, Axis axis) {
  TrainingImage out;
  std::int32_t* counts[3] = {&out.nx, &out.ny, &out.nz};
  const std::int32_t in[3] = {image.nx, image.ny, image.nz};
  const int a = static_cast<int>(axis);
  for (int d = 0; d < 3; ++d) *counts[d] = in[d == 0 ? a : d == a ? 0 : d];
  out.flow.resize(image.flow.size());
  out.indicator.resize(image.indicator.size());
  for (std::size_t iz = 0; iz < static_cast<std::size_t>(image.nz); ++iz) {
    for (std::size_t iy = 0; iy < static_cast<std::size_t>(image.ny); ++iy) {
      for (std::size_t ix = 0; ix < static_cast<std::size_t>(image.nx); ++ix) {
        std::size_t at[3] = {ix, iy, iz};
        std::swap(at[0], at[a]);
        const std::size_t from = image.index(ix, iy, iz), to = out.index(at[0], at[1], at[2]);
        out.flow[to] = image.flow[from];
        out.indicator[to] = image.indicator[from];
      }
    }
  }
  return out;
}

void expect_same(const Summary& a, const Summary& b, const std::string& what) {
  EXPECT_EQ(a.blocks, b.blocks) << what;
  EXPECT_EQ(a.vein_blocks, b.vein_blocks) << what;
  EXPECT_EQ(a.nan_blocks, b.nan_blocks) << what;
  EXPECT_EQ(a.clusters, b.clusters) << what;
  EXPECT_EQ(a.largest_cluster, b.largest_cluster) << what;
  EXPECT_EQ(a.inlet_joined_to_outlet, b.inlet_joined_to_outlet) << what;
  EXPECT_EQ(a.joining_clusters, b.joining_clusters) << what;
  EXPECT_EQ(a.largest_joining_cluster, b.largest_joining_cluster) << what;
  EXPECT_EQ(a.quantiles, b.quantiles) << what;
  EXPECT_EQ(a.highest_rock_flow, b.highest_rock_flow) << what;
  EXPECT_EQ(a.lowest_vein_flow, b.lowest_vein_flow) << what;
  EXPECT_EQ(a.indicators_follow_one_threshold, b.indicators_follow_one_threshold) << what;
  EXPECT_EQ(a.joining_threshold, b.joining_threshold) << what;
}

TEST(ClusterFaces, AlongAnAxisIsAlongXOfTheSwappedImage) {
  // Generated flows (a few ties, a NaN) thresholded at several shares, on
  // shapes with every axis of its own length and some of one block.
  struct Shape {
    std::int32_t nx, ny, nz;
  };
  const std::vector<Shape> shapes = {{9, 6, 4}, {5, 9, 3}, {7, 7, 1}, {1, 5, 6}, {3, 2, 5}};
  std::mt19937 random(2026);
  std::lognormal_distribution<float> spread(0.0f, 2.0f);
  bool told_apart = false;
  for (const Shape& shape : shapes) {
    const std::size_t n = static_cast<std::size_t>(shape.nx * shape.ny * shape.nz);
    std::vector<float> flow(n);
    for (float& f : flow) f = spread(random);
    flow[n / 3] = flow[n / 2];  // a tie
    flow[n - 1] = std::nanf("");
    for (const float threshold : {0.3f, 1.0f, 2.5f}) {
      const TrainingImage image = image_of(shape.nx, shape.ny, shape.nz, flow, threshold);
      for (const Axis axis : {Axis::y, Axis::z}) {
        const std::string what = std::to_string(shape.nx) + " x " + std::to_string(shape.ny) +
                                 " x " + std::to_string(shape.nz) + " at " +
                                 std::to_string(threshold) + " along " +
                                 (axis == Axis::y ? "y" : "z");
        const Summary along = varek::ti::summarise(image, axis);
        const TrainingImage across = swapped(image, axis);
        expect_same(along, varek::ti::summarise(across), what);
        const auto t = varek::ti::spanning_threshold(image, axis);
        const auto t_x = varek::ti::spanning_threshold(across);
        ASSERT_EQ(t.has_value(), t_x.has_value()) << what;
        if (t) {
          EXPECT_EQ(t->threshold, t_x->threshold) << what;
          EXPECT_EQ(t->vein_blocks, t_x->vein_blocks) << what;
        }
        const Summary x = varek::ti::summarise(image);
        told_apart = told_apart || x.joining_threshold != along.joining_threshold ||
                     x.joining_clusters != along.joining_clusters;
      }
    }
  }
  // The cases tell the axes apart: figures along x are not those along y or z.
  EXPECT_TRUE(told_apart);
}

}  // namespace
