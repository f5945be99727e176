#include "grid.h"

#include <limits>
#include <new>

#include "fatal.h"

namespace varek::core {

std::optional<std::size_t> block_count(const Grid& grid) {
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float) / 16;
  std::size_t cells = 1;
  for (std::int32_t count : {grid.nx, grid.ny, grid.nz}) {
    const std::size_t e = extent(count);
    if (e != 0 && cells > limit / e) return std::nullopt;
    cells *= e;
  }
  return cells;
}

Field make_field(const Grid& grid) {
  const std::optional<std::size_t> cells = block_count(grid);
  if (!cells) textio::fatal_out_of_memory();
  Field f;
  f.nx = extent(grid.nx);
  f.ny = extent(grid.ny);
  f.nz = extent(grid.nz);
  try {
    f.values = ZeroedFloats(*cells);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  return f;
}

memory::StorageNeed field_storage_need(const Grid& grid) {
  const std::optional<std::size_t> cells = block_count(grid);
  if (!cells) return memory::StorageNeed::unbounded();
  return memory::written_array(*cells, sizeof(float));
}

}  // namespace varek::core
