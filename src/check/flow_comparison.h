// The block flows of two solutions of the same model side by side: the line
// solver's and the converged solve's, and the training images that a
// threshold makes of them (indicator 1, a vein block, where a flow is above
// the threshold).
//
// Clusters are vein blocks joined through shared faces (six neighbours); a
// spanning cluster touches both the inlet face (ix = 1) and the outlet face
// (ix = nx), or for the flows of a solve along y or z those of that axis. A block whose indicators differ is vein in one image: it counts
// as on a spanning cluster when it lies on one in that image.
//
// The images of one threshold t differ at a block with flows a and b
// (a != b) exactly when min(a, b) <= t < max(a, b); a flow that is not a
// number gives indicator 0 at every threshold, like -infinity.
#pragma once

#include <cstddef>
#include <limits>
#include <span>

#include "block_clusters.h"

namespace varek::check {

using Extents = core::BlockExtents;

// The thresholds around one threshold t0 where the two images agree, or
// where they differ.
struct ThresholdAgreement {
  bool agree_at_threshold = true;
  // agree_at_threshold: every t with low <= t < high makes the same two
  // images. Else every t with low <= t < high makes two images that differ,
  // and the nearest thresholds that make the same images lie below low and
  // at high. An infinite end is no bound.
  float low = -std::numeric_limits<float>::infinity();
  float high = std::numeric_limits<float>::infinity();
};

struct FlowComparison {
  std::size_t blocks = 0;
  // |line - converged| / |converged| over the blocks where both flows are
  // finite and the converged flow is not 0 (`compared` of them); the median
  // by nearest rank (rank ceil(compared / 2)).
  std::size_t compared = 0;
  double largest_relative = 0.0;
  std::size_t largest_at = 0;  // its flat index - 1
  double median_relative = 0.0;
  // The indicators at the threshold.
  std::size_t vein_line = 0, vein_converged = 0;
  std::size_t indicators_differ = 0;
  std::size_t differ_on_spanning = 0;
  bool line_spans = false, converged_spans = false;  // a spanning cluster exists
  ThresholdAgreement agreement;
};

// Precondition: both spans hold nx*ny*nz flows in field order. `along`: the
// axis whose end faces a spanning cluster joins.
FlowComparison compare_flows(const Extents& extents, std::span<const float> line,
                             std::span<const float> converged, float threshold,
                             core::Axis along = core::Axis::x);

// The thresholds around t0 where the images of flows a and b agree or differ
// (see ThresholdAgreement). Precondition: a and b have the same size.
ThresholdAgreement threshold_agreement(std::span<const float> a, std::span<const float> b,
                                       float t0);

}  // namespace varek::check
