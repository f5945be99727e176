// The equations a row at a time (PressureRows): the same bits as a plain
// assembly of the whole grid, and the fast solver taking them straight into
// its records gives the straightforward kernel's bits, its fallbacks
// included.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow_simulation.h"
#include "lsor.h"
#include "lsor_fast.h"
#include "pressure_assembly.h"
#include "pressure_system.h"
#include "test_support.h"
#include "worker_pool.h"

namespace varek::flow {
namespace {

using testing::grid_of;

std::uint32_t bits(float v) {
  std::uint32_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b, std::size_t n) {
  return a.size() >= n && b.size() >= n && std::memcmp(a.data(), b.data(), n * sizeof(float)) == 0;
}

// The seven-point equations worked out the plain way, pass by pass over the
// whole grid: clear every array, store each link on both of its blocks, then
// the centre coefficients and the two fixed-pressure faces row by row.
// kx, ky, kz in the oriented grid's order.
PressureSystem plain_assembly(const OrientedGrid& g, const std::vector<float>& kx,
                              const std::vector<float>& ky, const std::vector<float>& kz,
                              const SolverSettings& settings) {
  const std::ptrdiff_t nx = g.nx, ny = g.ny, nz = g.nz, nxy = nx * ny, n = nxy * nz;
  PressureSystem s;
  s.reserve_cells(static_cast<std::size_t>(n));
  const double dx = g.dx, dy = g.dy, dz = g.dz;
  const float xf = static_cast<float>((dy / dx) * (dz * 2.0));
  const float yf = static_cast<float>((dx / dy) * (dz * 2.0));
  const float zf = static_cast<float>((dy / dz) * (dx * 2.0));
  auto link = [](float f, float a, float b) {
    return static_cast<float>(-(static_cast<double>(f) * a * b) / (static_cast<double>(a) + b));
  };
  const float guess = static_cast<float>(
      (static_cast<double>(settings.inlet_pressure) + settings.outlet_pressure) / 2.0);
  for (std::ptrdiff_t i = 0; i < n; ++i) s.p[i] = guess;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::ptrdiff_t ix = i % nx, iy = (i / nx) % ny, iz = i / nxy;
    if (iz + 1 < nz) s.zplus[i] = s.zminus[i + nxy] = link(zf, kz[i], kz[i + nxy]);
    if (iy + 1 < ny) s.yplus[i] = s.yminus[i + nx] = link(yf, ky[i], ky[i + nx]);
    if (ix + 1 < nx) s.xplus[i] = s.xminus[i + 1] = link(xf, kx[i], kx[i + 1]);
  }
  for (std::ptrdiff_t f = 0; f < n; f += nx) {
    const std::ptrdiff_t l = f + nx - 1;
    const float t_in = static_cast<float>(static_cast<double>(xf) * kx[f]);
    s.diag[f] = t_in;
    s.rhs[f] = static_cast<float>(static_cast<double>(t_in) * settings.inlet_pressure);
    for (std::ptrdiff_t i = f; i <= l; ++i) {
      s.diag[i] = static_cast<float>(static_cast<double>(s.diag[i]) - s.zplus[i] - s.zminus[i] -
                                     s.yplus[i] - s.yminus[i] - s.xminus[i] - s.xplus[i]);
    }
    const float t_out = static_cast<float>(static_cast<double>(xf) * kx[l]);
    s.diag[l] = static_cast<float>(static_cast<double>(t_out) + s.diag[l]);
    s.rhs[l] = static_cast<float>(static_cast<double>(t_out) * settings.outlet_pressure);
  }
  return s;
}

// Which of the nine arrays differ from the other system's in their first n
// entries ("" when none).
std::string differing_arrays(const PressureSystem& a, const PressureSystem& b, std::size_t n) {
  std::string out;
  const auto check = [&](const char* name, const std::vector<float>& x,
                         const std::vector<float>& y) {
    if (!same_bits(x, y, n)) out += std::string(out.empty() ? "" : " ") + name;
  };
  check("diag", a.diag, b.diag);
  check("xplus", a.xplus, b.xplus);
  check("xminus", a.xminus, b.xminus);
  check("yplus", a.yplus, b.yplus);
  check("yminus", a.yminus, b.yminus);
  check("zplus", a.zplus, b.zplus);
  check("zminus", a.zminus, b.zminus);
  check("rhs", a.rhs, b.rhs);
  check("p", a.p, b.p);
  return out;
}

// A deterministic spread of permeabilities over eight decades, with values
// the floor must catch (zero, negative, not a number, below 0.001) and
// values near the largest float at every 19th block.
std::vector<float> permeability_field(std::size_t cells, std::uint32_t seed) {
  std::vector<float> k(cells);
  std::uint32_t state = seed;
  for (std::size_t b = 0; b < cells; ++b) {
    state = state * 1664525u + 1013904223u;
    const double u = static_cast<double>(state >> 8) / 16777216.0;
    k[b] = static_cast<float>(std::pow(10.0, 8.0 * u - 5.0));
    switch (b % 23) {
      case 3: k[b] = 0.0f; break;
      case 7: k[b] = -999.0f; break;
      case 11: k[b] = std::numeric_limits<float>::quiet_NaN(); break;
      case 13: k[b] = 0x1.fffffep-11f; break;  // just below 0.001
      default: break;
    }
    if (b % 19 == 5) k[b] = 3e38f;
  }
  return k;
}

// The field read in the oriented grid's order, as grid_index maps it.
OrientedField oriented_field(const core::Grid& g, Axis axis, const std::vector<float>& k) {
  const std::size_t nx = static_cast<std::size_t>(g.nx), nxy = nx * static_cast<std::size_t>(g.ny);
  switch (axis) {
    case Axis::x: return {k.data(), 1, nx, nxy};
    case Axis::y: return {k.data(), nx, 1, nxy};
    case Axis::z: return {k.data(), nxy, nx, 1};
  }
  return {};
}

// The solve permeability of the grid in the oriented order: every value at
// least the floor, one that is not a number the floor.
std::vector<float> oriented_copy(const core::Grid& g, Axis axis, const std::vector<float>& k) {
  const OrientedGrid og = orient(g, axis);
  std::vector<float> out;
  for (int iz = 0; iz < og.nz; ++iz) {
    for (int iy = 0; iy < og.ny; ++iy) {
      for (int ix = 0; ix < og.nx; ++ix) {
        const float v = k[grid_index(g, axis, static_cast<std::size_t>(ix),
                                     static_cast<std::size_t>(iy), static_cast<std::size_t>(iz))];
        out.push_back(std::isnan(v) || v < solve_permeability_floor ? solve_permeability_floor
                                                                     : v);
      }
    }
  }
  return out;
}

struct Shape {
  const char* what;
  int nx, ny, nz;
  int xsize, ysize, zsize;
};

const Shape shapes[] = {
    {"one row", 7, 1, 1, 1, 1, 1},
    {"one block thick in y", 6, 1, 5, 2, 3, 5},
    {"one block thick in z", 5, 4, 1, 3, 1, 2},
    {"three dimensions", 7, 5, 3, 2, 3, 5},
    {"two blocks a side", 2, 2, 2, 1, 4, 1},
    {"a negative block size", 4, 3, 2, -2, 1, 3},
};

TEST(PressureRows, ReadThroughTheOrientationTheSameBitsAsThePlainAssembly) {
  // Every solve of each grid: the rows read the run's field through the
  // orientation with the floor, the plain assembly an oriented copy of the
  // floored field; on one thread and shared out among three.
  core::WorkerPool pool(3);
  const SolverSettings settings;
  for (const Shape& sh : shapes) {
    const core::Grid g = grid_of(sh.nx, sh.ny, sh.nz, sh.xsize, sh.ysize, sh.zsize);
    const std::size_t cells = static_cast<std::size_t>(sh.nx) * sh.ny * sh.nz;
    const std::vector<float> k = permeability_field(cells, 20261225u + sh.nx);
    for (Axis axis : {Axis::x, Axis::y, Axis::z}) {
      const OrientedGrid og = orient(g, axis);
      if (og.nx < 2) continue;
      SCOPED_TRACE(std::string(sh.what) + ", axis " + std::to_string(static_cast<int>(axis)));
      const std::vector<float> ko = oriented_copy(g, axis, k);
      const PressureSystem want = plain_assembly(og, ko, ko, ko, settings);
      const PressureRows rows(og, oriented_field(g, axis, k), solve_permeability_floor, settings);
      EXPECT_EQ(rows.rows(), static_cast<std::size_t>(og.ny) * og.nz);
      for (core::WorkerPool* p : {static_cast<core::WorkerPool*>(nullptr), &pool}) {
        PressureSystem got;
        got.reserve_cells(cells);
        assemble_pressure_system(rows, got, p);
        EXPECT_EQ(differing_arrays(got, want, cells), "") << (p ? "three threads" : "one");
      }
    }
  }
}

TEST(PressureRows, FacePermeabilitiesOfTheirOwnTheSameBitsAsThePlainAssembly) {
  // kx, ky and kz apart, as assemble_pressure_system takes them: each axis's
  // links read their own.
  const SolverSettings settings;
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(sh.what);
    const OrientedGrid og{sh.nx, sh.ny, sh.nz, static_cast<float>(sh.xsize),
                          static_cast<float>(sh.ysize), static_cast<float>(sh.zsize)};
    const std::size_t cells = static_cast<std::size_t>(sh.nx) * sh.ny * sh.nz;
    std::vector<float> kx = permeability_field(cells, 1u), ky = permeability_field(cells, 2u),
                       kz = permeability_field(cells, 3u);
    for (auto* v : {&kx, &ky, &kz}) {
      for (float& x : *v) x = std::isnan(x) || x < 0.001f ? 0.001f : x;
    }
    const PressureSystem want = plain_assembly(og, kx, ky, kz, settings);
    PressureSystem got;
    got.reserve_cells(cells);
    assemble_pressure_system(og, kx.data(), ky.data(), kz.data(), settings, got);
    EXPECT_EQ(differing_arrays(got, want, cells), "");
    // One row on its own, into buffers of its own: the system's row.
    const PressureRows rows(og, kx.data(), ky.data(), kz.data(), settings);
    const std::size_t r = rows.rows() / 2, nx = static_cast<std::size_t>(sh.nx);
    std::vector<float> v(9 * nx, -1.0f);
    PressureRows::Scratch scratch;
    rows.row(r,
             EquationRow{&v[0], &v[nx], &v[2 * nx], &v[3 * nx], &v[4 * nx], &v[5 * nx],
                         &v[6 * nx], &v[7 * nx], &v[8 * nx]},
             scratch);
    const std::vector<float>* arrays[] = {&want.diag, &want.xplus, &want.xminus,
                                          &want.yplus, &want.yminus, &want.zplus,
                                          &want.zminus, &want.rhs, &want.p};
    for (std::size_t a = 0; a < 9; ++a) {
      for (std::size_t b = 0; b < nx; ++b) {
        EXPECT_EQ(bits(v[a * nx + b]), bits((*arrays[a])[r * nx + b]))
            << "array " << a << ", block " << b;
      }
    }
  }
}

