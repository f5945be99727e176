// The fast kernel's storage (see lsor_fast_workspace.h).
#include "lsor_fast_workspace.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace varek::flow {

using lsor_fast_detail::AlignedBuffer;
using lsor_fast_detail::compact_record_floats;
using lsor_fast_detail::full_record_floats;
using lsor_fast_detail::GroupState;
using lsor_fast_detail::lanes;
using lsor_fast_detail::max_batch;
using lsor_fast_detail::max_shifted;
using lsor_fast_detail::Plan;
using lsor_fast_detail::RowVector;
using lsor_fast_detail::SeenProgress;
using lsor_fast_detail::StepScratch;
using lsor_fast_detail::StretchSync;

namespace {

// The cells of the interleaved arrays that any layout of a grid of `cells`
// blocks with sides of up to row_capacity (at least 1) uses:
// - consecutive rows (n_a >= 2): the lane axis padded to a multiple of the
//   lanes, at most lanes - 1 rows more for each of the nx * n_b lines along
//   a, and nx * n_b is at most cells / 2 and at most row_capacity^2;
// - bands: groups * lanes bands of band_length rows each, fewer than
//   n_a + lanes * band_length rows, and band_length is 2 or at most n_a /
//   lanes + 1 (lsor_fast_plan.cc): fewer than 2 * n_a + 2 * lanes rows, each
//   of at most row_capacity blocks.
std::uint64_t interleaved_capacity(std::uint64_t cells, std::uint64_t row_capacity) {
  const std::uint64_t lines = std::min(cells / 2, memory::saturating_mul(row_capacity, row_capacity));
  const std::uint64_t consecutive = memory::saturating_add(cells, memory::saturating_mul(lanes - 1, lines));
  const std::uint64_t bands =
      memory::saturating_add(memory::saturating_mul(2, cells), memory::saturating_mul(2 * lanes, row_capacity));
  return std::max(consecutive, bands);
}

}  // namespace

void lsor_fast_detail::reserve_parts(WorkspaceParts& w, std::size_t cells,
                                     std::size_t row_capacity, core::ThreadTeam team) {
  const int threads = team.size();
  // Precondition: at least the calling thread works.
  assert(threads >= 1);
  row_capacity = std::max<std::size_t>(row_capacity, 1);
  const std::size_t capacity = static_cast<std::size_t>(interleaved_capacity(cells, row_capacity));
  w.row_capacity = row_capacity;
  w.group_capacity = static_cast<int>(row_capacity + 8);
  w.rows.reserve(capacity, row_capacity);
  w.kept.reserve(capacity);
  w.steps.reserve(threads, w.group_capacity, row_capacity);
  // A stretch has a group at least: as many stretches as groups, with rings
  // for the largest kept interval a layout of these rows needs.
  w.schedule.reserve(threads, w.group_capacity, static_cast<int>(2 * row_capacity + 32));
  w.threads = threads;
  w.team = team;
}

