/*
 * Turns a training image's flows and indicators into the figures of a Summary, and these into
 * console lines. summarise scans the blocks once for the counts and the flow bounds, has the vein
 * clusters counted from the indicators, then sorts the flows that are numbers; the quantiles and
 * the joining threshold both come from that one sorted order. add_convergence reads the flow
 * bounds, so it must run after summarise and before summary_lines, which leaves out the lines of
 * optional figures that are still empty.
 */
#include "summary.h"

#include "convergence_figures.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>

#include "block_clusters.h"
#include "free_format.h"

namespace varek::ti {

namespace {

// Union-find over block indices with path halving; the two extra nodes stand
// for the inlet and the outlet face.
class Components {
 public:
  // Each node starts as its own parent, a component of one.
  explicit Components(std::size_t nodes) : parent_(nodes) {
    std::iota(parent_.begin(), parent_.end(), std::uint32_t{0});
  }
  std::uint32_t find(std::uint32_t a) {
    // Each step hangs a on its grandparent, which shortens the path for later calls; a root is its
    // own parent and ends the loop.
    while (parent_[a] != a) {
      parent_[a] = parent_[parent_[a]];
      a = parent_[a];
    }
    return a;
  }
  void join(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    // The smaller root becomes the parent, so a parent's number is never above its child's and no
    // cycle can form.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::uint32_t> parent_;
};

using core::BlockExtents;

// Goes by the indicators alone, so a block with indicator 1 counts even when its flow is not a
// number. s.along must be set before the call, as it picks the two faces.
void count_clusters(const TrainingImage& image, const BlockExtents& e, Summary& s) {
  core::for_each_cluster(
      e, [&](std::size_t i) { return image.indicator[i] == 1; }, [](std::size_t) {},
      [&](std::size_t size, bool inlet, bool outlet) {
        ++s.clusters;
        s.largest_cluster = std::max(s.largest_cluster, size);
        if (inlet && outlet) {
          s.inlet_joined_to_outlet = true;
          ++s.joining_clusters;
          s.largest_joining_cluster = std::max(s.largest_joining_cluster, size);
        }
      },
      s.along);
}

// Adds the blocks in order of falling flow, a whole group of equal flows at a
// time, until the inlet and the outlet face belong to one component.
std::optional<float> find_joining_threshold(const TrainingImage& image, const BlockExtents& e,
                                            core::Axis along,
                                            const std::vector<std::uint32_t>& ascending) {
  const std::size_t n = image.blocks();
  // The faces take the numbers just past the blocks, n and n + 1, so n + 1 must fit in 32 bits.
  const auto inlet = static_cast<std::uint32_t>(n);
  const auto outlet = static_cast<std::uint32_t>(n + 1);
  Components c(n + 2);
  std::vector<std::uint8_t> added(n, 0);
  std::size_t k = ascending.size();
  while (k > 0) {
    const float f = image.flow[ascending[k - 1]];
    // All blocks of flow f go in before the faces are tested, since a threshold makes them all
    // vein or none. The list must hold no NaN: it does not equal itself, so k would stop falling
    // and the outer loop would not end.
    while (k > 0 && image.flow[ascending[k - 1]] == f) {
      const std::uint32_t i = ascending[--k];
      added[i] = 1;
      const core::OnFaces on = core::faces_of(e, along, i);
      if (on.inlet) c.join(i, inlet);
      if (on.outlet) c.join(i, outlet);
      core::for_each_face_neighbour(e, i, [&](std::size_t j) {
        // A neighbour not yet added is passed over; the join is made from its side when its turn
        // comes.
        if (added[j]) c.join(i, static_cast<std::uint32_t>(j));
      });
    }
    // In a row of three blocks with flows 5, 2 and 7 along the axis, 7 and 5 each reach one face
    // but not each other; adding 2 closes the gap, so 2 is returned.
    if (c.find(inlet) == c.find(outlet)) return f;
  }
  // Reached when blocks left out of the list, whose flow is not a number, cut the faces apart.
  return std::nullopt;
}

// free_real pads its text to a fixed width; the blanks are cut off so that the number can stand
// inside a sentence.
std::string number(float v) {
  std::string s = textio::free_real(v);
  const std::size_t first = s.find_first_not_of(' ');
  const std::size_t last = s.find_last_not_of(' ');
  return first == std::string::npos ? s : s.substr(first, last - first + 1);
}

// pattern must hold exactly one conversion, for a double; text beyond 63 characters would be cut.
std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

}  // namespace

Summary summarise(const TrainingImage& image, core::Axis along) {
  Summary s;
  s.along = along;
  const std::size_t n = image.blocks();
  // Precondition: one indicator and one flow per block of the counts.
  assert(image.indicator.size() == n);
  assert(n == 0 || n == static_cast<std::size_t>(image.nx) * static_cast<std::size_t>(image.ny) *
                           static_cast<std::size_t>(image.nz));
  s.blocks = n;
  // Returning here keeps counts of zero or below from being cast to unsigned extents.
  if (n == 0) return s;
  const BlockExtents e{static_cast<std::size_t>(image.nx), static_cast<std::size_t>(image.ny),
                  static_cast<std::size_t>(image.nz)};

  std::vector<std::uint32_t> ascending;
  ascending.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float f = image.flow[i];
    const bool vein = image.indicator[i] == 1;
    if (vein) ++s.vein_blocks;
    if (std::isnan(f)) {
      ++s.nan_blocks;
      // No threshold gives this indicator, as NaN > t is false for every t. A NaN block with
      // indicator 0 fits any threshold.
      if (vein) s.indicators_follow_one_threshold = false;
      continue;
    }
    ascending.push_back(static_cast<std::uint32_t>(i));
    if (vein) {
      if (!s.lowest_vein_flow || f < *s.lowest_vein_flow) s.lowest_vein_flow = f;
    } else {
      if (!s.highest_rock_flow || f > *s.highest_rock_flow) s.highest_rock_flow = f;
    }
  }
  // Equal bounds fail as well: with a rock block and a vein block both at 2.0, no t satisfies 2.0
  // <= t < 2.0.
  if (s.lowest_vein_flow && s.highest_rock_flow &&
      !(*s.highest_rock_flow < *s.lowest_vein_flow)) {
    s.indicators_follow_one_threshold = false;
  }

