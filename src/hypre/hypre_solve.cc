#include "hypre_solve.h"

// The library's headers bring in the message-passing layer's; its C++
// bindings are not used.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#include "fatal.h"

namespace varek::check {

namespace {

// The block's coefficients with their columns, in the order of the columns
// (z-, y-, x-, the block, x+, y+, z+); a neighbour beyond a grid face has
// none.
template <typename Visit>
void for_each_entry(const DoubleSystem& s, std::size_t i, Visit visit) {
  const std::size_t nx = static_cast<std::size_t>(s.grid.nx);
  const std::size_t ny = static_cast<std::size_t>(s.grid.ny);
  const std::size_t nz = static_cast<std::size_t>(s.grid.nz);
  const std::size_t nxy = nx * ny;
  const std::size_t ix = i % nx, iy = (i / nx) % ny, iz = i / nxy;
  if (iz > 0) visit(i - nxy, s.zplus[i - nxy]);
  if (iy > 0) visit(i - nx, s.yplus[i - nx]);
  if (ix > 0) visit(i - 1, s.xplus[i - 1]);
  visit(i, s.diag[i]);
  if (ix + 1 < nx) visit(i + 1, s.xplus[i]);
  if (iy + 1 < ny) visit(i + nx, s.yplus[i]);
  if (iz + 1 < nz) visit(i + nxy, s.zplus[i]);
}

// The library is built for message passing, which must be started before
// its first call, though every solve here runs in this one process. Started
// once, on the first solve, and left to end with the process: a process on
// its own has no peer to take leave of, and ending the layer would unload
// its parts while the memory they took is still counted as theirs.
void start_message_passing() {
  static std::once_flag once;
  std::call_once(once, [] {
    int started = 0;
    MPI_Initialized(&started);
    if (started) return;
    // A process on its own: no helper process, no network.
    ::setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
    ::setenv("OMPI_MCA_btl", "self", 0);
    ::setenv("OMPI_MCA_pml", "ob1", 0);
    MPI_Init(nullptr, nullptr);
    HYPRE_Init();
  });
}

}  // namespace

ConvergedSolution solve_with_hypre(const DoubleSystem& s, double tolerance) {
  start_message_passing();
  const std::size_t n = s.cells();
  const HYPRE_BigInt last = static_cast<HYPRE_BigInt>(n) - 1;
  ConvergedSolution out;
  try {
    HYPRE_IJMatrix a_ij;
    HYPRE_IJMatrixCreate(MPI_COMM_SELF, 0, last, 0, last, &a_ij);
    HYPRE_IJMatrixSetObjectType(a_ij, HYPRE_PARCSR);
    {
      std::vector<HYPRE_Int> sizes(n);
      for (std::size_t i = 0; i < n; ++i) {
        HYPRE_Int c = 0;
        for_each_entry(s, i, [&](std::size_t, double) { ++c; });
        sizes[i] = c;
      }
      HYPRE_IJMatrixSetRowSizes(a_ij, sizes.data());
    }
    HYPRE_IJMatrixInitialize(a_ij);
    for (std::size_t i = 0; i < n; ++i) {
      HYPRE_BigInt cols[7];
      HYPRE_Complex values[7];
      HYPRE_Int c = 0;
      for_each_entry(s, i, [&](std::size_t j, double v) {
        cols[c] = static_cast<HYPRE_BigInt>(j);
        values[c] = v;
        ++c;
      });
      const HYPRE_BigInt row = static_cast<HYPRE_BigInt>(i);
      HYPRE_IJMatrixSetValues(a_ij, 1, &c, &row, cols, values);
    }
    HYPRE_IJMatrixAssemble(a_ij);
    HYPRE_ParCSRMatrix a;
    HYPRE_IJMatrixGetObject(a_ij, reinterpret_cast<void**>(&a));

    std::vector<HYPRE_BigInt> rows(n);
    std::vector<HYPRE_Complex> values(n);
    for (std::size_t i = 0; i < n; ++i) rows[i] = static_cast<HYPRE_BigInt>(i);
    auto make_vector = [&](const std::vector<double>& from, HYPRE_IJVector& v) {
      HYPRE_IJVectorCreate(MPI_COMM_SELF, 0, last, &v);
      HYPRE_IJVectorSetObjectType(v, HYPRE_PARCSR);
      HYPRE_IJVectorInitialize(v);
      for (std::size_t i = 0; i < n; ++i) values[i] = from[i];
      HYPRE_IJVectorSetValues(v, static_cast<HYPRE_Int>(n), rows.data(), values.data());
      HYPRE_IJVectorAssemble(v);
      HYPRE_ParVector par;
      HYPRE_IJVectorGetObject(v, reinterpret_cast<void**>(&par));
      return par;
    };
    HYPRE_IJVector b_ij, x_ij;
    HYPRE_ParVector b = make_vector(s.rhs, b_ij);
    HYPRE_ParVector x = make_vector(
        std::vector<double>(n, (s.inlet_pressure + s.outlet_pressure) / 2.0), x_ij);

    // Measured on the 200 x 200 x 12 models (README): HMIS coarsening with
    // one level of aggressive coarsening takes less time and memory than the
    // library's defaults, with a few more iterations.
    HYPRE_Solver amg, pcg;
    HYPRE_BoomerAMGCreate(&amg);
    HYPRE_BoomerAMGSetPrintLevel(amg, 0);
    HYPRE_BoomerAMGSetCoarsenType(amg, 10);
    HYPRE_BoomerAMGSetInterpType(amg, 6);
    HYPRE_BoomerAMGSetPMaxElmts(amg, 4);
    HYPRE_BoomerAMGSetAggNumLevels(amg, 1);
    HYPRE_BoomerAMGSetStrongThreshold(amg, 0.25);
    HYPRE_BoomerAMGSetRelaxType(amg, 6);  // symmetric Gauss-Seidel, as CG needs
    HYPRE_BoomerAMGSetMaxIter(amg, 1);
    HYPRE_BoomerAMGSetTol(amg, 0.0);
    HYPRE_ParCSRPCGCreate(MPI_COMM_SELF, &pcg);
    HYPRE_PCGSetTol(pcg, tolerance);
    HYPRE_PCGSetAbsoluteTol(pcg, 0.0);
    HYPRE_PCGSetTwoNorm(pcg, 1);
    HYPRE_PCGSetMaxIter(pcg, 500);
    HYPRE_PCGSetPrintLevel(pcg, 0);
    HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                        reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);
    HYPRE_ParCSRPCGSetup(pcg, a, b, x);
    // The solver measures its residual as it goes, the check once more at
    // the end; where the two part (a system whose rows sum to much more
    // than its right-hand side, so that rounding weighs more), the solve
    // goes on from where it stopped with a tighter aim, a few times.
    double aim = tolerance;
    for (int attempt = 0; attempt < 3; ++attempt) {
      HYPRE_PCGSetTol(pcg, aim);
      HYPRE_ParCSRPCGSolve(pcg, a, b, x);
      HYPRE_Int iterations = 0;
      HYPRE_PCGGetNumIterations(pcg, &iterations);
      HYPRE_ClearAllErrors();  // a solve that stops short is judged by its residual
      out.iterations += static_cast<std::int32_t>(iterations);
      HYPRE_IJVectorGetValues(x_ij, static_cast<HYPRE_Int>(n), rows.data(), values.data());
      out.p.assign(values.begin(), values.end());
      out.relative_residual = relative_residual(s, out.p);
      if (out.relative_residual <= largest_converged_residual) break;
      aim /= 100.0;
    }
    HYPRE_ParCSRPCGDestroy(pcg);
    HYPRE_BoomerAMGDestroy(amg);
    HYPRE_IJVectorDestroy(x_ij);
    HYPRE_IJVectorDestroy(b_ij);
    HYPRE_IJMatrixDestroy(a_ij);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  out.converged = out.relative_residual <= largest_converged_residual;
  return out;
}

}  // namespace varek::check
