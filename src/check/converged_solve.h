// The converged solve: the double-precision equations of one directional
// solve (double_system.h) solved to a tight relative residual by conjugate
// gradients preconditioned with smoothed-aggregation algebraic multigrid,
// on the worker pool's threads.
//
// The hierarchy: the finest level is the seven-point stencil itself; each
// coarser one is the Galerkin product P^T A P of the level above, with P
// the tentative prolongator of aggregates of strongly linked blocks
// smoothed by one damped Jacobi step of the filtered matrix. A link is
// strong when |a_ij| > theta sqrt(a_ii a_jj): at high contrast a
// low-permeability block is linked weakly to all its neighbours, stays out
// of every aggregate and is left to the smoother, and the aggregates follow
// the permeable paths and the long axis of flat blocks. The smoother is a
// Chebyshev polynomial of the Jacobi-scaled matrix (the same before and
// after the coarse correction, so the cycle stays symmetric, as conjugate
// gradients need); the coarsest level is solved by dense Cholesky.
//
// Deterministic: every product and update is computed a row at a time with
// a fixed order of terms, and every inner product is summed in chunks of a
// fixed size whose partial sums are added in order, so the pressures are
// the same bits whatever the number of threads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "double_system.h"
#include "worker_pool.h"

namespace varek::check {

// The relative residual a converged solve aims at (the two-norm of rhs - A p
// over that of rhs), and the most it may end with: the solver measures its
// residual in its own arithmetic, relative_residual measures it again.
inline constexpr double converged_tolerance = 1e-11;
inline constexpr double largest_converged_residual = 1e-10;
// Or, where the relative residual cannot reach that in double precision,
// every equation solved to within this share of its own terms
// (backward_error, double_system.h): a few hundred roundings.
inline constexpr double largest_backward_error = 1e-13;
// The most conjugate-gradient iterations a solve takes, over all its
// restarts.
inline constexpr std::int32_t converged_max_iterations = 500;

// Told how a solve goes: the iterations done so far and the relative
// residual after them. While it iterates that is the residual its
// recurrence carries (the two-norm of r over that of rhs), once after
// each iteration; at the end once more, with the residual measured again by
// relative_residual, as ConvergedSolution holds it.
using ConvergedProgress = std::function<void(std::int32_t iterations, double relative_residual)>;

struct ConvergedSolution {
  std::vector<double> p;           // block pressures, flat index - 1
  std::int32_t iterations = 0;     // conjugate-gradient iterations
  double relative_residual = 0.0;  // measured by relative_residual (double_system.h)
  // relative_residual <= largest_converged_residual, or where it is not,
  // backward_error (double_system.h) <= largest_backward_error
  bool converged = false;
};

// Solves `system` from the pressure midway between the faces. Working
// storage is taken once per solve; memory that cannot be had is the fatal
// condition "insufficient virtual memory". A solve that breaks down or does
// not reach the residual says so (converged false) with its last iterate.
// Precondition: the system holds a grid of at least one block, assembled or
// widened as double_system.h says. `watch`, when given, is called on the
// calling thread before every iteration, between the threads' work: it may
// throw to abandon the solve (a caller that was interrupted), and the
// exception passes out with the solve's storage given back. `report`, when
// given, is told of the iterations on the calling thread as
// ConvergedProgress says.
ConvergedSolution solve_converged(const DoubleSystem& system, core::WorkerPool& pool,
                                  double tolerance = converged_tolerance,
                                  const std::function<void()>& watch = {},
                                  const ConvergedProgress& report = {});

}  // namespace varek::check
