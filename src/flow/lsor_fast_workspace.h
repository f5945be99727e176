// The fast kernel's storage: reserved once per run (LsorFastWorkspace::
// reserve), sized for the largest solve, and reused by every solve. A solve
// writes only as far as its layout needs (see storage_need).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lsor_fast.h"
#include "lsor_fast_buffer.h"
#include "lsor_fast_kernel.h"
#include "lsor_fast_plan.h"
#include "lsor_fast_schedule.h"
#include "lsor_fast_step.h"
#include "worker_pool.h"

namespace varek::flow {

struct LsorFastWorkspace::Impl {
  // Capacities, from reserve.
  std::size_t capacity = 0;  // cells of the interleaved arrays
  std::size_t row_capacity = 0;
  int ring_capacity = 0;
  int group_capacity = 0;

  // The interleaved arrays: pressures, the two kept states, the coefficient
  // records, and (compact records) the right-hand side at the two ends of
  // every row, 2 x lanes per row vector.
  lsor_fast_detail::AlignedBuffer<float> p;
  lsor_fast_detail::AlignedBuffer<float> kept[2];
  lsor_fast_detail::AlignedBuffer<float> rec, rhs_ends;
  // Compact records of a row vector that are all +0.0: the minus-side
  // coefficients beyond the first row of all, a face's. Every minus-side
  // coefficient is then read at the same distance from the next, which the
  // kernels know.
  lsor_fast_detail::AlignedBuffer<float> face_records;

  // The schedule: a RunSync per run, their rings, the first group of each
  // run (and one past the last), and what a re-division works with.
  std::unique_ptr<lsor_fast_detail::RunSync[]> runs;
  lsor_fast_detail::AlignedBuffer<float> rings;
  std::vector<std::int32_t> first_group;
  std::vector<double> pace;  // per run
  std::vector<int> count;    // per run
  lsor_fast_detail::ScheduleSignals signals;

  // Per group, its lanes; per thread, its buffers.
  lsor_fast_detail::AlignedBuffer<lsor_fast_detail::GroupState> group_state;
  std::unique_ptr<lsor_fast_detail::StepScratch[]> local;

  // The threads of the solves, out of the run's pool.
  std::optional<core::ThreadTeam> team;
  int threads = 1;  // team->size()

  // The solve lsor_fast_prepare laid out, waiting for
  // lsor_fast_solve_prepared.
  lsor_fast_detail::Plan plan;
  const lsor_fast_detail::KernelTable* kernels = nullptr;
  bool prepared = false;
  // Sweeps already reported through on_sweep by an attempt with compact
  // records that met a value that is not finite; the attempt with full
  // records does not report them again.
  std::int32_t reported = 0;
};

}  // namespace varek::flow