struct Solved {
  LsorOutcome outcome;
  std::vector<float> p;
  std::vector<std::pair<std::int32_t, std::uint32_t>> reports;
};

LsorControls reporting(const LsorControls& base, Solved& into) {
  LsorControls c = base;
  c.on_sweep = [&into](std::int32_t sweep, float dmax) {
    into.reports.emplace_back(sweep, bits(dmax));
  };
  return c;
}

TEST(PressureRows, FastSolveStraightFromTheRowsGivesTheStraightforwardBits) {
  // The fast solver takes the rows straight into its records; the
  // straightforward kernel solves the plain assembly. Pressures, sweeps,
  // dmax and every reported sweep agree bit for bit, also where the fast
  // solver must fall back on full records: blocks of 3e38 whose links
  // overflow (a value stops being finite: the solve is laid out again), and
  // right-hand sides of -0.0 at the ends of the rows, which take full
  // records from the start (a negative block size along the flow makes the
  // outlet's so; with both faces held at -0.0 every one is).
  struct Case {
    const char* what;
    core::Grid grid;
    std::int32_t max_iterations;
    bool overflowing;
    float inlet = 100.0f, outlet = 0.0f;
  };
  const Case cases[] = {
      {"three dimensions", grid_of(9, 7, 4, 1, 1, 1), 2500, false},
      {"long blocks, at the limit", grid_of(9, 7, 3, 640, 1, 1), 40, false},
      {"no sweep allowed", grid_of(9, 7, 3, 1, 1, 1), 0, false},
      {"overflowing links", grid_of(9, 7, 3, 1, 1, 1), 2500, true},
      // A column of 3e38 blocks: its y links and centre coefficients overflow.
      {"one block thick in z, overflowing", grid_of(17, 6, 1), 2500, true},
      {"a negative block size", grid_of(8, 5, 3, -1, 1, 1), 60, false},
      {"both faces at -0.0", grid_of(8, 5, 3, 1, 1, 1), 60, false, -0.0f, -0.0f},
  };
  core::WorkerPool pool(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SolverSettings settings;
    settings.inlet_pressure = c.inlet;
    settings.outlet_pressure = c.outlet;
    const core::Grid& g = c.grid;
    const OrientedGrid og = orient(g, Axis::x);
    const std::size_t cells = static_cast<std::size_t>(og.nx) * og.ny * og.nz;
    std::vector<float> k(cells);
    std::uint32_t state = 7u;
    for (std::size_t b = 0; b < cells; ++b) {
      state = state * 1664525u + 1013904223u;
      k[b] = static_cast<float>(std::pow(10.0, static_cast<double>(state >> 29) - 3.0));
      if (c.overflowing && b % 17 == 5) k[b] = 3e38f;
    }
    LsorControls base;
    base.relaxation_factor = settings.relaxation_factor;
    base.tolerance = settings.tolerance;
    base.max_iterations = c.max_iterations;

    Solved want;
    {
      PressureSystem s = plain_assembly(og, k, k, k, settings);
      LineWorkspace line;
      line.reserve_row(static_cast<std::size_t>(og.nx));
      want.outcome = lsor_reference(s, og, reporting(base, want), line);
      want.p.assign(s.p.begin(), s.p.begin() + static_cast<std::ptrdiff_t>(cells));
    }
    const PressureRows rows(og, oriented_field(g, Axis::x, k), solve_permeability_floor, settings);
    for (const bool full : {false, true}) {
      SCOPED_TRACE(full ? "full records asked for" : "records as the rows allow");
      Solved got;
      got.p.assign(cells, -1.0f);
      LsorFastWorkspace ws;
      ws.reserve(cells, static_cast<std::size_t>(std::max({og.nx, og.ny, og.nz})), pool.team());
      LsorFastOptions options;
      options.full_records = full;
      got.outcome = lsor_fast(rows, reporting(base, got), ws, got.p.data(), options);
      EXPECT_EQ(got.outcome.sweeps, want.outcome.sweeps);
      EXPECT_EQ(got.outcome.converged, want.outcome.converged);
      EXPECT_EQ(bits(got.outcome.dmax), bits(want.outcome.dmax));
      EXPECT_TRUE(same_bits(got.p, want.p, cells));
      EXPECT_EQ(got.reports, want.reports);
    }
  }
}

}  // namespace
}  // namespace varek::flow
