// The same double-precision equations solved by conjugate gradients
// preconditioned with the hypre library's BoomerAMG, in one process on the
// calling thread: an independent witness of the converged solve
// (converged_solve.h) for its tests and benchmarks. Built only where the
// library is installed (target varek_check_hypre).
#pragma once

#include "converged_solve.h"
#include "double_system.h"

namespace varek::check {

// Solves `system` from the pressure midway between the faces, to
// `tolerance` as the library measures it, then again with a tighter aim a
// few times while relative_residual is above largest_converged_residual.
// Precondition: the system holds a grid of at least one block.
ConvergedSolution solve_with_hypre(const DoubleSystem& system,
                                   double tolerance = converged_tolerance);

}  // namespace varek::check
