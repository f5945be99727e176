// The double-precision equations of a directional solve and their converged
// solve (src/check): the assembly against hand calculation, the solver
// against a plain solve written here (dense elimination on small grids,
// Jacobi-preconditioned conjugate gradients on larger ones) and against
// hypre's where it is built, the same bits on any number of threads, and a
// table of hard models on which it must converge or say it did not.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converged_flows.h"
#include "converged_solve.h"
#include "double_system.h"
#include "flow_simulation.h"
#include "pressure_assembly.h"
#include "test_support.h"
#include "worker_pool.h"
#ifdef VAREK_HAVE_HYPRE
#include "hypre_solve.h"
#endif

namespace {

using varek::testing::grid_of;
namespace check = varek::check;
namespace core = varek::core;
namespace flow = varek::flow;

using K = std::function<float(int, int, int)>;

// The solve permeability of the x solve of a grid, k(ix, iy, iz) 0-based.
std::vector<float> x_permeability(const core::Grid& g, const K& k) {
  std::vector<float> out;
  for (int iz = 0; iz < g.nz; ++iz) {
    for (int iy = 0; iy < g.ny; ++iy) {
      for (int ix = 0; ix < g.nx; ++ix) {
        const float v = k(ix, iy, iz);
        out.push_back(v >= flow::solve_permeability_floor ? v : flow::solve_permeability_floor);
      }
    }
  }
  return out;
}

check::DoubleSystem x_system(const core::Grid& g, const K& k) {
  return check::assemble_double_system(flow::orient(g, flow::Axis::x), x_permeability(g, k),
                                       flow::SolverSettings{});
}

// --- The assembly -------------------------------------------------------

TEST(DoubleAssembly, TwoBlocksByHand) {
  // dx = 3, dy = 1, dz = 1: xfactor = (1/3)(2) = 2/3, which 32 bits cannot
  // hold; k = 0.1f and 0.3f neither.
  const core::Grid g = grid_of(2, 1, 1, 3, 1, 1);
  const float k1 = 0.1f, k2 = 0.3f;
  const check::DoubleSystem s = x_system(g, [&](int ix, int, int) { return ix == 0 ? k1 : k2; });
  const double xf = 2.0 / 3.0, a = k1, b = k2;
  const double link = -xf * a * b / (a + b);
  ASSERT_EQ(s.cells(), 2u);
  EXPECT_EQ(s.xplus[0], link);
  EXPECT_EQ(s.xplus[1], 0.0);
  EXPECT_NE(s.xplus[0], static_cast<double>(static_cast<float>(link)));  // not rounded
  EXPECT_DOUBLE_EQ(s.diag[0], xf * a - link);
  EXPECT_DOUBLE_EQ(s.diag[1], xf * b - link);
  EXPECT_DOUBLE_EQ(s.rhs[0], xf * a * 100.0);
  EXPECT_EQ(s.rhs[1], 0.0);
  EXPECT_DOUBLE_EQ(s.inlet[0], xf * a);
  EXPECT_DOUBLE_EQ(s.outlet[0], xf * b);
  EXPECT_FALSE(check::definiteness_problem(s));

  // Its solution by hand: the three resistances 1/(xf a), -1/link, 1/(xf
  // b) in series carry q = 100 / their sum.
  core::WorkerPool pool(1);
  const check::ConvergedSolution sol = check::solve_converged(s, pool);
  ASSERT_TRUE(sol.converged);
  const double q = 100.0 / (1.0 / (xf * a) - 1.0 / link + 1.0 / (xf * b));
  EXPECT_NEAR(sol.p[0], 100.0 - q / (xf * a), 1e-12);
  EXPECT_NEAR(sol.p[1], q / (xf * b), 1e-12);
  const check::FaceFlows f = check::face_flows(s, sol.p);
  EXPECT_NEAR(f.inflow, q, 1e-12 * q);
  EXPECT_NEAR(f.outflow, q, 1e-12 * q);
}

TEST(DoubleAssembly, LayeredBlockWithUnequalSizesByHand) {
  // 3 x 2 x 2 blocks of 2 x 1 x 3: xfactor (1/2)(6) = 3, yfactor (2)(6) =
  // 12, zfactor (1/3)(4) = 4/3; k by layer ix, times 1 + iy + 2 iz.
  const core::Grid g = grid_of(3, 2, 2, 2, 1, 3);
  const float layer[] = {0.7f, 1300.0f, 0.011f};
  const K k = [&](int ix, int iy, int iz) { return layer[ix] * static_cast<float>(1 + iy + 2 * iz); };
  const check::DoubleSystem s = x_system(g, k);
  const double f[] = {3.0, 12.0, 4.0 / 3.0};
  const auto link = [](double fac, double a, double b) { return -fac * a * b / (a + b); };
  for (int iz = 0; iz < 2; ++iz) {
    for (int iy = 0; iy < 2; ++iy) {
      for (int ix = 0; ix < 3; ++ix) {
        const std::size_t i = static_cast<std::size_t>(ix + 3 * (iy + 2 * iz));
        const double ki = k(ix, iy, iz);
        const double xp = ix < 2 ? link(f[0], ki, k(ix + 1, iy, iz)) : 0.0;
        const double xm = ix > 0 ? link(f[0], k(ix - 1, iy, iz), ki) : 0.0;
        const double yp = iy < 1 ? link(f[1], ki, k(ix, iy + 1, iz)) : 0.0;
        const double ym = iy > 0 ? link(f[1], k(ix, iy - 1, iz), ki) : 0.0;
        const double zp = iz < 1 ? link(f[2], ki, k(ix, iy, iz + 1)) : 0.0;
        const double zm = iz > 0 ? link(f[2], k(ix, iy, iz - 1), ki) : 0.0;
        const double face = (ix == 0 || ix == 2) ? f[0] * ki : 0.0;
        EXPECT_DOUBLE_EQ(s.xplus[i], xp) << i;
        EXPECT_DOUBLE_EQ(s.yplus[i], yp) << i;
        EXPECT_DOUBLE_EQ(s.zplus[i], zp) << i;
        EXPECT_NEAR(s.diag[i], face - xp - xm - yp - ym - zp - zm, 1e-15 * s.diag[i]) << i;
        EXPECT_DOUBLE_EQ(s.rhs[i], ix == 0 ? f[0] * ki * 100.0 : 0.0) << i;
      }
    }
  }
}

TEST(DoubleAssembly, TheProgramsEquationsWidenedAsStored) {
  const core::Grid g = grid_of(4, 3, 2, 3, 1, 7);
  const K k = [](int ix, int iy, int iz) { return 0.3f + static_cast<float>(ix * 7 + iy * 3 + iz); };
  const std::vector<float> kx = x_permeability(g, k);
  const flow::OrientedGrid og = flow::orient(g, flow::Axis::x);
  flow::PressureSystem p;
  p.reserve_cells(kx.size());
  flow::assemble_pressure_system(og, kx.data(), kx.data(), kx.data(), flow::SolverSettings{}, p);
  const check::DoubleSystem w = check::widen(og, p, kx, flow::SolverSettings{});
  const float xf = static_cast<float>((1.0 / 3.0) * 14.0);
  for (std::size_t i = 0; i < kx.size(); ++i) {
    EXPECT_EQ(w.diag[i], static_cast<double>(p.diag[i]));
    EXPECT_EQ(w.xplus[i], static_cast<double>(p.xplus[i]));
    EXPECT_EQ(w.yplus[i], static_cast<double>(p.yplus[i]));
    EXPECT_EQ(w.zplus[i], static_cast<double>(p.zplus[i]));
    EXPECT_EQ(w.rhs[i], static_cast<double>(p.rhs[i]));
  }
  for (std::size_t r = 0; r < 6; ++r) {
    EXPECT_EQ(w.inlet[r], static_cast<double>(static_cast<float>(static_cast<double>(xf) * kx[r * 4])));
    EXPECT_EQ(w.outlet[r],
              static_cast<double>(static_cast<float>(static_cast<double>(xf) * kx[r * 4 + 3])));
  }
  // The 32-bit centre coefficients are their links' sums rounded once.
  EXPECT_FALSE(check::definiteness_problem(w, 1e-6));
}

// --- Hard models ---------------------------------------------------------

// A log-normal field: white noise smoothed over `width` blocks each way,
// scaled to a standard deviation of sigma in the logarithm, median 100.
K lognormal(const core::Grid& g, double sigma, int width, unsigned seed) {
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> w(static_cast<std::size_t>(nx) * ny * nz);
  for (double& v : w) v = u(gen) - 0.5;
  std::vector<double> s(w.size(), 0.0);
  const auto at = [&](int x, int y, int z) { return static_cast<std::size_t>(x + nx * (y + ny * z)); };
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        for (int dz = -width; dz <= width; ++dz) {
          for (int dy = -width; dy <= width; ++dy) {
            for (int dx = -width; dx <= width; ++dx) {
              const int a = x + dx, b = y + dy, c = z + dz;
              if (a >= 0 && a < nx && b >= 0 && b < ny && c >= 0 && c < nz) s[at(x, y, z)] += w[at(a, b, c)];
            }
          }
        }
      }
    }
  }
  double m = 0.0, m2 = 0.0;
  for (double v : s) {
    m += v;
    m2 += v * v;
  }
  m /= static_cast<double>(s.size());
  const double sd = std::sqrt(m2 / static_cast<double>(s.size()) - m * m);
  auto values = std::make_shared<std::vector<float>>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    (*values)[i] = static_cast<float>(100.0 * std::exp(sigma * (s[i] - m) / sd));
  }
  return [values, at](int x, int y, int z) { return (*values)[at(x, y, z)]; };
}

