// The layout of one fast solve (see lsor_fast_plan.h).
#include "lsor_fast_plan.h"

#include <algorithm>

namespace varek::flow::lsor_fast_detail {

GroupRows group_rows(const Plan& plan, int m) {
  GroupRows g{};
  for (int l = 0; l < lanes; ++l) {
    // Consecutive rows: row 8m + l. Bands: the first row of band 8m + l.
    const int a = plan.bands() ? (m * lanes + l) * plan.band_length : m * lanes + l;
    g.a0[l] = a;
    g.origin[l] = a;
  }
  return g;
}

RowPlace locate(const Plan& plan, int iy, int iz) {
  const int a = plan.lanes_along_y ? iy : iz;
  const int b = plan.lanes_along_y ? iz : iy;
  RowPlace place;
  if (plan.bands()) {
    const int m = a / (lanes * plan.band_length);
    place.lane = (a / plan.band_length) % lanes;
    place.row_vector = plan.row_vector(m, a % plan.band_length);
  } else {
    place.lane = a % lanes;
    place.row_vector = plan.row_vector(a / lanes, (a + b) % plan.period);
  }
  return place;
}

PhaseExtent phase_extent(const Plan& plan, int m0, int m1) {
  PhaseExtent e;
  for (int m = m0; m < m1; ++m) {
    const GroupRows g = group_rows(plan, m);
    for (int l = 0; l < lanes; ++l) {
      if (g.a0[l] >= plan.n_a) continue;
      e.first = std::min<std::int64_t>(e.first, g.origin[l]);
      e.last = std::max<std::int64_t>(e.last, g.origin[l] + plan.period - 1);
    }
  }
  return e;
}

int thread_limit(std::size_t cells, int max_threads, bool fixed_threads) {
  if (fixed_threads) return max_threads;
  return static_cast<int>(
      std::min<std::size_t>(max_threads, std::max<std::size_t>(1, cells / min_cells_per_thread)));
}

Plan plan_consecutive_rows(const OrientedGrid& g, bool along_y, int max_threads,
                           bool fixed_threads) {
  Plan p;
  p.layout = Layout::consecutive_rows;
  p.nx = g.nx;
  p.ny = g.ny;
  p.nz = g.nz;
  p.lanes_along_y = along_y;
  p.n_a = along_y ? g.ny : g.nz;
  p.n_b = along_y ? g.nz : g.ny;
  p.period = p.n_b;
  p.has_y = true;
  p.has_z = true;
  p.groups = (p.n_a + lanes - 1) / lanes;
  const std::size_t cells = static_cast<std::size_t>(g.nx) * g.ny * g.nz;
  // One stretch per thread: a stretch's rows stay with the thread that owns
  // them, in its caches, and only the rows at the two ends of a stretch are
  // passed between threads.
  p.stretches = std::max(1, std::min(p.groups, thread_limit(cells, max_threads, fixed_threads)));
  p.threads = p.stretches;
  // A pause costs the drift between the stretches in waiting; one every thousand
  // steps or so keeps that small against what a better division gains.
  p.rebalance_interval = std::max(1000, 8 * p.period);
  return p;
}

Plan plan_bands(const OrientedGrid& g, int max_threads, bool fixed_threads) {
  Plan p;
  p.layout = Layout::bands;
  p.nx = g.nx;
  p.ny = g.ny;
  p.nz = g.nz;
  p.lanes_along_y = g.nz == 1;
  p.n_a = p.lanes_along_y ? g.ny : g.nz;
  p.n_b = 1;
  p.has_y = g.ny != 1;
  p.has_z = g.nz != 1;
  const std::size_t cells = static_cast<std::size_t>(g.nx) * g.ny * g.nz;
  const int t = thread_limit(cells, max_threads, fixed_threads);
  // Three sets of bands per thread keep the elimination chains busy; every
  // band needs at least two rows.
  const int sets = std::max(1, std::min(3 * t, p.n_a / (2 * lanes)));
  p.band_length = std::max(2, (p.n_a + lanes * sets - 1) / (lanes * sets));
  p.groups = std::max(1, (p.n_a + lanes * p.band_length - 1) / (lanes * p.band_length));
  p.period = p.band_length;
  // Several stretches per thread, each a group, never divided anew.
  p.stretches = p.groups;
  p.threads = std::max(1, std::min(t, p.groups));
  if (p.threads == 1) p.stretches = 1;
  return p;
}

double layout_cost(const Plan& p) {
  const double spread = 1.0 + static_cast<double>(p.n_a + p.period) / p.period;
  // Work of one step over the threads and a little per stretch handed out.
  const double per_step =
      static_cast<double>(p.groups) / p.threads * (p.nx + 8) + 40.0 * p.stretches / p.threads;
  // A few hundred sweeps is typical; speculation and the repeat after the
  // last sweep cost about one and a half times the spread.
  return p.period * per_step * (300.0 + 1.5 * spread + 4.0);
}

Plan choose_plan(const OrientedGrid& grid, int max_threads, bool fixed_threads) {
  if (grid.ny >= 2 && grid.nz >= 2) {
    const Plan by_y = plan_consecutive_rows(grid, true, max_threads, fixed_threads);
    const Plan by_z = plan_consecutive_rows(grid, false, max_threads, fixed_threads);
    return layout_cost(by_z) < layout_cost(by_y) ? by_z : by_y;
  }
  return plan_bands(grid, max_threads, fixed_threads);
}

bool plan_counts_fit(const OrientedGrid& grid) {
  constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max() / 16;
  return grid.nx >= 1 && grid.ny >= 1 && grid.nz >= 1 && grid.nx <= most && grid.ny <= most &&
         grid.nz <= most;
}

void divide_evenly(int groups, int stretches, std::int32_t* first_group) {
  for (int r = 0; r <= stretches; ++r) {
    first_group[r] = static_cast<std::int32_t>(static_cast<std::int64_t>(groups) * r / stretches);
  }
}

void RowArrays::reserve(std::size_t cells, std::size_t row_capacity) {
  capacity = cells;
  p.allocate(cells);
  rec.allocate(cells / lanes * full_record_floats);
  rhs_ends.allocate((cells / lanes + 1) * 2 * lanes);
  face_records.allocate(row_capacity * compact_record_floats);
  std::fill(face_records.data(), face_records.data() + row_capacity * compact_record_floats, 0.0f);
}

}  // namespace varek::flow::lsor_fast_detail
