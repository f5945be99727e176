#include "pressure_assembly.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "worker_pool.h"

namespace varek::flow {

void PressureSystem::reserve_cells(std::size_t cells) {
  for (auto* v : {&diag, &xplus, &xminus, &yplus, &yminus, &zplus, &zminus, &rhs, &p}) {
    v->assign(cells, 0.0f);
  }
}

namespace {

// The link coefficient between two blocks: minus the geometric factor times
// half the harmonic mean of their permeabilities, rounded once. The lower
// block of the face comes first, whichever row computes it, so that both
// rows store the same bits.
inline float link(float factor, float k1, float k2) {
  return static_cast<float>(-(static_cast<double>(factor) * k1 * k2) /
                            (static_cast<double>(k1) + k2));
}

// One row's permeabilities: its blocks' for the faces along each axis, and
// those of the rows beside it in y and z (nullptr beyond a grid face).
struct RowPermeability {
  const float *kx, *ky, *ky_minus, *ky_plus, *kz, *kz_minus, *kz_plus;
};

// Twice a face's area over the block's length across it, for each axis.
struct Factors {
  float x, y, z;
};

Factors factors_of(const OrientedGrid& grid) {
  const double dx = grid.dx, dy = grid.dy, dz = grid.dz;
  return {static_cast<float>((dy / dx) * (dz * 2.0)), static_cast<float>((dx / dy) * (dz * 2.0)),
          static_cast<float>((dy / dz) * (dx * 2.0))};
}

// The links towards the neighbour row on one side, +0.0 beyond a face.
void side_links(std::ptrdiff_t nx, float factor, const float* lower, const float* upper,
                bool present, float* out) {
  if (!present) {
    std::fill(out, out + nx, 0.0f);
    return;
  }
  for (std::ptrdiff_t b = 0; b < nx; ++b) out[b] = link(factor, lower[b], upper[b]);
}

// One row's equations. Every link is computed on its own; the centre
// coefficient starts from the first block's face term (0.0 elsewhere), has
// every link subtracted, and the last block's face term added.
void assemble_row(std::ptrdiff_t nx, const Factors& f, float guess,
                  const SolverSettings& settings, const RowPermeability& k,
                  const EquationRow& out) {
  side_links(nx, f.z, k.kz_minus, k.kz, k.kz_minus != nullptr, out.zminus);
  side_links(nx, f.z, k.kz, k.kz_plus, k.kz_plus != nullptr, out.zplus);
  side_links(nx, f.y, k.ky_minus, k.ky, k.ky_minus != nullptr, out.yminus);
  side_links(nx, f.y, k.ky, k.ky_plus, k.ky_plus != nullptr, out.yplus);
  out.xminus[0] = 0.0f;
  for (std::ptrdiff_t b = 0; b + 1 < nx; ++b) {
    const float t = link(f.x, k.kx[b], k.kx[b + 1]);
    out.xplus[b] = t;
    out.xminus[b + 1] = t;
  }
  out.xplus[nx - 1] = 0.0f;
  std::fill(out.rhs, out.rhs + nx, 0.0f);
  std::fill(out.p, out.p + nx, guess);

  const std::ptrdiff_t l = nx - 1;
  const float t_in = static_cast<float>(static_cast<double>(f.x) * k.kx[0]);
  out.rhs[0] = static_cast<float>(static_cast<double>(t_in) * settings.inlet_pressure);
  for (std::ptrdiff_t b = 0; b < nx; ++b) {
    const float start = b == 0 ? t_in : 0.0f;
    out.diag[b] = static_cast<float>(static_cast<double>(start) - out.zplus[b] - out.zminus[b] -
                                     out.yplus[b] - out.yminus[b] - out.xminus[b] -
                                     out.xplus[b]);
  }
  const float t_out = static_cast<float>(static_cast<double>(f.x) * k.kx[l]);
  out.diag[l] = static_cast<float>(static_cast<double>(t_out) + out.diag[l]);
  out.rhs[l] = static_cast<float>(static_cast<double>(t_out) * settings.outlet_pressure);
}

}  // namespace

PressureRows::PressureRows(const OrientedGrid& grid, const float* kx, const float* ky,
                           const float* kz, const SolverSettings& settings)
    : grid_(grid), settings_(settings), kx_(kx), ky_(ky), kz_(kz) {
  const Factors f = factors_of(grid);
  xfactor_ = f.x;
  yfactor_ = f.y;
  zfactor_ = f.z;
  guess_ = static_cast<float>(
      (static_cast<double>(settings.inlet_pressure) + settings.outlet_pressure) / 2.0);
}

PressureRows::PressureRows(const OrientedGrid& grid, OrientedField field, float floor,
                           const SolverSettings& settings)
    : PressureRows(grid, nullptr, nullptr, nullptr, settings) {
  field_ = field;
  floor_ = floor;
}

std::size_t PressureRows::rows() const {
  return static_cast<std::size_t>(std::max(grid_.ny, 0)) *
         static_cast<std::size_t>(std::max(grid_.nz, 0));
}

void PressureRows::row(std::size_t r, const EquationRow& out, Scratch& scratch) const {
  const std::ptrdiff_t nx = grid_.nx, ny = grid_.ny, nz = grid_.nz;
  // Precondition: a grid with at least two blocks along the flow.
  assert(nx >= 2 && ny >= 1 && nz >= 1 && r < rows());
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(r);
  const std::ptrdiff_t iy = row % ny, iz = row / ny;
  const bool y_minus = iy > 0, y_plus = iy + 1 < ny;
  const bool z_minus = iz > 0, z_plus = iz + 1 < nz;
  RowPermeability k{};
  if (kx_ != nullptr) {
    const std::ptrdiff_t first = row * nx;
    k.kx = kx_ + first;
    k.ky = ky_ + first;
    k.kz = kz_ + first;
    k.ky_minus = y_minus ? ky_ + first - nx : nullptr;
    k.ky_plus = y_plus ? ky_ + first + nx : nullptr;
    k.kz_minus = z_minus ? kz_ + first - nx * ny : nullptr;
    k.kz_plus = z_plus ? kz_ + first + nx * ny : nullptr;
  } else {
    // The row and its four neighbours, each taken at least the floor.
    const std::size_t n = static_cast<std::size_t>(nx);
    if (scratch.k.size() < 5 * n) scratch.k.resize(5 * n);
    float* own = scratch.k.data();
    const auto gather = [&](std::ptrdiff_t jy, std::ptrdiff_t jz, float* to) {
      const float* from = field_.values + static_cast<std::size_t>(jy) * field_.step_y +
                          static_cast<std::size_t>(jz) * field_.step_z;
      for (std::size_t b = 0; b < n; ++b) {
        const float v = from[b * field_.step_x];
        to[b] = v >= floor_ ? v : floor_;
      }
      return to;
    };
    k.kx = k.ky = k.kz = gather(iy, iz, own);
    k.ky_minus = y_minus ? gather(iy - 1, iz, own + n) : nullptr;
    k.ky_plus = y_plus ? gather(iy + 1, iz, own + 2 * n) : nullptr;
    k.kz_minus = z_minus ? gather(iy, iz - 1, own + 3 * n) : nullptr;
    k.kz_plus = z_plus ? gather(iy, iz + 1, own + 4 * n) : nullptr;
  }
  assemble_row(nx, Factors{xfactor_, yfactor_, zfactor_}, guess_, settings_, k, out);
}

void assemble_pressure_system(const PressureRows& rows, PressureSystem& system,
                              core::WorkerPool* pool) {
  const OrientedGrid& grid = rows.grid();
  const std::size_t nx = static_cast<std::size_t>(grid.nx);
  // Precondition: a grid with at least two blocks along the flow, and a
  // system that holds it.
  assert(grid.nx >= 2 && grid.ny >= 1 && grid.nz >= 1);
  assert(rows.rows() * nx <= system.capacity());
  PressureSystem& s = system;
  const auto body = [&](std::size_t r0, std::size_t r1) {
    PressureRows::Scratch scratch;
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t i = r * nx;
      rows.row(r,
               EquationRow{&s.diag[i], &s.xplus[i], &s.xminus[i], &s.yplus[i], &s.yminus[i],
                           &s.zplus[i], &s.zminus[i], &s.rhs[i], &s.p[i]},
               scratch);
    }
  };
  // Every row is computed on its own, so the rows can be shared out among
  // threads.
  if (pool != nullptr) {
    pool->parallel_for(rows.rows(), 4096 / nx + 1, body);
  } else {
    body(0, rows.rows());
  }
}

void assemble_pressure_system(const OrientedGrid& grid, const float* kx,
                              const float* ky, const float* kz,
                              const SolverSettings& settings,
                              PressureSystem& system, core::WorkerPool* pool) {
  assemble_pressure_system(PressureRows(grid, kx, ky, kz, settings), system, pool);
}

}  // namespace varek::flow
