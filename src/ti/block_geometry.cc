/*
 * Derives a layout's origin from the model's corner rule and its spacing from the grid's block
 * sizes, converted to double.
 */
#include "block_geometry.h"

#include "model_file.h"

namespace varek::ti {

BlockGeometry block_geometry(const core::Grid& grid) {
  BlockGeometry g;
  g.origin = model::first_block_corner(grid);
  g.spacing = {static_cast<double>(grid.xsize), static_cast<double>(grid.ysize),
               static_cast<double>(grid.zsize)};
  return g;
}

}  // namespace varek::ti