struct HardModel {
  const char* name;
  core::Grid grid;
  std::function<K(const core::Grid&)> k;
  bool must_converge;  // else it may say it did not
};

void PrintTo(const HardModel& c, std::ostream* os) { *os << c.name; }

// Ten decades of uncorrelated values, 1e-8 to 1e10.
K decades(const core::Grid& g) {
  auto values = std::make_shared<std::vector<float>>();
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-8.0, 10.0);
  for (int i = 0; i < g.nx * g.ny * g.nz; ++i) values->push_back(static_cast<float>(std::pow(10.0, u(gen))));
  const int nx = g.nx, ny = g.ny;
  return [values, nx, ny](int x, int y, int z) { return (*values)[static_cast<std::size_t>(x + nx * (y + ny * z))]; };
}

const HardModel hard_models[] = {
    {"LognormalSigma1", grid_of(100, 100, 10), [](const core::Grid& g) { return lognormal(g, 1.0, 2, 1); }, true},
    {"LognormalSigma2", grid_of(100, 100, 10), [](const core::Grid& g) { return lognormal(g, 2.0, 2, 2); }, true},
    {"LognormalSigma3", grid_of(100, 100, 10), [](const core::Grid& g) { return lognormal(g, 3.0, 2, 3); }, true},
    {"LognormalSigma3_5", grid_of(100, 100, 10), [](const core::Grid& g) { return lognormal(g, 3.5, 1, 4); }, true},
    {"LognormalSigma2_5Large", grid_of(200, 200, 12, 12, 12, 1), [](const core::Grid& g) { return lognormal(g, 2.5, 1, 6); }, true},
    {"UncorrelatedSigma3FlatBlocks", grid_of(100, 100, 10, 60, 1, 60), [](const core::Grid& g) { return lognormal(g, 3.0, 0, 7); }, true},
    // channels of 1000 in a background of 1 along x, every fifth row
    {"Channels", grid_of(80, 60, 4), [](const core::Grid&) -> K { return [](int, int y, int z) { return (y + 2 * z) % 5 == 0 ? 1000.0f : 1.0f; }; }, true},
    // layers 1 .. 1000 across the flow, blocks 5 5 1
    {"LayersAcross", grid_of(40, 10, 10, 5, 5, 1), [](const core::Grid&) -> K { return [](int x, int, int) { return static_cast<float>(1 + (x * 37) % 1000); }; }, true},
    {"TenDecades", grid_of(20, 20, 5), decades, true},
    {"VerticalSlice", grid_of(60, 1, 60), [](const core::Grid& g) { return lognormal(g, 2.0, 2, 8); }, true},
    // blocks 1000 long in x and 1 in y: the double floor of the residual
    // lies near 1e-10
    {"ExtremeAspect", grid_of(3, 300, 1, 1000, 1, 1), [](const core::Grid& g) { return lognormal(g, 1.0, 1, 9); }, false},
    {"TwoBlocks", grid_of(2, 1, 1), [](const core::Grid&) -> K { return [](int x, int, int) { return x == 0 ? 1e-3f : 1e9f; }; }, true},
    {"OneRow", grid_of(500, 1, 1), [](const core::Grid& g) { return lognormal(g, 3.0, 1, 10); }, true},
};

