// Clusters of blocks joined through shared faces (six neighbours) on a grid
// held in flat order (ix fastest, then iy, then iz), and whether each touches
// the inlet face or the outlet face of the axis the flow runs along (for x,
// ix = 0 and ix = nx - 1): the vein blocks of a training image that join the
// two are a path for the flow across the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid.h"

namespace varek::core {

struct BlockExtents {
  std::size_t nx = 0, ny = 0, nz = 0;
};

// Faces are those of the axis the flow runs along (core::Axis, grid.h); the
// programs' figures are along x.

// The blocks along `axis`.
constexpr std::size_t extent_along(const BlockExtents& e, Axis axis) {
  return axis == Axis::x ? e.nx : axis == Axis::y ? e.ny : e.nz;
}

// Block i's index along `axis`, from 0.
constexpr std::size_t index_along(const BlockExtents& e, Axis axis, std::size_t i) {
  return axis == Axis::x ? i % e.nx : axis == Axis::y ? (i / e.nx) % e.ny
                                                              : i / (e.nx * e.ny);
}

// Whether block i lies on the inlet face (index 0 along `axis`) and on the
// outlet face (the last index); a grid one block long along it has both.
struct OnFaces {
  bool inlet = false, outlet = false;
};
constexpr OnFaces faces_of(const BlockExtents& e, Axis axis, std::size_t i) {
  const std::size_t k = index_along(e, axis, i);
  return {k == 0, k + 1 == extent_along(e, axis)};
}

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
// touches_inlet, touches_outlet), the faces those of `along`.
template <typename Member, typename OnBlock, typename OnCluster>
void for_each_cluster(const BlockExtents& e, Member member, OnBlock on_block,
                      OnCluster on_cluster, Axis along = Axis::x) {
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
      const OnFaces on = faces_of(e, along, i);
      inlet = inlet || on.inlet;
      outlet = outlet || on.outlet;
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
