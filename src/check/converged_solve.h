// The converged solve: the pressure system of one directional solve, the
// same equations the line solver works on, solved in double precision to a
// tight relative residual by conjugate gradients preconditioned with
// algebraic multigrid (BoomerAMG, from the hypre library), as an independent
// witness of what the line solver's pressures should be.
//
// The fixed-pressure faces are already on the right-hand side of the
// assembled equations (the face term sits in the centre coefficient), so the
// matrix is the seven-point stencil of the links alone plus a positive
// diagonal term at the first and last block of each row: symmetric (each
// link is stored once on both sides of its face), with negative
// off-diagonals and a diagonal that is at least the sum of their magnitudes,
// strictly more on the faces. symmetric_positive_definite_problem checks
// this on the arrays before a solve, since conjugate gradients need it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pressure_system.h"
#include "solver_settings.h"

namespace varek::check {

// The relative residual a converged solve aims at (the two-norm of rhs - A p
// over that of rhs), and the most it may end with: the solver measures its
// residual in its own arithmetic, the check measures it again in its own.
inline constexpr double converged_tolerance = 1e-11;
inline constexpr double largest_converged_residual = 1e-10;

// The first way the equations of `system` fail to form a symmetric matrix
// with positive diagonal, non-positive off-diagonals and weak diagonal
// dominance (up to the rounding of the centre coefficient to 32 bits), or
// nothing when they form one. Precondition: system holds grid's blocks.
std::optional<std::string> symmetric_positive_definite_problem(const flow::OrientedGrid& grid,
                                                               const flow::PressureSystem& system);

struct ConvergedSolution {
  std::vector<double> p;           // block pressures, flat index - 1
  std::int32_t iterations = 0;     // conjugate-gradient iterations
  double relative_residual = 0.0;  // measured by relative_residual below
  bool converged = false;          // relative_residual <= largest_converged_residual
};

// Solves the equations of `system` from its initial guess p. Runs on the
// calling thread. Memory that cannot be had is the fatal condition
// "insufficient virtual memory". Precondition: grid.nx >= 2, the system
// holds the grid's blocks and has no problem (see above).
ConvergedSolution solve_converged(const flow::OrientedGrid& grid,
                                  const flow::PressureSystem& system,
                                  double tolerance = converged_tolerance);

// The relative residual ||rhs - A p|| / ||rhs|| (two-norms) of pressures p,
// in double precision; 0 when rhs is 0 and p solves it exactly.
double relative_residual(const flow::OrientedGrid& grid, const flow::PressureSystem& system,
                         std::span<const double> p);

}  // namespace varek::check