class HardModels : public ::testing::TestWithParam<HardModel> {};

TEST_P(HardModels, ConvergeWithBalancedFlowsOrSaySo) {
  const HardModel& c = GetParam();
  const K k = c.k(c.grid);
  const check::DoubleSystem s = x_system(c.grid, k);
  ASSERT_FALSE(check::definiteness_problem(s));
  core::WorkerPool pool(4);
  const check::ConvergedSolution sol = check::solve_converged(s, pool);
  // Its figure is measured afresh.
  EXPECT_EQ(sol.relative_residual, check::relative_residual(s, sol.p));
  EXPECT_EQ(sol.converged, sol.relative_residual <= check::largest_converged_residual);
  if (c.must_converge) {
    ASSERT_TRUE(sol.converged) << sol.iterations << " iterations, residual " << sol.relative_residual;
  }
  if (!sol.converged) return;
  // A converged solution takes in what it gives out.
  const check::FaceFlows f = check::face_flows(s, sol.p);
  EXPECT_NEAR(f.outflow, f.inflow, 1e-8 * f.inflow);
  // Between the face pressures everywhere, to the residual.
  for (double p : sol.p) {
    ASSERT_GE(p, -1e-7);
    ASSERT_LE(p, 100.0 + 1e-7);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HardModels, ::testing::ValuesIn(hard_models),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvergedSolve, LayersAcrossTheFlowGiveTheHarmonicMeanWhereThe32BitEquationsLeak) {
  // Layers 1 .. 1000 across x, blocks 5 5 1: k_eff is the harmonic mean of
  // the layers. The program's 32-bit equations leak at each block a few
  // parts in 10^8 of its link sum, a visible share of the through-flow.
  const core::Grid g = grid_of(1000, 3, 2, 5, 5, 1);
  const K k = [](int x, int, int) { return static_cast<float>(x + 1); };
  const std::vector<float> kx = x_permeability(g, k);
  const flow::OrientedGrid og = flow::orient(g, flow::Axis::x);
  double inverse_sum = 0.0;
  for (int x = 0; x < 1000; ++x) inverse_sum += 1.0 / (x + 1);
  const double harmonic = 1000.0 / inverse_sum;
  core::WorkerPool pool(3);
  const check::DoubleSystem s = check::assemble_double_system(og, kx, flow::SolverSettings{}, &pool);
  const check::ConvergedSolution sol = check::solve_converged(s, pool);
  ASSERT_TRUE(sol.converged);
  const double k_eff =
      check::effective_permeability(og, flow::SolverSettings{}, check::face_flows(s, sol.p));
  EXPECT_NEAR(k_eff, harmonic, 1e-9 * harmonic);

  flow::PressureSystem p;
  p.reserve_cells(kx.size());
  flow::assemble_pressure_system(og, kx.data(), kx.data(), kx.data(), flow::SolverSettings{}, p);
  const check::DoubleSystem w = check::widen(og, p, kx, flow::SolverSettings{});
  const check::ConvergedSolution sol32 = check::solve_converged(w, pool);
  const double k32 =
      check::effective_permeability(og, flow::SolverSettings{}, check::face_flows(w, sol32.p));
  EXPECT_GT(std::fabs(k32 - harmonic), 1e-6 * harmonic);
}

// --- Against independent solves ----------------------------------------

// Block i's row of the system, diagonal included.
template <typename Visit>
void row_of(const check::DoubleSystem& s, std::size_t i, Visit visit) {
  const std::size_t nx = static_cast<std::size_t>(s.grid.nx), ny = static_cast<std::size_t>(s.grid.ny),
                    nz = static_cast<std::size_t>(s.grid.nz), nxy = nx * ny;
  const std::size_t ix = i % nx, iy = i / nx % ny, iz = i / nxy;
  visit(i, s.diag[i]);
  if (ix > 0) visit(i - 1, s.xplus[i - 1]);
  if (ix + 1 < nx) visit(i + 1, s.xplus[i]);
  if (iy > 0) visit(i - nx, s.yplus[i - nx]);
  if (iy + 1 < ny) visit(i + nx, s.yplus[i]);
  if (iz > 0) visit(i - nxy, s.zplus[i - nxy]);
  if (iz + 1 < nz) visit(i + nxy, s.zplus[i]);
}

// Gaussian elimination with partial pivoting in long double.
std::vector<double> dense_solve(const check::DoubleSystem& s) {
  const std::size_t n = s.cells();
  std::vector<long double> a(n * (n + 1), 0.0L);
  for (std::size_t i = 0; i < n; ++i) {
    row_of(s, i, [&](std::size_t j, double v) { a[i * (n + 1) + j] = v; });
    a[i * (n + 1) + n] = s.rhs[i];
  }
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t best = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r * (n + 1) + c]) > std::fabs(a[best * (n + 1) + c])) best = r;
    }
    for (std::size_t j = 0; j <= n; ++j) std::swap(a[c * (n + 1) + j], a[best * (n + 1) + j]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const long double f = a[r * (n + 1) + c] / a[c * (n + 1) + c];
      if (f == 0.0L) continue;
      for (std::size_t j = c; j <= n; ++j) a[r * (n + 1) + j] -= f * a[c * (n + 1) + j];
    }
  }
  std::vector<double> x(n);
  for (std::size_t i = n; i-- > 0;) {
    long double v = a[i * (n + 1) + n];
    for (std::size_t j = i + 1; j < n; ++j) v -= a[i * (n + 1) + j] * x[j];
    x[i] = static_cast<double>(v / a[i * (n + 1) + i]);
  }
  return x;
}

