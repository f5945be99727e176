/*
 * Solves the pressure equations row by row with plain loops and reports a solve that ran out of
 * sweeps. The sweep loop gathers each row along x into the workspace's line buffers, has the
 * tridiagonal solver work out that row, and writes the relaxed result straight back into the
 * system's pressures. Later rows therefore read values already changed in the same sweep, which
 * makes the visiting order part of the result. The buffers must be reserved for the longest row
 * before either solver runs.
 */
#include "lsor.h"

#include <cassert>
#include <cmath>

#include "edited.h"

namespace varek::flow {

// All nine buffers get the same length, because the solvers' asserts test only pivot and line_old
// on behalf of the rest.
void LineWorkspace::reserve_row(std::size_t row_capacity) {
  for (auto* v : {&line_old, &line_sub, &line_diag, &line_super, &line_rhs,
                  &line_solution, &pivot, &ratio, &fwd_rhs}) {
    v->assign(row_capacity, 0.0f);
  }
}

void solve_tridiagonal(int n, const float* sub, const float* diag,
                       const float* super, const float* rhs, float* x,
                       LineWorkspace& ws) {
  // Precondition: the row fits the workspace.
  assert(n >= 1 && static_cast<std::size_t>(n) <= ws.pivot.size());
  float* pivot = ws.pivot.data();
  float* ratio = ws.ratio.data();
  float* fwd = ws.fwd_rhs.data();

  pivot[0] = diag[0];
  fwd[0] = static_cast<float>(static_cast<double>(rhs[0]) / diag[0]);
  // For diag {2, 3}, sub[1] = 1, super[0] = 1 and rhs {4, 7}: ratio[0] = 0.5, pivot[1] = 2.5, fwd
  // = {2, 2}, and so x = {1, 2}. A row of one block skips all three loops.
  for (int k = 0; k + 1 < n; ++k) {
    ratio[k] = elimination_ratio(super[k], pivot[k]);
    pivot[k + 1] = next_pivot(diag[k + 1], sub[k + 1], ratio[k]);
  }
  for (int k = 1; k < n; ++k) {
    fwd[k] = static_cast<float>(
        (static_cast<double>(rhs[k]) - static_cast<double>(sub[k]) * fwd[k - 1]) /
        pivot[k]);
  }
  // Back substitution must run from the end, since each x[k] needs the finished x[k + 1].
  x[n - 1] = fwd[n - 1];
  for (int k = n - 2; k >= 0; --k) {
    x[k] = static_cast<float>(static_cast<double>(fwd[k]) -
                              static_cast<double>(ratio[k]) * x[k + 1]);
  }
}

LsorOutcome lsor_reference(PressureSystem& system, const OrientedGrid& grid,
                           const LsorControls& controls, LineWorkspace& ws) {
  const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
  // Precondition: a grid with blocks, rows that fit the workspace.
  assert(nx >= 1 && ny >= 1 && nz >= 1);
  assert(static_cast<std::size_t>(nx) <= ws.line_old.size());
  // Widened before multiplying, so the product is not formed in int.
  const std::ptrdiff_t nxy = static_cast<std::ptrdiff_t>(nx) * ny;

  float* p = system.p.data();
  const float* diag = system.diag.data();
  const float* xplus = system.xplus.data();
  const float* xminus = system.xminus.data();
  const float* yplus = system.yplus.data();
  const float* yminus = system.yminus.data();
  const float* zplus = system.zplus.data();
  const float* zminus = system.zminus.data();
  const float* rhs = system.rhs.data();
  float* line_old = ws.line_old.data();
  float* line_sub = ws.line_sub.data();
  float* line_diag = ws.line_diag.data();
  float* line_super = ws.line_super.data();
  float* line_rhs = ws.line_rhs.data();
  float* line_solution = ws.line_solution.data();

  const float relax = controls.relaxation_factor;
  const float w1 = static_cast<float>(1.0 - static_cast<double>(relax));

  LsorOutcome out;
  for (;;) {
    // The limit is tested before a sweep: a sweep that converges is never
    // reported, even when it is the last one allowed.
    if (out.sweeps >= controls.max_iterations) return out;
    ++out.sweeps;
    float dmax = 0.0f;
    for (int iz = 1; iz <= nz; ++iz) {
      for (int iy = 1; iy <= ny; ++iy) {
        const std::ptrdiff_t row = (iy - 1) * static_cast<std::ptrdiff_t>(nx) +
                                   (iz - 1) * nxy;
        // At a y or z face the neighbour index falls back to the block itself,
        // whose coefficient there is 0.0.
        const std::ptrdiff_t ym = (iy == 1 ? 0 : -nx), yp = (iy == ny ? 0 : nx);
        const std::ptrdiff_t zm = (iz == 1 ? 0 : -nxy), zp = (iz == nz ? 0 : nxy);
        for (int ix = 0; ix < nx; ++ix) {
          const std::ptrdiff_t i = row + ix;
          // Kept because p[i] is overwritten below, while both the relaxation and the change need
          // the old value.
          line_old[ix] = p[i];
          line_sub[ix] = xminus[i];
          line_diag[ix] = diag[i];
          line_super[ix] = xplus[i];
          line_rhs[ix] = rhs[i];
          if (ny != 1) {
            line_rhs[ix] = static_cast<float>(
                (static_cast<double>(line_rhs[ix]) -
                 static_cast<double>(yminus[i]) * p[i + ym]) -
                static_cast<double>(yplus[i]) * p[i + yp]);
          }
          // The y result has already been rounded to float here; merging the two steps would
          // change the bits.
          if (nz != 1) {
            line_rhs[ix] = static_cast<float>(
                (static_cast<double>(line_rhs[ix]) -
                 static_cast<double>(zminus[i]) * p[i + zm]) -
                static_cast<double>(zplus[i]) * p[i + zp]);
          }
        }
        solve_tridiagonal(nx, line_sub, line_diag, line_super, line_rhs,
                          line_solution, ws);
        for (int ix = 0; ix < nx; ++ix) {
          const std::ptrdiff_t i = row + ix;
          // With relax 1.5, w1 is -0.5: an old pressure of 1.0 and a line solution of 2.0 store
          // 2.5, a change of 1.5.
          p[i] = static_cast<float>(static_cast<double>(line_solution[ix]) * relax +
                                    static_cast<double>(w1) * line_old[ix]);
          const float change = std::fabs(p[i] - line_old[ix]);
          if (change > dmax) dmax = change;
        }
      }
    }
    out.dmax = dmax;
    // Called before the tolerance test, so the converging sweep is reported too.
    if (controls.on_sweep) controls.on_sweep(out.sweeps, dmax);
    if (dmax <= controls.tolerance) {
      out.converged = true;
      return out;
    }
  }
}

// Does not look at outcome.converged; the caller picks the solves that need the message.
void write_nonconvergence(textio::TextUnit& console, const LsorOutcome& outcome,
                          float tolerance) {
  using textio::Edit;
  textio::write_edited(console, {Edit::literal("CONVERGENCE(LSOR) WAS NOT REACHED IN"),
                                 Edit::i(5, outcome.sweeps), Edit::literal("ITERATIONS")});
  textio::write_edited(console, {Edit::t(15), Edit::literal("TOL= "),
                                 Edit::f(10, 7, tolerance), Edit::tr(10),
                                 Edit::literal("DMAX = "), Edit::f(15, 7, outcome.dmax)});
}

}  // namespace varek::flow
