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

void compute_block_flows(const core::Field& pressure, const core::Field& permeability,
                         std::int32_t xsize, core::Field& block_flow, core::WorkerPool* pool) {
  // Precondition: fields of one grid.
  assert(pressure.values.size() == permeability.values.size() &&
         pressure.values.size() == block_flow.values.size());
  // Every block's total is its own, so rows of blocks are shared out among
  // threads without changing a bit.
  const std::size_t rows = block_flow.ny * block_flow.nz;
  const std::size_t grain = 4096 / (block_flow.nx + 1) + 1;
  auto body = [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t iy = r % block_flow.ny + 1, iz = r / block_flow.ny + 1;
      for (std::size_t ix = 1; ix <= block_flow.nx; ++ix) {
        block_flow(ix, iy, iz) = block_total_flow(ix, iy, iz, pressure, permeability, xsize);
      }
    }
  };
  if (pool != nullptr) {
    pool->parallel_for(rows, grain, body);
  } else {
    body(0, rows);
  }
}

}  // namespace varek::blockflow