// Every allocation of reserve_parts above, with the same sizes; what a solve
// writes follows its layout (lsor_fast_prepare, StepState::arrange,
// Schedule::arrange and load_system): the interleaved arrays up to the row vectors it uses, with
// full records (any solve may need them: compact ones, the usual, write 12
// bytes less per block), a sweep-maximum ring per stretch, a state per
// group, and the row buffers of its threads as long as its rows.
memory::StorageNeed lsor_fast_detail::parts_storage_need(std::size_t cells,
                                                        std::size_t row_capacity, int threads,
                                                        std::span<const OrientedGrid> solves) {
  using Bytes = std::uint64_t;
  const Bytes rc = std::max<Bytes>(row_capacity, 1);
  const Bytes capacity = interleaved_capacity(cells, rc);
  const Bytes ring_capacity = memory::saturating_add(memory::saturating_mul(2, rc), 32);
  const Bytes group_capacity = memory::saturating_add(rc, 8);
  const Bytes row_vectors = memory::saturating_add(capacity / lanes, 1);
  const Bytes workers = static_cast<Bytes>(std::max(threads, 1));

  Bytes p_written = 0, rec_written = 0, ends_written = 0, rings_written = 0, groups_written = 0;
  // Per solve, its rows' length and the threads that work on them.
  std::vector<std::pair<Bytes, Bytes>> rows_and_threads;
  bool every_byte = false;
  for (const OrientedGrid& g : solves) {
    if (!lsor_fast_detail::plan_counts_fit(g)) {
      every_byte = true;
      break;
    }
    const Plan pl = lsor_fast_detail::choose_plan(g, static_cast<int>(workers), false);
    const Bytes nx = static_cast<Bytes>(g.nx);
    p_written = std::max<Bytes>(p_written, pl.used_cells());
    rec_written = std::max(rec_written, pl.row_vectors() * nx * full_record_floats);
    ends_written = std::max<Bytes>(ends_written, pl.row_vectors() * 2 * lanes);
    rings_written =
        std::max(rings_written, memory::saturating_mul(static_cast<Bytes>(pl.stretches), ring_capacity));
    groups_written = std::max(groups_written, static_cast<Bytes>(pl.groups));
    rows_and_threads.emplace_back(nx, static_cast<Bytes>(pl.threads));
  }
  if (every_byte) {
    p_written = rec_written = ends_written = rings_written = groups_written =
        std::numeric_limits<Bytes>::max();
    rows_and_threads.assign(1, {rc, workers});
  }

  memory::StorageNeed need = memory::written_array(1, sizeof(lsor_fast_detail::WorkspaceParts));
  need += AlignedBuffer<float>::need(capacity, p_written) * 3;  // p and the two kept states
  need += AlignedBuffer<float>::need(memory::saturating_mul(capacity / lanes, full_record_floats),
                                     rec_written);
  need += AlignedBuffer<float>::need(memory::saturating_mul(row_vectors, 2 * lanes), ends_written);
  const Bytes face_floats = memory::saturating_mul(rc, compact_record_floats);
  need += AlignedBuffer<float>::need(face_floats, face_floats);
  need += memory::written_array(group_capacity, sizeof(StretchSync));
  need += AlignedBuffer<float>::need(memory::saturating_mul(group_capacity, ring_capacity),
                                     rings_written);
  // Each thread's own: row buffers, written by the threads a solve uses, and
  // the batch lists and the schedule's record of the progress it read,
  // written when reserved.
  const auto row_buffers = [&](Bytes written_row) {
    const Bytes row = std::min(written_row, rc);
    return AlignedBuffer<double>::need(memory::saturating_mul(rc, max_batch * lanes),
                                       memory::saturating_mul(row, max_batch * lanes)) +
           AlignedBuffer<float>::need(memory::saturating_mul(rc, max_shifted * lanes),
                                      memory::saturating_mul(row, max_shifted * lanes)) +
           AlignedBuffer<float>::need(memory::saturating_mul(rc, max_shifted * compact_record_floats),
                                      memory::saturating_mul(row, max_shifted * compact_record_floats)) +
           memory::written_array(group_capacity,
                               sizeof(RowVector) + sizeof(std::int32_t) + sizeof(std::int64_t));
  };
  need += memory::written_array(workers, sizeof(StepScratch) + sizeof(SeenProgress));
  for (Bytes k = 0; k < workers; ++k) {
    Bytes row = 0;  // the longest rows thread k works on
    for (const auto& [length, used] : rows_and_threads) {
      if (k < used) row = std::max(row, length);
    }
    need += row_buffers(row);
  }
  need += memory::written_array(memory::saturating_add(group_capacity, 1), sizeof(std::int32_t));  // first_group
  need += memory::written_array(group_capacity, sizeof(double) + sizeof(int));             // pace, count
  need += AlignedBuffer<GroupState>::need(group_capacity, groups_written);
  return need;
}

}  // namespace varek::flow