// Conjugate gradients with the diagonal as preconditioner, to a relative
// residual of 1e-13, one thread.
std::vector<double> jacobi_cg(const check::DoubleSystem& s) {
  const std::size_t n = s.cells();
  std::vector<double> x(n, 50.0), r(n), z(n), p(n), q(n);
  const auto apply = [&](const std::vector<double>& v, std::vector<double>& out) {
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      row_of(s, i, [&](std::size_t j, double a) { sum += a * v[j]; });
      out[i] = sum;
    }
  };
  apply(x, q);
  double b2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = s.rhs[i] - q[i];
    b2 += s.rhs[i] * s.rhs[i];
  }
  double rz = 0.0;
  for (int it = 0; it < 100000; ++it) {
    double r2 = 0.0, rz_new = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      z[i] = r[i] / s.diag[i];
      r2 += r[i] * r[i];
      rz_new += r[i] * z[i];
    }
    if (r2 <= 1e-26 * b2) break;
    const double beta = it == 0 ? 0.0 : rz_new / rz;
    rz = rz_new;
    for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    apply(p, q);
    double pq = 0.0;
    for (std::size_t i = 0; i < n; ++i) pq += p[i] * q[i];
    const double alpha = rz / pq;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
    }
  }
  return x;
}

struct Witnessed {
  const char* name;
  core::Grid grid;
  std::function<K(const core::Grid&)> k;
  bool dense;  // else Jacobi CG
  double tolerance;  // on the pressures, of the 100 between the faces
};