  count_clusters(image, e, s);

  if (!ascending.empty()) {
    // The comparison needs the NaN flows left out above, as they would break the consistent order
    // std::sort requires.
    std::sort(ascending.begin(), ascending.end(), [&](std::uint32_t a, std::uint32_t b) {
      return image.flow[a] < image.flow[b];
    });
    std::array<float, summary_quantiles.size()> q{};
    const std::size_t m = ascending.size();
    for (std::size_t k = 0; k < q.size(); ++k) {
      const double p = summary_quantiles[k];
      // With m = 5, p = 0.5 gives ceil(2.5) = 3 and so ascending[2]. For p = 0 the ceiling is 0,
      // which the clamp raises to 1; without it rank - 1 would wrap around.
      std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(m)));
      rank = std::clamp<std::size_t>(rank, 1, m);
      q[k] = image.flow[ascending[rank - 1]];
    }
    s.quantiles = q;
    // Rests on the flows and not on the indicators, so it holds whatever threshold the image was
    // made with.
    s.joining_threshold = find_joining_threshold(image, e, along, ascending);
  }
  return s;
}

void add_convergence(Summary& summary, const TrainingImage& image, double flow_uncertainty) {
  summary.flow_uncertainty = flow_uncertainty;
  // Both bounds are empty when no flow is a number, and the count at risk is then 0.
  const std::optional<float> t =
      summary.highest_rock_flow ? summary.highest_rock_flow : summary.lowest_vein_flow;
  summary.indicators_at_risk =
      t ? convergence::indicators_at_risk(image.flow, *t, flow_uncertainty) : 0;
}

