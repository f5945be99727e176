// The fast kernel's storage behind LsorFastWorkspace (lsor_fast.h): reserved
// once per run (reserve_parts), sized for the largest solve, and reused by
// every solve. A solve writes only as far as its layout needs (see
// parts_storage_need).
//
// The workspace composes the stages' own state and hands each stage only
// its part: the layout's arrays, the kept states, the steps' lanes and
// buffers, the schedule's claims, rings and borders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <span>

#include "lsor.h"
#include "lsor_fast_kept.h"
#include "lsor_fast_kernel.h"
#include "lsor_fast_plan.h"
#include "lsor_fast_schedule.h"
#include "lsor_fast_step.h"
#include "storage_need.h"
#include "worker_pool.h"

namespace varek::flow {

namespace lsor_fast_detail {

struct WorkspaceParts {
  // Capacities, from reserve.
  std::size_t row_capacity = 0;
  int group_capacity = 0;

  RowArrays rows;
  KeptStates kept;
  StepState steps;
  Schedule schedule;

  // The threads of the solves, out of the run's pool.
  std::optional<core::ThreadTeam> team;
  int threads = 1;  // team->size()

  // The solve lsor_fast_prepare laid out, waiting for
  // lsor_fast_solve_prepared.
  Plan plan;
  const KernelTable* kernels = nullptr;
  bool prepared = false;
  // Sweeps already reported through on_sweep by an attempt with compact
  // records that met a value that is not finite; the attempt with full
  // records does not report them again.
  std::int32_t reported = 0;
};

// Reserves `w` for systems of up to `cells` blocks with rows and grid sides
// of up to `row_capacity` blocks, solved by the threads of `team`
// (LsorFastWorkspace::reserve).
void reserve_parts(WorkspaceParts& w, std::size_t cells, std::size_t row_capacity,
                   core::ThreadTeam team);

// What reserve_parts takes, and what the solves of `solves` write of it
// (LsorFastWorkspace::storage_need).
memory::StorageNeed parts_storage_need(std::size_t cells, std::size_t row_capacity, int threads,
                                       std::span<const OrientedGrid> solves);

}  // namespace lsor_fast_detail

}  // namespace varek::flow
