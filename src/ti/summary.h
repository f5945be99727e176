// The figures that help a user judge a training image and choose the
// threshold of the next run.
//
// Clusters are sets of vein blocks (indicator 1) joined through shared faces
// (six neighbours; edges and corners do not join). The inlet face is ix = 1,
// the outlet face ix = nx, as in the flow simulation; for the flows of a
// solve along y or z, the faces of that axis (iy = 1 and iy = ny, or iz).
//
// Quantiles are taken over the blocks whose flow is a number, by nearest rank:
// the p-quantile of n sorted flows is the one at 1-based rank ceil(p*n) (the
// smallest flow for p = 0).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "block_clusters.h"
#include "training_image_reader.h"

namespace varek::ti {

// The quantiles the summary shows: min, 10 %, 50 %, 90 %, 99 %, max.
inline constexpr std::array<double, 6> summary_quantiles = {0.0, 0.10, 0.50, 0.90, 0.99, 1.0};

struct Summary {
  // The axis whose end faces are the inlet and the outlet.
  core::Axis along = core::Axis::x;
  std::size_t blocks = 0;
  std::size_t vein_blocks = 0;
  std::size_t nan_blocks = 0;  // flow is not a number
  std::size_t clusters = 0;
  std::size_t largest_cluster = 0;  // blocks
  // A cluster touches both the inlet and the outlet face; the largest such.
  bool inlet_joined_to_outlet = false;
  std::size_t joining_clusters = 0;
  std::size_t largest_joining_cluster = 0;
  // Over the flows that are numbers; empty when there are none.
  std::optional<std::array<float, summary_quantiles.size()>> quantiles;
  // The flows that bound the threshold the indicators were made with: every
  // threshold t with highest_rock_flow <= t < lowest_vein_flow gives the same
  // indicators (when every vein flow is above every other flow).
  std::optional<float> highest_rock_flow;  // largest flow of an indicator-0 block
  std::optional<float> lowest_vein_flow;   // smallest flow of an indicator-1 block
  bool indicators_follow_one_threshold = true;
  // The flow f at which the blocks with flow >= f first join the inlet face to
  // the outlet face: any threshold below f leaves a vein path across the grid,
  // f or above leaves none. Empty when no blocks, or no flow is a number.
  std::optional<float> joining_threshold;
  // From the file the run left beside the training image, when it belongs
  // to these flows (src/convergence/convergence_file.h): how uncertain the
  // flows are, and the blocks whose flow lies within that of the threshold
  // (taken as the highest flow of an indicator-0 block, which the threshold
  // lies at or just above; the lowest vein flow when every block is vein).
  std::optional<double> flow_uncertainty;
  std::size_t indicators_at_risk = 0;
};

// Precondition: image.flow and image.indicator hold nx*ny*nz entries (none
// when a count is zero or below).
Summary summarise(const TrainingImage& image, core::Axis along = core::Axis::x);

// Adds what the run estimated of its flows (the relative uncertainty) to
// `summary`, for the summary's lines.
void add_convergence(Summary& summary, const TrainingImage& image, double flow_uncertainty);

// The summary as console lines (each at most 80 columns), the first naming
// the file; the faces are named along the summary's axis.
std::vector<std::string> summary_lines(const std::string& file_name,
                                       const TrainingImage& image, const Summary& summary);

}  // namespace varek::ti
