// Laying a system out for the fast kernel, once per solve.
//
// load_system copies the system (a PressureSystem, or the rows of a PressureRows, which
// are assembled on the way) into the workspace in the plan's layout: each row's
// pressures into its lane of its row vector, its coefficients into records,
// and the elimination of its row matrix, done once for the whole solve with
// the operations of solve_tridiagonal (lsor.h), so with the same pivots and
// ratios as the straightforward kernel computes every sweep. store_pressures
// copies the pressures back to the system's layout.
#pragma once

#include "lsor_fast_kept.h"
#include "lsor_fast_plan.h"
#include "pressure_assembly.h"
#include "pressure_system.h"
#include "worker_pool.h"

namespace varek::flow::lsor_fast_detail {

// Where a system is laid out, and the threads that share the copy. The load
// keeps no state of its own.
struct LoadTarget {
  RowArrays& rows;
  KeptStates& kept;
  core::ThreadTeam& team;
};

// Copies `system` into the arrays, on up to the team's threads. Compact
// records when allow_compact and the system is in assembled form (then
// plan.full = false), else full ones. The initial pressures are also kept
// state 0 (and 1, see lsor_fast_kept.h).
// Precondition: the arrays are reserved for plan.used_cells().
void load_system(const LoadTarget& to, Plan& plan, const PressureSystem& system,
                 bool allow_compact);

// The same for the system `rows` assembles, a row at a time as it is laid
// out. Its rows are in assembled form by construction but for what the
// values themselves decide: the right-hand side at a row's end must not be
// -0.0 and the pressures must be finite, else the rows are laid out again
// with full records.
void load_system(const LoadTarget& to, Plan& plan, const PressureRows& rows, bool allow_compact);

// Writes the pressures to out, nx*ny*nz values in the system's layout.
void store_pressures(const RowArrays& rows, const Plan& plan, float* out);

}  // namespace varek::flow::lsor_fast_detail
