#include "pressure_assembly.h"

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
// half the harmonic mean of their permeabilities, rounded once.
inline float link(float factor, float k1, float k2) {
  return static_cast<float>(-(static_cast<double>(factor) * k1 * k2) /
                            (static_cast<double>(k1) + k2));
}

}  // namespace

void assemble_pressure_system(const OrientedGrid& grid, const float* kx,
                              const float* ky, const float* kz,
                              const SolverSettings& settings,
                              PressureSystem& system, core::WorkerPool* pool) {
  const std::ptrdiff_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
  // Precondition: a grid with at least two blocks along the flow.
  assert(nx >= 2 && ny >= 1 && nz >= 1);
  const std::ptrdiff_t nxy = nx * ny;
  [[maybe_unused]] const std::ptrdiff_t ncells = nxy * nz;
  assert(static_cast<std::size_t>(ncells) <= system.capacity());

  const double dx = grid.dx, dy = grid.dy, dz = grid.dz;
  // Twice a face's area over the block's length across it.
  const float xfactor = static_cast<float>((dy / dx) * (dz * 2.0));
  const float yfactor = static_cast<float>((dx / dy) * (dz * 2.0));
  const float zfactor = static_cast<float>((dy / dz) * (dx * 2.0));

  float* diag = system.diag.data();
  float* xplus = system.xplus.data();
  float* xminus = system.xminus.data();
  float* yplus = system.yplus.data();
  float* yminus = system.yminus.data();
  float* zplus = system.zplus.data();
  float* zminus = system.zminus.data();
  float* rhs = system.rhs.data();
  float* p = system.p.data();

  const float guess = static_cast<float>(
      (static_cast<double>(settings.inlet_pressure) + settings.outlet_pressure) / 2.0);
  const std::size_t rows = static_cast<std::size_t>(ny * nz);
  // Every coefficient is computed on its own, so the rows can be shared out
  // among threads in three passes: clear, links, centre coefficients.
  const std::size_t grain = 4096 / static_cast<std::size_t>(nx) + 1;
  auto for_rows = [&](const std::function<void(std::size_t, std::size_t)>& body) {
    if (pool != nullptr) {
      pool->parallel_for(rows, grain, body);
    } else {
      body(0, rows);
    }
  };
  for_rows([&](std::size_t r0, std::size_t r1) {
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(r0) * nx;
         i < static_cast<std::ptrdiff_t>(r1) * nx; ++i) {
      diag[i] = xplus[i] = yplus[i] = zplus[i] = 0.0f;
      rhs[i] = zminus[i] = yminus[i] = xminus[i] = 0.0f;
      p[i] = guess;
    }
  });

  // Each link is computed once per shared face and stored on both sides; the
  // row that holds the face's lower block computes it.
  for_rows([&](std::size_t r0, std::size_t r1) {
    for (std::ptrdiff_t r = static_cast<std::ptrdiff_t>(r0); r < static_cast<std::ptrdiff_t>(r1);
         ++r) {
      const std::ptrdiff_t iy = r % ny, iz = r / ny;
      const std::ptrdiff_t first = r * nx;
      if (nz != 1 && iz < nz - 1) {
        for (std::ptrdiff_t i = first; i < first + nx; ++i) {
          const float t = link(zfactor, kz[i], kz[i + nxy]);
          zplus[i] = t;
          zminus[i + nxy] = t;
        }
      }
      if (ny != 1 && iy < ny - 1) {
        for (std::ptrdiff_t i = first; i < first + nx; ++i) {
          const float t = link(yfactor, ky[i], ky[i + nx]);
          yplus[i] = t;
          yminus[i + nx] = t;
        }
      }
      for (std::ptrdiff_t i = first; i < first + nx - 1; ++i) {
        const float t = link(xfactor, kx[i], kx[i + 1]);
        xplus[i] = t;
        xminus[i + 1] = t;
      }
    }
  });

  // Centre coefficients and the two fixed-pressure faces, row by row: the
  // first block's face term replaces its 0.0, every link is subtracted, then
  // the last block's face term is added.
  for_rows([&](std::size_t r0, std::size_t r1) {
    for (std::ptrdiff_t r = static_cast<std::ptrdiff_t>(r0); r < static_cast<std::ptrdiff_t>(r1);
         ++r) {
      const std::ptrdiff_t f = r * nx, l = r * nx + nx - 1;
      const float t_in = static_cast<float>(static_cast<double>(xfactor) * kx[f]);
      diag[f] = t_in;
      rhs[f] = static_cast<float>(static_cast<double>(t_in) * settings.inlet_pressure);
      for (std::ptrdiff_t i = f; i <= l; ++i) {
        diag[i] = static_cast<float>(static_cast<double>(diag[i]) - zplus[i] - zminus[i] -
                                     yplus[i] - yminus[i] - xminus[i] - xplus[i]);
      }
      const float t_out = static_cast<float>(static_cast<double>(xfactor) * kx[l]);
      diag[l] = static_cast<float>(static_cast<double>(t_out) + diag[l]);
      rhs[l] = static_cast<float>(static_cast<double>(t_out) * settings.outlet_pressure);
    }
  });
}

}  // namespace varek::flow