std::vector<std::string> summary_lines(const std::string& file_name,
                                       const TrainingImage& image, const Summary& s) {
  std::vector<std::string> lines;
  const std::string counts = std::to_string(image.nx) + " x " + std::to_string(image.ny) +
                             " x " + std::to_string(image.nz);
  if (s.blocks == 0) {
    lines.push_back(file_name + ": " + counts + " blocks: the grid has no blocks");
    return lines;
  }
  lines.push_back(file_name + ": " + counts + " = " + std::to_string(s.blocks) + " blocks");
  const double share = 100.0 * static_cast<double>(s.vein_blocks) / static_cast<double>(s.blocks);
  lines.push_back("  vein blocks (indicator 1): " + std::to_string(s.vein_blocks) + " (" +
                  format("%.2f", share) + " %)");
  if (s.clusters == 0) {
    lines.push_back("  vein clusters joined through faces: none");
  } else {
    lines.push_back("  vein clusters joined through faces: " + std::to_string(s.clusters) +
                    ", the largest of " + std::to_string(s.largest_cluster) + " blocks");
  }
  const char* index = s.along == core::Axis::x   ? "ix"
                      : s.along == core::Axis::y ? "iy"
                                                     : "iz";
  const std::int32_t last = s.along == core::Axis::x   ? image.nx
                            : s.along == core::Axis::y ? image.ny
                                                           : image.nz;
  const std::string faces = std::string("the ") + index + " = 1 face to the " + index + " = " +
                            std::to_string(last) + " face";
  const std::string face_pair = std::string("the faces ") + index + " = 1 and " + index + " = " +
                                std::to_string(last);
  if (s.inlet_joined_to_outlet) {
    lines.push_back("  a vein cluster joins " + face_pair + ": yes");
    lines.push_back(s.joining_clusters == 1
                        ? "    one such cluster, of " + std::to_string(s.largest_joining_cluster) +
                              " blocks"
                        : "    " + std::to_string(s.joining_clusters) +
                              " such clusters, the largest of " +
                              std::to_string(s.largest_joining_cluster) + " blocks");
  } else {
    lines.push_back("  a vein cluster joins " + face_pair + ": no");
  }
  if (s.quantiles) {
    // Matched to summary_quantiles by position, so a change of order there must be made here too.
    // Equal widths keep the flows in one column.
    static constexpr std::array<const char*, summary_quantiles.size()> names = {
        "min ", "10 %", "50 %", "90 %", "99 %", "max "};
    lines.push_back("  flow per block:");
    for (std::size_t k = 0; k < names.size(); ++k) {
      lines.push_back(std::string("    ") + names[k] + "  " + number((*s.quantiles)[k]));
    }
  }
  if (s.nan_blocks > 0) {
    lines.push_back("  blocks whose flow is not a number: " + std::to_string(s.nan_blocks));
  }
  // Tested first because the two bounds may contradict each other in this case. When both bounds
  // are empty, no threshold line is written.
  if (!s.indicators_follow_one_threshold) {
    lines.push_back("  threshold: the indicators do not follow one threshold of the flows");
  } else if (s.highest_rock_flow && s.lowest_vein_flow) {
    // Flows 1, 3 and 8 with indicators 0, 0 and 1 give the bounds 3 and 8; t = 3 itself fits,
    // since a vein block's flow must be above t.
    lines.push_back("  threshold: the indicators match any threshold t with");
    lines.push_back("    " + number(*s.highest_rock_flow) + " <= t < " +
                    number(*s.lowest_vein_flow));
  } else if (s.highest_rock_flow) {
    lines.push_back("  threshold: no vein block, so t >= " + number(*s.highest_rock_flow));
  } else if (s.lowest_vein_flow) {
    lines.push_back("  threshold: every block is a vein block, so t < " +
                    number(*s.lowest_vein_flow));
  }
  if (s.joining_threshold) {
    lines.push_back("  a threshold below " + number(*s.joining_threshold) +
                    " leaves vein blocks joining");
    lines.push_back("    " + faces + "; one at or above it does not");
  }
  if (s.flow_uncertainty) {
    const double share = 100.0 * static_cast<double>(s.indicators_at_risk) /
                         static_cast<double>(s.blocks);
    // Two significant digits serve small percentages (0.0123 gives 1.2), but %.2g would turn 150
    // into 1.5e+02, so from 10 % up whole numbers are written. The share below follows the same
    // rule.
    lines.push_back("  the run's line solver left its flows uncertain by about " +
                    format(*s.flow_uncertainty >= 0.1 ? "%.0f" : "%.2g",
                           100.0 * *s.flow_uncertainty) + " %:");
    lines.push_back("    " + std::to_string(s.indicators_at_risk) + " blocks (" +
                    format(share >= 10.0 ? "%.0f" : "%.2g", share) +
                    " %) may differ from the converged training image");
  }
  return lines;
}

}  // namespace varek::ti