void PrintTo(const Witnessed& c, std::ostream* os) { *os << c.name; }

class AgainstPlainSolves : public ::testing::TestWithParam<Witnessed> {};

TEST_P(AgainstPlainSolves, SamePressures) {
  const Witnessed& c = GetParam();
  const check::DoubleSystem s = x_system(c.grid, c.k(c.grid));
  core::WorkerPool pool(3);
  const check::ConvergedSolution sol = check::solve_converged(s, pool);
  ASSERT_TRUE(sol.converged);
  const std::vector<double> want = c.dense ? dense_solve(s) : jacobi_cg(s);
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_NEAR(sol.p[i], want[i], c.tolerance) << "block " << i;
  }
#ifdef VAREK_HAVE_HYPRE
  const check::ConvergedSolution h = check::solve_with_hypre(s);
  ASSERT_TRUE(h.converged);
  // hypre stops at its own residual, which leaves it a little further off.
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_NEAR(h.p[i], want[i], 100.0 * c.tolerance) << "block " << i << ": hypre";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgainstPlainSolves,
    ::testing::Values(
        Witnessed{"DenseLognormal", grid_of(9, 7, 4, 3, 2, 1), [](const core::Grid& g) { return lognormal(g, 2.0, 1, 11); }, true, 1e-9},
        Witnessed{"DenseTenDecades", grid_of(8, 6, 5), decades, true, 1e-7},
        Witnessed{"DenseOneRow", grid_of(200, 1, 1, 2, 3, 4), [](const core::Grid& g) { return lognormal(g, 2.0, 2, 12); }, true, 1e-9},
        Witnessed{"JacobiLognormal", grid_of(40, 30, 8, 1, 2, 1), [](const core::Grid& g) { return lognormal(g, 1.5, 2, 13); }, false, 1e-8},
        Witnessed{"JacobiFlat", grid_of(30, 40, 6, 60, 1, 60), [](const core::Grid& g) { return lognormal(g, 1.0, 1, 14); }, false, 1e-8}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The same bits on any number of threads -----------------------------

TEST(ConvergedSolve, TheSameBitsOnAnyNumberOfThreads) {
  // 61 x 53 x 37 = 119 561 blocks: rows of 61 and inner products of 8192
  // terms end at every kind of place, and the coarser levels are shared out
  // among the threads as well.
  const core::Grid g = grid_of(61, 53, 37, 2, 3, 1);
  const core::Field perm = [&] {
    core::Field f = core::make_field(g);
    const K k = lognormal(g, 2.5, 1, 21);
    for (int z = 0; z < g.nz; ++z) {
      for (int y = 0; y < g.ny; ++y) {
        for (int x = 0; x < g.nx; ++x) f(x + 1, y + 1, z + 1) = k(x, y, z);
      }
    }
    return f;
  }();
  const flow::SolverSettings settings;
  core::WorkerPool one(1);
  const check::ConvergedFlows base = check::converged_block_flows(g, perm, settings, one);
  ASSERT_TRUE(base.solve && base.solve->converged);
  for (int threads : {2, 3, 7, 15}) {
    core::WorkerPool pool(threads);
    const check::ConvergedFlows f = check::converged_block_flows(g, perm, settings, pool);
    ASSERT_TRUE(f.solve);
    EXPECT_EQ(f.solve->iterations, base.solve->iterations) << threads;
    EXPECT_EQ(std::memcmp(&f.solve->residual, &base.solve->residual, sizeof(double)), 0) << threads;
    EXPECT_EQ(std::memcmp(&f.solve->flows, &base.solve->flows, sizeof(check::FaceFlows)), 0) << threads;
    ASSERT_EQ(f.flows.values.size(), base.flows.values.size());
    EXPECT_EQ(std::memcmp(f.flows.values.data(), base.flows.values.data(),
                          f.flows.values.size() * sizeof(float)), 0)
        << threads << " threads";
  }
}

TEST(ConvergedFlows, AGridOneBlockThickInXSolvesAlongY) {
  // As the program does: the first axis of more than one block gives the
  // pressures, copied into the field as they lie.
  const core::Grid g = grid_of(1, 4, 3);
  core::Field perm = core::make_field(g);
  for (std::size_t i = 0; i < perm.values.size(); ++i) perm.values[i] = 1.0f + static_cast<float>(i);
  core::WorkerPool pool(2);
  const check::ConvergedFlows f = check::converged_block_flows(g, perm, flow::SolverSettings{}, pool);
  ASSERT_TRUE(f.solve);
  EXPECT_EQ(f.solve->axis, 'y');
  EXPECT_TRUE(f.solve->converged);
  const core::Grid one = grid_of(1, 1, 1);
  core::Field single = core::make_field(one);
  single.values[0] = 5.0f;
  const check::ConvergedFlows none = check::converged_block_flows(one, single, flow::SolverSettings{}, pool);
  EXPECT_FALSE(none.solve);
  EXPECT_EQ(none.flows.values[0], 0.0f);
}

}  // namespace
