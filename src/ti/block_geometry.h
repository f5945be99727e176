// Where a training image's blocks lie, for the layouts that carry it: the
// corner of block (1, 1, 1) and the block sizes along x, y and z. Without the
// model's parameter file blocks are unit cubes from the origin 0 0 0.
#pragma once

#include <array>

#include "grid.h"

namespace varek::ti {

struct BlockGeometry {
  std::array<double, 3> origin{0.0, 0.0, 0.0};   // the corner of block (1, 1, 1)
  std::array<double, 3> spacing{1.0, 1.0, 1.0};  // block sizes in x, y, z
};

// The geometry of a model's grid: its origin as the picture tool places it
// (model::first_block_corner: xmin, ymin, zmin are block centres) and its
// whole-number block sizes.
BlockGeometry block_geometry(const core::Grid& grid);

}  // namespace varek::ti
