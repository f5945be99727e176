/*
 * Builds test inputs: grids and parameter texts directly from the arguments, permeability fields
 * from draws of Random in cell order, so a seed fixes the field. gaussian_field() fills the cells
 * with independent normal numbers, passes them through smooth_axis() along each axis in turn,
 * twice, and rescales the result, because smoothing changes the variance.
 */
#include "models.h"

#include <algorithm>
#include <cmath>

namespace varek::testing {

core::Grid grid_of(int nx, int ny, int nz, int xsize, int ysize, int zsize) {
  core::Grid g;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  g.xsize = xsize;
  g.ysize = ysize;
  g.zsize = zsize;
  return g;
}

std::string parameter_file(const std::string& data, const std::string& column,
                           const std::string& ti, const std::string& counts,
                           const std::string& origin, const std::string& sizes,
                           const std::string& threshold) {
  return "test parameters\nSTART OF PARAMETERS:\n" + data + "\n" + column + "\n" + ti + "\n" +
         counts + "\n" + origin + "\n" + sizes + "\n" + threshold + "\n";
}

std::vector<float> log_uniform_permeability(std::size_t cells, double decades, Random& rng) {
  std::vector<float> k(cells);
  // One draw per cell. With decades = 3, a draw of 0 gives 0.001, 0.5 gives about 0.0316, and
  // draws near 1 approach 1.
  for (auto& v : k) v = static_cast<float>(0.001 * std::pow(10.0, decades * rng.uniform()));
  return k;
}

namespace {

// A moving average of width 2r+1 along one axis (r = 0: nothing), by running
// sums, shrinking at the ends.
void smooth_axis(std::vector<double>& g, int nx, int ny, int nz, int axis, int r) {
  if (r <= 0) return;
  const int n[3] = {nx, ny, nz};
  const std::size_t stride[3] = {1, static_cast<std::size_t>(nx),
                                 static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)};
  const int len = n[axis];
  std::vector<double> line(static_cast<std::size_t>(len)), out(static_cast<std::size_t>(len));
  // The two other axes: 1 and 2 for axis 0, 0 and 2 for axis 1, 0 and 1 for axis 2.
  const int o1 = axis == 0 ? 1 : 0, o2 = axis == 2 ? 1 : 2;
  for (int b = 0; b < n[o2]; ++b) {
    for (int a = 0; a < n[o1]; ++a) {
      const std::size_t base = static_cast<std::size_t>(a) * stride[o1] +
                               static_cast<std::size_t>(b) * stride[o2];
      for (int i = 0; i < len; ++i) line[static_cast<std::size_t>(i)] = g[base + static_cast<std::size_t>(i) * stride[axis]];
      double sum = 0.0;
      // The window lo..hi includes both ends and starts empty. With len = 5 and r = 1 it covers
      // 0..1, 0..2, 1..3, 2..4 and 3..4; each value enters and leaves at most once, so the cost
      // does not grow with r.
      int lo = 0, hi = -1;
      for (int i = 0; i < len; ++i) {
        while (hi < std::min(len - 1, i + r)) sum += line[static_cast<std::size_t>(++hi)];
        while (lo < i - r) sum -= line[static_cast<std::size_t>(lo++)];
        // Dividing by the root of the count, not the count, keeps the variance of independent
        // inputs the same in the shorter windows at the ends.
        out[static_cast<std::size_t>(i)] = sum / std::sqrt(static_cast<double>(hi - lo + 1));
      }
      for (int i = 0; i < len; ++i) g[base + static_cast<std::size_t>(i) * stride[axis]] = out[static_cast<std::size_t>(i)];
    }
  }
}

}  // namespace

std::vector<double> gaussian_field(int nx, int ny, int nz, std::uint64_t seed, double correlation) {
  Random rng(seed);
  const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<double> g(cells);
  for (auto& v : g) v = rng.normal();
  // A correlation of 10 gives r = 5, a window of 11 blocks, and r / 4 = 1 along z, a window of 3.
  // Below 8 nothing is smoothed along z, below 2 nothing at all.
  const int r = static_cast<int>(correlation / 2.0);
  for (int pass = 0; pass < 2; ++pass) {
    smooth_axis(g, nx, ny, nz, 0, r);
    smooth_axis(g, nx, ny, nz, 1, r);
    smooth_axis(g, nx, ny, nz, 2, r / 4);
  }
  double mean = 0.0;
  for (double v : g) mean += v;
  mean /= static_cast<double>(cells);
  double var = 0.0;
  for (double v : g) var += (v - mean) * (v - mean);
  const double sd = std::sqrt(var / static_cast<double>(cells));
  // A field without spread, such as a single cell, becomes 0 instead of being divided by zero.
  for (auto& v : g) v = sd > 0.0 ? (v - mean) / sd : 0.0;
  return g;
}

}  // namespace varek::testing
