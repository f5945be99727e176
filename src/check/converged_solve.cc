#include "converged_solve.h"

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

// The block's neighbours with their coefficients, in the order of the
// columns (z-, y-, x-, the block, x+, y+, z+); a neighbour beyond a grid face
// has none.
template <typename Visit>
void for_each_entry(const flow::OrientedGrid& grid, const flow::PressureSystem& s,
                    std::size_t i, Visit visit) {
  const std::size_t nx = static_cast<std::size_t>(grid.nx);
  const std::size_t ny = static_cast<std::size_t>(grid.ny);
  const std::size_t nz = static_cast<std::size_t>(grid.nz);
  const std::size_t nxy = nx * ny;
  const std::size_t ix = i % nx, iy = (i / nx) % ny, iz = i / nxy;
  if (iz > 0) visit(i - nxy, s.zminus[i]);
  if (iy > 0) visit(i - nx, s.yminus[i]);
  if (ix > 0) visit(i - 1, s.xminus[i]);
  visit(i, s.diag[i]);
  if (ix + 1 < nx) visit(i + 1, s.xplus[i]);
  if (iy + 1 < ny) visit(i + nx, s.yplus[i]);
  if (iz + 1 < nz) visit(i + nxy, s.zplus[i]);
}

std::size_t cells_of(const flow::OrientedGrid& g) {
  return static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny) *
         static_cast<std::size_t>(g.nz);
}

std::string block_name(const flow::OrientedGrid& g, std::size_t i) {
  const std::size_t nx = static_cast<std::size_t>(g.nx), ny = static_cast<std::size_t>(g.ny);
  return "block (" + std::to_string(i % nx + 1) + ", " + std::to_string(i / nx % ny + 1) + ", " +
         std::to_string(i / (nx * ny) + 1) + ")";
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

std::optional<std::string> symmetric_positive_definite_problem(const flow::OrientedGrid& grid,
                                                               const flow::PressureSystem& s) {
  const std::size_t n = cells_of(grid);
  const std::size_t nx = static_cast<std::size_t>(grid.nx);
  const std::size_t nxy = nx * static_cast<std::size_t>(grid.ny);
  for (std::size_t i = 0; i < n; ++i) {
    // Each link is stored on both sides of its face.
    if (i % nx + 1 < nx && s.xplus[i] != s.xminus[i + 1]) {
      return block_name(grid, i) + ": its x+ link differs from its neighbour's x- link";
    }
    if (i / nx % static_cast<std::size_t>(grid.ny) + 1 < static_cast<std::size_t>(grid.ny) &&
        s.yplus[i] != s.yminus[i + nx]) {
      return block_name(grid, i) + ": its y+ link differs from its neighbour's y- link";
    }
    if (i / nxy + 1 < static_cast<std::size_t>(grid.nz) && s.zplus[i] != s.zminus[i + nxy]) {
      return block_name(grid, i) + ": its z+ link differs from its neighbour's z- link";
    }
    double off = 0.0;
    bool negative = true;
    for_each_entry(grid, s, i, [&](std::size_t j, float v) {
      if (j == i) return;
      off += std::fabs(static_cast<double>(v));
      negative = negative && v <= 0.0f;
    });
    const double d = s.diag[i];
    if (!negative) return block_name(grid, i) + ": a link coefficient is positive";
    if (!(d > 0.0)) return block_name(grid, i) + ": its centre coefficient is not positive";
    // The centre coefficient is the links' sum rounded once to 32 bits.
    if (d < off * (1.0 - 1e-6)) {
      return block_name(grid, i) + ": its centre coefficient is below the sum of its links";
    }
  }
  return std::nullopt;
}

double relative_residual(const flow::OrientedGrid& grid, const flow::PressureSystem& s,
                         std::span<const double> p) {
  // Summed in extended precision, so that the measure itself adds little
  // rounding: a row's terms may be far larger than what they leave.
  const std::size_t n = cells_of(grid);
  long double r2 = 0.0L, b2 = 0.0L;
  for (std::size_t i = 0; i < n; ++i) {
    long double r = s.rhs[i];
    for_each_entry(grid, s, i, [&](std::size_t j, float v) {
      r -= static_cast<long double>(v) * static_cast<long double>(p[j]);
    });
    r2 += r * r;
    b2 += static_cast<long double>(s.rhs[i]) * s.rhs[i];
  }
  if (b2 == 0.0L) return r2 == 0.0L ? 0.0 : INFINITY;
  return static_cast<double>(std::sqrt(r2 / b2));
}

ConvergedSolution solve_converged(const flow::OrientedGrid& grid, const flow::PressureSystem& s,
                                  double tolerance) {
  start_message_passing();
  const std::size_t n = cells_of(grid);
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
        for_each_entry(grid, s, i, [&](std::size_t, float) { ++c; });
        sizes[i] = c;
      }
      HYPRE_IJMatrixSetRowSizes(a_ij, sizes.data());
    }
    HYPRE_IJMatrixInitialize(a_ij);
    for (std::size_t i = 0; i < n; ++i) {
      HYPRE_BigInt cols[7];
      HYPRE_Complex values[7];
      HYPRE_Int c = 0;
      for_each_entry(grid, s, i, [&](std::size_t j, float v) {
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
    auto make_vector = [&](const std::vector<float>& from, HYPRE_IJVector& v) {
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
    HYPRE_ParVector x = make_vector(s.p, x_ij);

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
      out.relative_residual = relative_residual(grid, s, out.p);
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
