// Line successive over-relaxation: the solver of the pressure equations.
//
// Each sweep visits the rows along x in the order (iz outer, iy inner); a row
// is solved exactly as a tridiagonal system with its y and z neighbours'
// current pressures moved to the right-hand side, and its new pressures are
// over-relaxed against its old ones in place. The iteration stops when the
// largest change of one sweep, dmax, is no larger than the tolerance, or when
// max_iterations sweeps have been made. Every value is stored as a 32-bit float,
// each formula being evaluated in double precision and rounded once at its
// store.
//
// Two kernels produce the same bits: lsor_reference is the straightforward
// loop, kept as the definition of the result; lsor_fast is the one the program
// uses. solve_directions (lsor_solve.h) runs the kernel the run chose
// (FlowConfig::kernel); the flow stage writes the non-convergence message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pressure_system.h"
#include "solver_settings.h"

namespace varek::textio {
class TextUnit;
}

namespace varek::flow {

// The controls of one solve: the run's settings by default (SolverSettings
// holds their values).
struct LsorControls {
  float relaxation_factor = SolverSettings{}.relaxation_factor;
  float tolerance = SolverSettings{}.tolerance;
  std::int32_t max_iterations = SolverSettings{}.max_iterations;
  // Called after each completed sweep with the sweep number and its dmax, in
  // sweep order (for a progress display); may be empty.
  std::function<void(std::int32_t sweep, float dmax)> on_sweep;
};

// What one solve ended with.
struct LsorOutcome {
  std::int32_t sweeps = 0;  // sweeps made
  float dmax = 0.0f;        // largest change of the last sweep
  bool converged = false;   // dmax <= tolerance on the last sweep
};

// Row buffers of the reference kernel, reserved once per run for rows of up
// to `row_capacity` blocks.
struct LineWorkspace {
  std::vector<float> line_old, line_sub, line_diag, line_super, line_rhs,
      line_solution;
  std::vector<float> pivot, ratio, fwd_rhs;  // solve_tridiagonal's own

  void reserve_row(std::size_t row_capacity);
};

// One step of the elimination of a row matrix: the ratio of element k from
// its super-diagonal and pivot, and from it the pivot of element k + 1. Every
// kernel eliminates with these, so all have the same pivots and ratios.
inline float elimination_ratio(float super, float pivot) {
  return static_cast<float>(static_cast<double>(super) / pivot);
}
inline float next_pivot(float diag, float sub, float ratio) {
  return static_cast<float>(static_cast<double>(diag) - static_cast<double>(sub) * ratio);
}

// Solves sub[k] x[k-1] + diag[k] x[k] + super[k] x[k+1] = rhs[k], k = 0..n-1,
// by elimination without pivoting (sub[0] and super[n-1] are not read).
// Precondition: 1 <= n <= the workspace's row capacity.
void solve_tridiagonal(int n, const float* sub, const float* diag,
                       const float* super, const float* rhs, float* x,
                       LineWorkspace& ws);

// The straightforward kernel. Precondition: nx >= 1, ny >= 1, nz >= 1, the
// system holds nx*ny*nz blocks and ws rows of nx.
LsorOutcome lsor_reference(PressureSystem& system, const OrientedGrid& grid,
                           const LsorControls& controls, LineWorkspace& ws);

// Writes the two-line message for a solve that reached the iteration limit:
//   CONVERGENCE(LSOR) WAS NOT REACHED IN 2500ITERATIONS
//                 TOL=  0.0060000          DMAX =       0.0123456
void write_nonconvergence(textio::TextUnit& console, const LsorOutcome& outcome,
                          float tolerance);

}  // namespace varek::flow
