#include "flow_comparison.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "block_clusters.h"
#include "training_image.h"

namespace varek::check {

namespace {

// 1 for every block of a cluster that joins the inlet face to the outlet
// face, else 0.
std::vector<std::uint8_t> on_spanning_cluster(const Extents& e, core::Axis along,
                                              const std::vector<std::uint8_t>& vein) {
  std::vector<std::uint8_t> spanning(vein.size(), 0);
  std::vector<std::size_t> members;
  core::for_each_cluster(
      e, [&](std::size_t i) { return vein[i] != 0; },
      [&](std::size_t i) { members.push_back(i); },
      [&](std::size_t, bool inlet, bool outlet) {
        if (inlet && outlet) {
          for (std::size_t i : members) spanning[i] = 1;
        }
        members.clear();
      },
      along);
  return spanning;
}

// A flow as the indicators see it: one that is not a number is never above
// a threshold.
float as_compared(float f) { return std::isnan(f) ? -std::numeric_limits<float>::infinity() : f; }

}  // namespace

ThresholdAgreement threshold_agreement(std::span<const float> a, std::span<const float> b,
                                       float t0) {
  assert(a.size() == b.size());
  // The thresholds [low, high) at which each block's indicators differ.
  std::vector<std::pair<float, float>> differ;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const float x = as_compared(a[i]), y = as_compared(b[i]);
    if (x != y) differ.emplace_back(std::min(x, y), std::max(x, y));
  }
  ThresholdAgreement r;
  std::sort(differ.begin(), differ.end());
  // Joined into runs of thresholds with no agreeing one between them.
  std::vector<std::pair<float, float>> runs;
  for (const auto& d : differ) {
    if (!runs.empty() && d.first <= runs.back().second) {
      runs.back().second = std::max(runs.back().second, d.second);
    } else {
      runs.push_back(d);
    }
  }
  for (const auto& run : runs) {
    if (run.second <= t0) {
      r.low = run.second;  // the runs are in rising order
    } else if (run.first <= t0) {
      r.agree_at_threshold = false;
      r.low = run.first;
      r.high = run.second;
      return r;
    } else {
      r.high = run.first;
      break;
    }
  }
  return r;
}

FlowComparison compare_flows(const Extents& e, std::span<const float> line,
                             std::span<const float> converged, float threshold,
                             core::Axis along) {
  const std::size_t n = line.size();
  assert(converged.size() == n && n == e.nx * e.ny * e.nz);
  FlowComparison c;
  c.blocks = n;

  std::vector<double> relative;
  relative.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = line[i], b = converged[i];
    if (!std::isfinite(a) || !std::isfinite(b) || b == 0.0) continue;
    const double d = std::fabs(a - b) / std::fabs(b);
    if (relative.empty() || d > c.largest_relative) {
      c.largest_relative = d;
      c.largest_at = i;
    }
    relative.push_back(d);
  }
  c.compared = relative.size();
  if (!relative.empty()) {
    const std::size_t rank = (relative.size() + 1) / 2;  // ceil(n / 2), 1-based
    std::nth_element(relative.begin(), relative.begin() + static_cast<std::ptrdiff_t>(rank - 1),
                     relative.end());
    c.median_relative = relative[rank - 1];
  }

  std::vector<std::uint8_t> vein_line(n), vein_converged(n);
  for (std::size_t i = 0; i < n; ++i) {
    vein_line[i] = static_cast<std::uint8_t>(ti::vein_indicator(line[i], threshold));
    vein_converged[i] = static_cast<std::uint8_t>(ti::vein_indicator(converged[i], threshold));
    c.vein_line += vein_line[i];
    c.vein_converged += vein_converged[i];
  }
  const std::vector<std::uint8_t> span_line = on_spanning_cluster(e, along, vein_line);
  const std::vector<std::uint8_t> span_converged = on_spanning_cluster(e, along, vein_converged);
  for (std::size_t i = 0; i < n; ++i) {
    c.line_spans = c.line_spans || span_line[i];
    c.converged_spans = c.converged_spans || span_converged[i];
    if (vein_line[i] == vein_converged[i]) continue;
    ++c.indicators_differ;
    if (vein_line[i] ? span_line[i] : span_converged[i]) ++c.differ_on_spanning;
  }
  c.agreement = threshold_agreement(line, converged, threshold);
  return c;
}

}  // namespace varek::check
