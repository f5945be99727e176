#include "block_flow.h"

#include <cassert>
#include <cmath>

#include "worker_pool.h"

namespace varek::blockflow {

namespace {
// The divisor is the 32-bit float nearest 9.81, widened, not the double 9.81.
constexpr double gravity_divisor = static_cast<double>(9.81f);
}  // namespace

float face_flux(float p_self, float p_nbr, float k_self, float k_nbr,
                std::int32_t xsize) {
  const double s = 1.0 / static_cast<double>(k_self) + 1.0 / static_cast<double>(k_nbr);
  const float series = static_cast<float>(1.0 / s);
  const float scaled = static_cast<float>(static_cast<double>(series) / 100000.0);
  const double factor = (static_cast<double>(xsize) * scaled) / gravity_divisor;
  const float q = static_cast<float>(
      (static_cast<double>(p_self) - static_cast<double>(p_nbr)) * factor);
  return q;
}

float block_total_flow(std::size_t ix, std::size_t iy, std::size_t iz,
                       const core::Field& pressure, const core::Field& permeability,
                       std::int32_t xsize) {
  const float p = pressure(ix, iy, iz);
  const float k = permeability(ix, iy, iz);
  float total = 0.0f;
  auto add = [&](std::size_t jx, std::size_t jy, std::size_t jz) {
    const float q = face_flux(p, pressure(jx, jy, jz), k, permeability(jx, jy, jz), xsize);
    total = static_cast<float>(static_cast<double>(total) + std::fabs(static_cast<double>(q)));
  };
  if (ix < pressure.nx) add(ix + 1, iy, iz);
  if (ix > 1) add(ix - 1, iy, iz);
  if (iy < pressure.ny) add(ix, iy + 1, iz);
  if (iy > 1) add(ix, iy - 1, iz);
  if (iz < pressure.nz) add(ix, iy, iz + 1);
  if (iz > 1) add(ix, iy, iz - 1);
  return total;
}

namespace {

// Fills every block of block_flow with total(ix, iy, iz), in rows shared
// among the pool's threads when one is given: every block's total is its
// own, so sharing them out changes no bit.
template <class Total>
void fill_block_flows(core::Field& block_flow, core::WorkerPool* pool, Total total) {
  const std::size_t rows = block_flow.ny * block_flow.nz;
  const std::size_t grain = 4096 / (block_flow.nx + 1) + 1;
  auto body = [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t iy = r % block_flow.ny + 1, iz = r / block_flow.ny + 1;
      for (std::size_t ix = 1; ix <= block_flow.nx; ++ix) {
        block_flow(ix, iy, iz) = total(ix, iy, iz);
      }
    }
  };
  if (pool != nullptr) {
    pool->parallel_for(rows, grain, body);
  } else {
    body(0, rows);
  }
}

// The total of block (ix, iy, iz) with its faces summed axis by axis in the
// order of `order` (0 = x, 1 = y, 2 = z): each axis's + face, then its - face.
float total_in_order(std::size_t ix, std::size_t iy, std::size_t iz, const int (&order)[3],
                     const core::Field& pressure, const core::Field& permeability,
                     std::int32_t size) {
  const std::size_t place[3] = {ix, iy, iz};
  const std::size_t count[3] = {pressure.nx, pressure.ny, pressure.nz};
  const std::size_t step[3] = {1, pressure.nx, pressure.nx * pressure.ny};
  const std::size_t at = (ix - 1) + (iy - 1) * step[1] + (iz - 1) * step[2];
  const float* p = pressure.values.data();
  const float* k = permeability.values.data();
  float total = 0.0f;
  auto add = [&](std::size_t n) {
    const float q = face_flux(p[at], p[n], k[at], k[n], size);
    total = static_cast<float>(static_cast<double>(total) + std::fabs(static_cast<double>(q)));
  };
  for (const int a : order) {
    if (place[a] < count[a]) add(at + step[a]);
    if (place[a] > 1) add(at - step[a]);
  }
  return total;
}

}  // namespace

void compute_block_flows(const core::Field& pressure, const core::Field& permeability,
                         std::int32_t xsize, core::Field& block_flow, core::WorkerPool* pool) {
  // Precondition: fields of one grid.
  assert(pressure.values.size() == permeability.values.size() &&
         pressure.values.size() == block_flow.values.size());
  fill_block_flows(block_flow, pool, [&](std::size_t ix, std::size_t iy, std::size_t iz) {
    return block_total_flow(ix, iy, iz, pressure, permeability, xsize);
  });
}

void compute_block_flows_along(core::Axis axis, const core::Grid& grid,
                               const core::Field& pressure, const core::Field& permeability,
                               core::Field& block_flow, core::WorkerPool* pool) {
  // Precondition: fields of one grid.
  assert(pressure.values.size() == permeability.values.size() &&
         pressure.values.size() == block_flow.values.size());
  if (axis == core::Axis::x) {
    compute_block_flows(pressure, permeability, grid.xsize, block_flow, pool);
    return;
  }
  // The axes as the solve along `axis` orders them (flow::orient).
  static constexpr int along_y[3] = {1, 0, 2};
  static constexpr int along_z[3] = {2, 1, 0};
  const int(&order)[3] = axis == core::Axis::y ? along_y : along_z;
  const std::int32_t size = axis == core::Axis::y ? grid.ysize : grid.zsize;
  fill_block_flows(block_flow, pool, [&](std::size_t ix, std::size_t iy, std::size_t iz) {
    return total_in_order(ix, iy, iz, order, pressure, permeability, size);
  });
}

}  // namespace varek::blockflow
