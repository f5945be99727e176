// The row kernels of the fast line solver: what a step (lsor_fast_step.cc)
// hands to the code compiled for one instruction set.
//
// The fast solver keeps its own copy of the pressures and of the row
// coefficients in an interleaved layout: eight rows that are solved at the
// same moment sit side by side, one per lane, so that element k of all eight
// is one vector. A "row vector" is such a set of eight rows: nx elements of
// eight lanes. Along one of y and z (the "b" axis) its neighbour row vectors
// hold, lane by lane, the neighbours of its rows. Along the other (the "a"
// axis) either the same holds (shifted copies made by the step), or the
// eight rows are neighbours of one another, lane j + 1 holding the row after
// lane j's: the neighbours of a row vector's rows are then those of two row
// vectors, shifted by one lane (see RowVector::across). The kernels update a
// few row vectors at once: their elimination chains are independent and
// interleave well in the pipeline.
//
// Every instruction set works on the same layout: eight floats are 256 bits,
// widened to 512 bits of doubles (one vector with AVX-512, two halves with
// AVX2, a loop in plain C++).
//
// Pressures and coefficients are held as 32-bit values, as the
// straightforward kernel holds them, and widened to double precision (which
// is exact) where they are used: a sweep streams every row's pressures and
// coefficients through the processor, and with many threads at work the
// bytes per block, not the arithmetic, set the pace.
#pragma once

#include <cstdint>

namespace varek::flow::lsor_fast_detail {

inline constexpr int lanes = 8;
// The lane mask of a row vector whose every lane is taken (bit j = lane j).
inline constexpr unsigned all_lanes = (1u << lanes) - 1;

// The coefficients of one element of a row vector, lane by lane. "Compact"
// records serve systems whose minus-side coefficients are the plus-side ones
// of the neighbour (as assembled: yminus[i] = yplus[i - nx], zminus[i] =
// zplus[i - nxy], 0.0 at the faces) and whose right-hand side is 0.0 except
// at the two ends of each row; "full" records serve any system.
enum RecordField : int {
  r_pivot = 0 * lanes,   // eliminated diagonal of the row system
  r_sub = 1 * lanes,     // xminus: sub-diagonal of the row system
  r_ratio = 2 * lanes,   // super-diagonal over pivot
  r_yp = 3 * lanes,      // yplus
  r_zp = 4 * lanes,      // zplus
  compact_record_floats = 5 * lanes,
  r_ym = 5 * lanes,      // full records only: yminus, zminus, rhs
  r_zm = 6 * lanes,
  r_rhs = 7 * lanes,
  full_record_floats = 8 * lanes,  // every field of every record is 32-byte aligned
};

// Neighbour directions, in the order the right-hand side uses them.
enum Direction : int { d_ym = 0, d_yp = 1, d_zm = 2, d_zp = 3, direction_count = 4 };

// One row vector to update.
struct RowVector {
  float* p = nullptr;          // pressures, nx x lanes
  const float* rec = nullptr;  // coefficient records, nx of them
  const float* rhs_ends = nullptr;   // compact records: rhs of elements 0 and nx-1, 2 x lanes
  const float* v[direction_count] = {};   // neighbour pressures, nx x lanes each
  // Kernels with the a neighbours shifted by a lane: lane j's a - 1
  // neighbour is lane j - 1 of v[a minus], lane 0's the last lane of
  // across[a minus]; lane j's a + 1 neighbour is lane j + 1 of v[a plus],
  // the last lane's lane 0 of across[a plus]. The same for the minus-side
  // coefficient of compact records (minus_coef_across).
  const float* across[direction_count] = {};
  // Compact records: where the minus-side coefficients come from (the plus
  // field of the y-1 / z-1 neighbour's records, or of records laid out like
  // them), element k at k * compact_record_floats.
  const float* minus_coef[2] = {};
  const float* minus_coef_across = nullptr;
  // Lane masks (bit j = lane j).
  unsigned face[direction_count] = {};  // neighbour beyond a face: the block itself
  unsigned active = 0;                  // lanes whose rows are updated
  // Not read by the kernels: lanes whose new values are also written to a
  // kept state (lsor_fast_kept.h), and where (nx x lanes, the layout of p).
  unsigned keep = 0;
  float* kept_p = nullptr;
  float change[lanes] = {};             // out: largest change of each lane
  bool not_finite = false;              // out, compact records: see lsor_fast_rows.h
};

// Updates `count` row vectors (1 <= count <= max_batch) of nx elements.
// scratch holds max_batch * nx * lanes doubles.
inline constexpr int max_batch = 4;
using RowKernel = void (*)(RowVector* rows, int count, int nx, float relaxation, float w1,
                           double* scratch);

// Kernels by record kind, by whether some lanes are left alone (padding, or
// rows outside the sweeps being solved), and by which of the y and z terms
// exist; with both, also by which of them has its neighbours shifted by a
// lane.
struct KernelTable {
  RowKernel kernel[2][2][2][2];  // [full records][masked][has y terms][has z terms]
  RowKernel shifted[2][2][2];    // [full records][masked][a is y], y and z terms
};

const KernelTable& portable_kernels();
#if defined(__x86_64__) || defined(__i386__)
const KernelTable& avx2_kernels();
const KernelTable& avx512_kernels();
#endif

}  // namespace varek::flow::lsor_fast_detail
