// The fast line solver: the same pressures, sweep count and dmax as
// lsor_reference, bit for bit, for every system and every iteration limit.
//
// Why it is fast:
// - The row matrices never change during a solve, so the pivots and ratios of
//   every row's elimination are computed once per solve (with the same
//   operations, hence the same bits) instead of once per sweep.
// - Rows whose inputs are ready are solved side by side. Row (iy, iz) of a
//   sweep needs rows (iy-1, iz) and (iy, iz-1) of the same sweep and the
//   previous sweep's values of (iy+1, iz) and (iy, iz+1); any order that
//   honours this gives the straightforward kernel's result. Eight such rows
//   share a vector (one lane each), and each thread owns a stretch of them
//   that it updates whenever their neighbours are far enough ahead, so
//   several sweeps are in flight; the stretches are resized now and then to
//   each thread's measured pace.
// - A sweep's dmax is known only once all its rows are done, so rows of later
//   sweeps are solved speculatively. The state is kept every K sweeps; when
//   an earlier sweep turns out to be the last one, the kept state is restored
//   and the sweeps up to the last one are solved again (exactly the same
//   work, so exactly the same bits).
//
// on_sweep is called from the calling thread, in sweep order, once per sweep
// up to and including the last one, with that sweep's dmax.
//
// How it is built, for a reader new to it: a solve is a chain of stages,
// each with its own state and a header that shows it, and each header
// includes only those of the stages before it:
//   plan (lsor_fast_plan.h: the layout, and the arrays of the rows)
//   -> kept (lsor_fast_kept.h: the kept states, the replay)
//   -> load (lsor_fast_load.h: a system copied into the layout)
//   -> step (lsor_fast_step.h: one step; the lanes of every group)
//   -> schedule (lsor_fast_schedule.h: the threads' claims and rings)
//   -> solve (lsor_fast.cc: the entry points and the passes).
// The workspace (lsor_fast_workspace.h) composes the stages' storage. Start
// with lsor_fast.cc (its opening comment maps the files), then the glossary
// at the top of lsor_fast_schedule.h. To change the schedule: the contract
// is in lsor_fast_schedule.h, the claiming protocol and its proof at the top
// of lsor_fast_schedule.cc, its state in class Schedule; the step it calls
// is StepState::take (lsor_fast_step.h), the re-division's arithmetic in
// lsor_fast_pace.h, and the same-bits tests of every layout, thread count,
// kept interval and instruction set in tests/lsor_fast_test.cc.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "lsor.h"
#include "storage_need.h"
#include "worker_pool.h"

namespace varek::flow {

class PressureRows;  // pressure_assembly.h

namespace lsor_fast_detail {
struct WorkspaceParts;  // lsor_fast_workspace.h
}

// The instruction sets the rows can be solved with.
enum class LsorIsa { automatic, portable, avx2, avx512 };

// Choices of the fast kernel that tests and benchmarks may override; the
// defaults are what the program uses.
struct LsorFastOptions {
  int threads = 0;  // workers for this solve; 0: as many as pay off, up to the workspace's
  // automatic: AVX-512 when the processor has it, else AVX2, else portable;
  // one that the processor lacks gives the next of these it has.
  LsorIsa isa = LsorIsa::automatic;
  int kept_interval = 0;             // sweeps between kept states; 0: chosen from the layout
  // Steps between re-divisions of the rows among the threads by their
  // measured speed; 0: chosen from the layout, below 0: never.
  int rebalance_interval = 0;
  bool full_records = false;         // keep every coefficient even of an assembled system
};

// Working storage of the fast kernel, reserved once per run and reused by
// every solve.
class LsorFastWorkspace {
 public:
  LsorFastWorkspace();
  ~LsorFastWorkspace();
  LsorFastWorkspace(const LsorFastWorkspace&) = delete;
  LsorFastWorkspace& operator=(const LsorFastWorkspace&) = delete;

  // Reserves for systems of up to `cells` blocks with rows and grid sides of
  // up to `row_capacity` blocks, solved by the threads of `team` (its first
  // thread is the one that calls the solves).
  void reserve(std::size_t cells, std::size_t row_capacity, core::ThreadTeam team);

  // The memory reserve(cells, row_capacity, a team of `threads`) takes and
  // the most of it that the solves of `solves`, one after another on this
  // workspace, write (the threads are the pool's, counted with it).
  static memory::StorageNeed storage_need(std::size_t cells, std::size_t row_capacity, int threads,
                                  std::span<const OrientedGrid> solves);

 private:
  std::unique_ptr<lsor_fast_detail::WorkspaceParts> impl_;
  friend LsorOutcome lsor_fast(PressureSystem&, const OrientedGrid&, const LsorControls&,
                               LsorFastWorkspace&, const LsorFastOptions&);
  friend void lsor_fast_prepare(const PressureSystem&, const OrientedGrid&, LsorFastWorkspace&,
                                const LsorFastOptions&);
  friend void lsor_fast_prepare(const PressureRows&, LsorFastWorkspace&, const LsorFastOptions&);
  friend LsorOutcome lsor_fast(const PressureRows&, const LsorControls&, LsorFastWorkspace&,
                               float*, const LsorFastOptions&);
  friend std::optional<LsorOutcome> lsor_fast_solve_prepared(const LsorControls&,
                                                             LsorFastWorkspace&, float*);
};

// Whether this processor has the instructions of the AVX2 rows, of the
// AVX-512 rows.
bool lsor_avx2_available();
bool lsor_avx512_available();

// Solves `system` on `grid` like lsor_reference. Writes no message.
// Precondition: nx, ny, nz >= 1, the system holds nx*ny*nz blocks, and the
// workspace is reserved for them.
LsorOutcome lsor_fast(PressureSystem& system, const OrientedGrid& grid,
                      const LsorControls& controls, LsorFastWorkspace& workspace,
                      const LsorFastOptions& options = {});

// The same solve in two parts, so that solves on workspaces of their own can
// go on at the same time: lsor_fast_prepare copies the system into the
// workspace (it is not read again), and
// lsor_fast_solve_prepared solves that copy and writes the pressures to p
// (the system's layout, nx*ny*nz values; nullptr: not written).
//
// The prepared copy gives lsor_reference's bits as long as every value stays
// finite; when one does not, lsor_fast_solve_prepared returns nothing, writes
// nothing, and the system must be solved again with lsor_fast and
// full_records (or prepared again with full_records: the same solve).
// Preconditions as for lsor_fast; one solve per preparation.
void lsor_fast_prepare(const PressureSystem& system, const OrientedGrid& grid,
                       LsorFastWorkspace& workspace, const LsorFastOptions& options = {});
std::optional<LsorOutcome> lsor_fast_solve_prepared(const LsorControls& controls,
                                                    LsorFastWorkspace& workspace, float* p);

// The same for the system `equations` assembles, taken a row at a time
// straight into the workspace's records: no system of the whole grid is
// held. lsor_fast_prepare takes the grid from `equations`, which must stay
// valid until it returns. lsor_fast solves it like lsor_reference and
// writes the pressures to p (the grid's layout; nullptr: not written); a
// solve whose values do not all stay finite is laid out again from
// `equations` with full records. Precondition: as for lsor_fast, and nx >= 2.
void lsor_fast_prepare(const PressureRows& equations, LsorFastWorkspace& workspace,
                       const LsorFastOptions& options = {});
LsorOutcome lsor_fast(const PressureRows& equations, const LsorControls& controls,
                      LsorFastWorkspace& workspace, float* p, const LsorFastOptions& options = {});

}  // namespace varek::flow
