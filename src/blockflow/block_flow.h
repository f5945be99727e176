// Block flow rates: every block's total magnitude of flow through the faces it
// shares with other blocks.
//
// The flux across one face is a Darcy-type flux from the two blocks' pressures
// and the series permeability of their two half-blocks; a block's total sums
// the magnitudes over its existing neighbours in the order x+, x-, y+, y-, z+,
// z-, rounded to 32 bits after each face. Faces on the outside of the grid,
// the fixed-pressure inlet and outlet included, contribute nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "grid.h"
#include "worker_pool.h"

namespace varek::blockflow {

// The signed flux from a block to one neighbour, positive from the higher
// pressure to the lower (for a positive series permeability):
//   s      = 1/k_self + 1/k_nbr                     (double)
//   series = 1/s                                    (rounded to 32 bits)
//   scaled = series / 100000                        (rounded to 32 bits)
//   factor = xsize * scaled / 9.81f                 (double; 9.81 as the
//                                                    nearest 32-bit float)
//   q      = (p_self - p_nbr) * factor              (rounded to 32 bits)
// A zero permeability makes the face carry nothing; opposite permeabilities of
// equal size give an infinite (or NaN) flux, passed on unchanged.
float face_flux(float p_self, float p_nbr, float k_self, float k_nbr,
                std::int32_t xsize);

// The total flow of block (ix, iy, iz), 1-based.
// Precondition: the block lies in the fields' extents.
float block_total_flow(std::size_t ix, std::size_t iy, std::size_t iz,
                       const core::Field& pressure, const core::Field& permeability,
                       std::int32_t xsize);

// Fills every block of block_flow, in rows shared among the pool's threads
// when one is given. xsize is the grid's block size in x, the only geometric quantity
// used, for faces in all three directions.
// Precondition: the three fields have the same extents.
void compute_block_flows(const core::Field& pressure, const core::Field& permeability,
                         std::int32_t xsize, core::Field& block_flow,
                         core::WorkerPool* pool = nullptr);

// The block flows of the pressures of the solve along `axis`, as they are
// along x of the model with that axis and x swapped (their counts and block
// sizes too): the axis's own block size scales every face, and each block's
// faces are summed in the order that solve's grid has them (flow::orient
// in flow_simulation.h):
//   x: x+, x-, y+, y-, z+, z-   (compute_block_flows with grid.xsize)
//   y: y+, y-, x+, x-, z+, z-   (ysize)
//   z: z+, z-, y+, y-, x+, x-   (zsize)
// Precondition: the three fields have the grid's extents.
void compute_block_flows_along(core::Axis axis, const core::Grid& grid,
                               const core::Field& pressure, const core::Field& permeability,
                               core::Field& block_flow, core::WorkerPool* pool = nullptr);

}  // namespace varek::blockflow
