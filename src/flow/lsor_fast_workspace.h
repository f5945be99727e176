// The fast kernel's storage: reserved once per run (LsorFastWorkspace::
// reserve), sized for the largest solve, and reused by every solve. A solve
// writes only as far as its layout needs (see storage_need).
//
// The workspace composes the stages' own state and hands each stage only
// its part: the layout's arrays, the kept states, the steps' lanes and
// buffers, the schedule's claims, rings and borders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lsor_fast.h"
#include "lsor_fast_kept.h"
#include "lsor_fast_kernel.h"
#include "lsor_fast_plan.h"
#include "lsor_fast_schedule.h"
#include "lsor_fast_step.h"
#include "worker_pool.h"

namespace varek::flow {

struct LsorFastWorkspace::Impl {
  // Capacities, from reserve.
  std::size_t row_capacity = 0;
  int group_capacity = 0;

  lsor_fast_detail::RowArrays rows;
  lsor_fast_detail::KeptStates kept;
  lsor_fast_detail::StepState steps;
  lsor_fast_detail::Schedule schedule;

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
