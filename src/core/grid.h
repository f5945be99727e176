// The block grid of a run and the per-block fields laid over it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "storage_need.h"
#include "zeroed_floats.h"

namespace varek::core {

// The grid's three axes: the directions of the solves, and the one the flow
// runs along, whose first and last layers of blocks are the inlet and outlet
// faces.
enum class Axis { x, y, z };

// The geometry read from the parameter file. Block sizes are whole numbers;
// the origin is echoed and used by nothing else.
struct Grid {
  std::int32_t nx = 0, ny = 0, nz = 0;
  float xmin = 0.0f, ymin = 0.0f, zmin = 0.0f;
  std::int32_t xsize = 0, ysize = 0, zsize = 0;
};

// An axis whose count is zero or negative has no blocks.
inline std::size_t extent(std::int32_t count) {
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// nx*ny*nz blocks, or nothing when the product does not fit in memory sizes.
std::optional<std::size_t> block_count(const Grid& grid);

// One 32-bit float per block, x varying fastest, then y, then z: block
// (ix, iy, iz), 1-based, sits at values[(ix-1) + (iy-1)*nx + (iz-1)*nx*ny].
// This is also the order in which the data file and the training-image file
// list the blocks. The values start as 0.0 in memory that is taken only as
// they are written (see ZeroedFloats).
struct Field {
  std::size_t nx = 0, ny = 0, nz = 0;
  ZeroedFloats values;

  // Precondition: 1 <= ix <= nx, 1 <= iy <= ny, 1 <= iz <= nz.
  float& operator()(std::size_t ix, std::size_t iy, std::size_t iz) {
    assert(ix >= 1 && ix <= nx && iy >= 1 && iy <= ny && iz >= 1 && iz <= nz);
    return values[(ix - 1) + nx * ((iy - 1) + ny * (iz - 1))];
  }
  float operator()(std::size_t ix, std::size_t iy, std::size_t iz) const {
    assert(ix >= 1 && ix <= nx && iy >= 1 && iy <= ny && iz >= 1 && iz <= nz);
    return values[(ix - 1) + nx * ((iy - 1) + ny * (iz - 1))];
  }
};

// A field with the grid's extents, every block 0.0. Memory that cannot be
// had is the fatal condition "insufficient virtual memory".
Field make_field(const Grid& grid);

// The memory make_field takes for one field of the grid (unbounded when its
// blocks cannot be counted in memory sizes).
memory::StorageNeed field_storage_need(const Grid& grid);

}  // namespace varek::core
