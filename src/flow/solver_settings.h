// The fixed settings of the pressure solves and the grid one solve sees.
#pragma once

#include <cstdint>

namespace varek::flow {

// Constants of the flow simulation, set once at its start; the one place
// that holds their values (a solve's controls start from them).
struct SolverSettings {
  float inlet_pressure = 100.0f;
  float outlet_pressure = 0.0f;
  float relaxation_factor = 1.8f;
  float tolerance = 0.006f;
  std::int32_t max_iterations = 2500;
};

// The grid as one directional solve sees it: the flow runs along its x axis.
// Block (i, j, k), 1-based, has the flat index i + (j-1)*nx + (k-1)*nx*ny;
// arrays store it at [flat index - 1].
struct OrientedGrid {
  std::int32_t nx = 0, ny = 0, nz = 0;
  float dx = 0.0f, dy = 0.0f, dz = 0.0f;
};

}  // namespace varek::flow
