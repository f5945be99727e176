// The layout of one fast solve: where each row of the grid sits (group,
// lane, slot), at which step of a sweep it is solved, and how the groups are
// cut into stretches for the threads. Everything in Plan follows from the
// grid's shape and the thread count alone; the terms are those of the
// glossary in lsor_fast_schedule.h. RowArrays holds the rows so laid out.
//
// Rows are named (a, b): a along the lane axis (y or z), b along the other.
// Row (a, b) of sweep s is solved at step (s - 1) * period + phase(a, b) and
// held in slot phase mod period. There are two layouts:
//
//   consecutive rows (y and z both have two blocks or more): phase = a + b,
//     period = n_b. Group m holds rows 8m .. 8m + 7 along a, lane j row
//     8m + j, one row vector per slot; each row vector holds, lane by lane,
//     the eight rows whose phase is its slot.
//   bands (one of y and z has a single block, so b has none to speak of):
//     phase = a, period = the band length. The rows along a are cut into
//     bands of consecutive rows; group m holds bands 8m .. 8m + 7, lane j
//     band 8m + j, and the slots are the positions within the bands.
//
// In both, the a - 1 and b - 1 neighbours of a row are solved one step
// before it in the same sweep, its a + 1 and b + 1 neighbours one step after
// it in the previous sweep, and the rows of one step are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "lsor_fast_buffer.h"
#include "lsor_fast_kernel.h"
#include "solver_settings.h"

namespace varek::flow::lsor_fast_detail {

// A step no stretch reaches: "finished" for a stretch's progress, "no pause" for the
// step of the next re-division.
inline constexpr std::int64_t step_never = std::numeric_limits<std::int64_t>::max();

// A solve is spread over threads only when each gets at least this many
// blocks; below it the waiting between threads costs more than it saves.
inline constexpr std::size_t min_cells_per_thread = 12000;

// n / d rounded towards minus infinity (steps before a lane's first row give
// sweeps of 0 and below). Precondition: d > 0.
inline std::int64_t floor_div(std::int64_t n, std::int64_t d) {
  std::int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  return q;
}

enum class Layout { consecutive_rows, bands };

// How the rows of one solve are laid out and scheduled. choose_plan fills in
// the shape; the record kind (full) is chosen when the system is loaded, the
// kept interval and the ring when the solve is arranged.
struct Plan {
  Layout layout = Layout::consecutive_rows;
  bool lanes_along_y = true;  // a is y (else z)
  int nx = 0, ny = 0, nz = 0;
  int n_a = 0, n_b = 1;  // rows along a and along b
  int period = 1;        // steps per sweep
  int band_length = 1;   // rows per band (bands; the period then)
  int groups = 0;        // row vectors per slot
  int stretches = 1;     // stretches of consecutive groups, the unit of work a thread takes
  int threads = 1;
  bool full = false;     // full coefficient records (else compact)
  bool has_y = false, has_z = false;  // the rows have y (z) neighbours
  int kept_interval = 1;       // K: sweeps between kept states
  int ring = 2;                // sweep maxima kept per stretch (K + 2)
  int rebalance_interval = 0;  // steps between re-divisions of the groups; 0: never

  bool bands() const { return layout == Layout::bands; }
  int record_floats() const { return full ? full_record_floats : compact_record_floats; }
  std::size_t row_vectors() const {
    return static_cast<std::size_t>(groups) * static_cast<std::size_t>(period);
  }
  // Slot by slot, so that the row vectors a thread updates in one step, and
  // their neighbours in the slots before and after, lie one after another.
  std::size_t row_vector(int m, int slot) const {
    return static_cast<std::size_t>(slot) * static_cast<std::size_t>(groups) +
           static_cast<std::size_t>(m);
  }
  std::size_t used_cells() const { return row_vectors() * static_cast<std::size_t>(nx) * lanes; }
};

// The rows of a group, lane by lane: the a of the lane's row (bands: of its
// band's first row), n_a or more for a padding lane; and the step of the
// lane's first row in sweep 1, its phase (equal to a0 in both layouts).
struct GroupRows {
  std::int32_t a0[lanes];
  std::int32_t origin[lanes];
};
GroupRows group_rows(const Plan& plan, int m);

// Where row (iy, iz) is held: its row vector and lane.
struct RowPlace {
  std::size_t row_vector = 0;
  int lane = 0;
};
RowPlace locate(const Plan& plan, int iy, int iz);

// The steps a range of groups is busy in, within a sweep: the first phase
// and the last one of its live lanes (last < 0: padding only).
struct PhaseExtent {
  std::int64_t first = step_never;
  std::int64_t last = -1;
};
PhaseExtent phase_extent(const Plan& plan, int m0, int m1);

// Threads worth using on `cells` blocks: max_threads when fixed, else as many
// as get min_cells_per_thread each (at least 1, at most max_threads).
int thread_limit(std::size_t cells, int max_threads, bool fixed_threads);

// The consecutive-rows layout with lanes along y (else z); one stretch per
// thread.
Plan plan_consecutive_rows(const OrientedGrid& grid, bool along_y, int max_threads,
                           bool fixed_threads);
// The bands layout; about three sets of bands per thread.
Plan plan_bands(const OrientedGrid& grid, int max_threads, bool fixed_threads);
// A rough time of a solve on a plan, to choose between the two lane axes.
double layout_cost(const Plan& plan);
// The layout of a solve of `grid` on up to max_threads threads: bands when
// one of y and z has a single block, else consecutive rows along the axis of
// lower cost (y when equal).
Plan choose_plan(const OrientedGrid& grid, int max_threads, bool fixed_threads);

// The counts up to which the layout is worked out in int without overflow.
bool plan_counts_fit(const OrientedGrid& grid);

// The first group of each stretch, for `stretches` stretches of `groups`
// groups as even as possible, and one past the last:
// first_group[0 .. stretches].
void divide_evenly(int groups, int stretches, std::int32_t* first_group);

// The interleaved arrays of the rows, reserved once for the largest layout
// (see storage_need in lsor_fast_workspace.cc): the pressures, the
// coefficient records, the right-hand side at the two ends of every row
// (compact records, 2 x lanes per row vector), and the records of a face.
// A solve uses them as far as its layout reaches (Plan::used_cells).
struct RowArrays {
  // Room for `capacity` cells in rows of up to row_capacity blocks.
  void reserve(std::size_t capacity, std::size_t row_capacity);

  std::size_t capacity = 0;  // cells
  AlignedBuffer<float> p, rec, rhs_ends;
  // Compact records of a row vector that are all +0.0: the minus-side
  // coefficients beyond the first row of all, a face's. Every minus-side
  // coefficient is then read at the same distance from the next, which the
  // kernels know.
  AlignedBuffer<float> face_records;
};

}  // namespace varek::flow::lsor_fast_detail
