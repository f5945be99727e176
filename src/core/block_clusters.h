// Clusters of blocks joined through shared faces (six neighbours) on a grid
// held in flat order (ix fastest, then iy, then iz), and whether each touches
// the inlet face (ix = 0) or the outlet face (ix = nx - 1): the vein blocks
// of a training image that join the two are a path for the flow across the
// model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varek::core {

struct BlockExtents {
  std::size_t nx = 0, ny = 0, nz = 0;
};

// Calls visit(j) for each of the up to six face neighbours j of block i.
template <typename Visit>
void for_each_face_neighbour(const BlockExtents& e, std::size_t i, Visit visit) {
  const std::size_t layer = e.nx * e.ny;
  const std::size_t ix = i % e.nx;
  const std::size_t iy = (i / e.nx) % e.ny;
  const std::size_t iz = i / layer;
  if (ix > 0) visit(i - 1);
  if (ix + 1 < e.nx) visit(i + 1);
  if (iy > 0) visit(i - e.nx);
  if (iy + 1 < e.ny) visit(i + e.nx);
  if (iz > 0) visit(i - layer);
  if (iz + 1 < e.nz) visit(i + layer);
}

// For each cluster of the blocks i with member(i), in the order of their
// lowest block: on_block(i) for every block of it, then on_cluster(size,
// touches_inlet, touches_outlet).
template <typename Member, typename OnBlock, typename OnCluster>
void for_each_cluster(const BlockExtents& e, Member member, OnBlock on_block,
                      OnCluster on_cluster) {
  const std::size_t n = e.nx * e.ny * e.nz;
  std::vector<std::uint8_t> seen(n, 0);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < n; ++start) {
    if (seen[start] || !member(start)) continue;
    std::size_t size = 0;
    bool inlet = false, outlet = false;
    seen[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      ++size;
      on_block(i);
      const std::size_t ix = i % e.nx;
      inlet = inlet || ix == 0;
      outlet = outlet || ix + 1 == e.nx;
      for_each_face_neighbour(e, i, [&](std::size_t j) {
        if (!seen[j] && member(j)) {
          seen[j] = 1;
          stack.push_back(j);
        }
      });
    }
    on_cluster(size, inlet, outlet);
  }
}

}  // namespace varek::core
