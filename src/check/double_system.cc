/*
 * Builds the seven-point pressure equations of one solve in double precision, either from the
 * permeabilities or by widening the 32-bit ones, and measures matrices and pressures against them.
 * Both builders start with reserve, which sizes and zeroes the arrays they then fill. The
 * definiteness test and the two error measures read a row through for_each_link, which knows on
 * which side a link is stored, while face_flows needs only the two face arrays. The measures leave
 * the system unchanged, so they can be taken in any order.
 */
#include "double_system.h"

#include <algorithm>

#include <cassert>
#include <cmath>
#include <new>

#include "fatal.h"

namespace varek::check {

namespace {

std::size_t extent(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

std::size_t cells_of(const flow::OrientedGrid& g) {
  return extent(g.nx) * extent(g.ny) * extent(g.nz);
}

void reserve(DoubleSystem& s, const flow::OrientedGrid& grid,
             const flow::SolverSettings& settings) {
  const std::size_t n = cells_of(grid), rows = extent(grid.ny) * extent(grid.nz);
  s.grid = grid;
  s.inlet_pressure = settings.inlet_pressure;
  s.outlet_pressure = settings.outlet_pressure;
  try {
    // The zeros matter as well as the sizes: the assembly writes no link where a block has no
    // upper neighbour along an axis, so those entries keep the 0.0 set here.
    for (auto* v : {&s.diag, &s.xplus, &s.yplus, &s.zplus, &s.rhs}) v->assign(n, 0.0);
    s.inlet.assign(rows, 0.0);
    s.outlet.assign(rows, 0.0);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
}

// The link between two blocks, the lower block of the face first.
inline double link(double factor, double k1, double k2) { return -(factor * k1 * k2) / (k1 + k2); }

// Counts from 1 with x fastest: with nx = 3 and ny = 2, i = 7 is named block (2, 1, 2).
std::string block_name(const flow::OrientedGrid& g, std::size_t i) {
  const std::size_t nx = extent(g.nx), ny = extent(g.ny);
  return "block (" + std::to_string(i % nx + 1) + ", " + std::to_string(i / nx % ny + 1) + ", " +
         std::to_string(i / (nx * ny) + 1) + ")";
}

}  // namespace

DoubleSystem assemble_double_system(const flow::OrientedGrid& grid, std::span<const float> k,
                                    const flow::SolverSettings& settings,
                                    core::WorkerPool* pool) {
  // Precondition: a grid with at least two blocks along the flow.
  assert(grid.nx >= 2 && grid.ny >= 1 && grid.nz >= 1 && k.size() == cells_of(grid));
  DoubleSystem s;
  reserve(s, grid, settings);
  const double dx = grid.dx, dy = grid.dy, dz = grid.dz;
  const double xf = (dy / dx) * (dz * 2.0), yf = (dx / dy) * (dz * 2.0),
               zf = (dy / dz) * (dx * 2.0);
  const std::size_t nx = extent(grid.nx), ny = extent(grid.ny), nz = extent(grid.nz);
  const std::size_t nxy = nx * ny;
  const double pin = settings.inlet_pressure, pout = settings.outlet_pressure;
  // A row's links and centre coefficients read only its own and its four
  // neighbour rows' permeabilities, so rows are independent.
  const auto body = [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t iy = r % ny, iz = r / ny, first = r * nx;
      for (std::size_t b = 0; b < nx; ++b) {
        const std::size_t i = first + b;
        const double ki = k[i];
        double sum = 0.0;  // of the magnitudes of the block's links
        if (b + 1 < nx) {
          s.xplus[i] = link(xf, ki, k[i + 1]);
          sum -= s.xplus[i];
        }
        if (b > 0) sum -= link(xf, k[i - 1], ki);
        if (iy + 1 < ny) {
          s.yplus[i] = link(yf, ki, k[i + nx]);
          sum -= s.yplus[i];
        }
        // The link to the lower row is computed again rather than read from yplus, because that
        // row may be another thread's work. The lower block goes first, as where the link is
        // stored, so both rows round it to the same value.
        if (iy > 0) sum -= link(yf, k[i - nx], ki);
        if (iz + 1 < nz) {
          s.zplus[i] = link(zf, ki, k[i + nxy]);
          sum -= s.zplus[i];
        }
        if (iz > 0) sum -= link(zf, k[i - nxy], ki);
        s.diag[i] = sum;
      }
      const std::size_t last = first + nx - 1;
      // The face is half a block from the centre, so its term takes the block's own permeability
      // and no mean. With dx = dy = dz = 1 and k = 3 throughout, xf is 2 and the face term 6,
      // while a link has magnitude 2 * 9 / 6 = 3.
      s.inlet[r] = xf * k[first];
      s.outlet[r] = xf * k[last];
      s.diag[first] += s.inlet[r];
      s.diag[last] += s.outlet[r];
      // Assigned rather than added, so the row's first and last block must be different ones; this
      // is one reason for nx >= 2.
      s.rhs[first] = s.inlet[r] * pin;
      s.rhs[last] = s.outlet[r] * pout;
    }
  };
  const std::size_t rows = ny * nz;
  if (pool != nullptr) {
    pool->parallel_for(rows, 4096 / nx + 1, body);
  } else {
    body(0, rows);
  }
  return s;
}

DoubleSystem widen(const flow::OrientedGrid& grid, const flow::PressureSystem& system,
                   std::span<const float> k, const flow::SolverSettings& settings) {
  DoubleSystem s;
  reserve(s, grid, settings);
  const std::size_t n = cells_of(grid), nx = extent(grid.nx);
  for (std::size_t i = 0; i < n; ++i) {
    s.diag[i] = system.diag[i];
    s.xplus[i] = system.xplus[i];
    s.yplus[i] = system.yplus[i];
    s.zplus[i] = system.zplus[i];
    s.rhs[i] = system.rhs[i];
  }
  // The face terms as the assembly rounds them.
  const double dx = grid.dx, dy = grid.dy, dz = grid.dz;
  // Rounded in two steps, the factor first and then each product, because diag and rhs already
  // contain the terms rounded so; terms kept in double would give face flows that disagree with
  // the equations.
  const float xf = static_cast<float>((dy / dx) * (dz * 2.0));
  for (std::size_t r = 0; r < s.inlet.size(); ++r) {
    s.inlet[r] = static_cast<float>(static_cast<double>(xf) * k[r * nx]);
    s.outlet[r] = static_cast<float>(static_cast<double>(xf) * k[r * nx + nx - 1]);
  }
  return s;
}

namespace {

// The block's off-diagonal coefficients with their columns.
template <typename Visit>
void for_each_link(const DoubleSystem& s, std::size_t i, Visit visit) {
  const std::size_t nx = extent(s.grid.nx), ny = extent(s.grid.ny), nz = extent(s.grid.nz);
  const std::size_t nxy = nx * ny;
  const std::size_t ix = i % nx, iy = (i / nx) % ny, iz = i / nxy;
  // Columns come in rising order. The position tests are needed because a flat index alone does
  // not show the edge: after the last block of a row, i + 1 is the first block of the next.
  if (iz > 0) visit(i - nxy, s.zplus[i - nxy]);
  if (iy > 0) visit(i - nx, s.yplus[i - nx]);
  if (ix > 0) visit(i - 1, s.xplus[i - 1]);
  if (ix + 1 < nx) visit(i + 1, s.xplus[i]);
  if (iy + 1 < ny) visit(i + nx, s.yplus[i]);
  if (iz + 1 < nz) visit(i + nxy, s.zplus[i]);
}

}  // namespace

std::optional<std::string> definiteness_problem(const DoubleSystem& s, double slack) {
  for (std::size_t i = 0; i < s.cells(); ++i) {
    double off = 0.0;
    bool negative = true;
    for_each_link(s, i, [&](std::size_t, double v) {
      off += std::fabs(v);
      // A link of 0 passes; NaN fails the comparison and is reported like a positive link.
      negative = negative && v <= 0.0;
    });
    if (!negative) return block_name(s.grid, i) + ": a link coefficient is positive";
    if (!(s.diag[i] > 0.0)) return block_name(s.grid, i) + ": its centre coefficient is not positive";
    // With links adding up to 6 in magnitude and a slack of 1e-6, a diagonal down to 5.999994
    // passes.
    if (s.diag[i] < off * (1.0 - slack)) {
      return block_name(s.grid, i) + ": its centre coefficient is below the sum of its links";
    }
  }
  return std::nullopt;
}

double relative_residual(const DoubleSystem& s, std::span<const double> p) {
  long double r2 = 0.0L, b2 = 0.0L;
  for (std::size_t i = 0; i < s.cells(); ++i) {
    long double r = s.rhs[i];
    // Widened before the multiplication, so the product is not first rounded to double: the
    // residual is a small difference of much larger terms.
    r -= static_cast<long double>(s.diag[i]) * p[i];
    for_each_link(s, i, [&](std::size_t j, double v) {
      r -= static_cast<long double>(v) * static_cast<long double>(p[j]);
    });
    r2 += r * r;
    b2 += static_cast<long double>(s.rhs[i]) * s.rhs[i];
  }
  if (b2 == 0.0L) return r2 == 0.0L ? 0.0 : INFINITY;
  return static_cast<double>(std::sqrt(r2 / b2));
}

double backward_error(const DoubleSystem& s, std::span<const double> p) {
  long double worst = 0.0L;
  for (std::size_t i = 0; i < s.cells(); ++i) {
    long double r = s.rhs[i];
    long double scale = std::fabs(static_cast<long double>(s.rhs[i]));
    r -= static_cast<long double>(s.diag[i]) * p[i];
    scale += std::fabs(static_cast<long double>(s.diag[i]) * p[i]);
    for_each_link(s, i, [&](std::size_t j, double v) {
      r -= static_cast<long double>(v) * static_cast<long double>(p[j]);
      scale += std::fabs(static_cast<long double>(v) * static_cast<long double>(p[j]));
    });
    if (r == 0.0L) continue;
    // A NaN scale fails this test too, so a NaN pressure gives INFINITY; left to std::max below, a
    // NaN ratio would be dropped in favour of the earlier worst.
    if (!(scale > 0.0L)) return INFINITY;
    worst = std::max(worst, std::fabs(r) / scale);
  }
  return std::isfinite(static_cast<double>(worst)) ? static_cast<double>(worst) : INFINITY;
}

FaceFlows face_flows(const DoubleSystem& s, std::span<const double> p) {
  const std::size_t nx = extent(s.grid.nx);
  FaceFlows f;
  for (std::size_t r = 0; r < s.inlet.size(); ++r) {
    // Positive when the first block's pressure is below the inlet's: a term of 2, an inlet at 10
    // and a block at 9 add 2 to the inflow.
    f.inflow += s.inlet[r] * (s.inlet_pressure - p[r * nx]);
    f.outflow += s.outlet[r] * (p[r * nx + nx - 1] - s.outlet_pressure);
  }
  return f;
}

}  // namespace varek::check
