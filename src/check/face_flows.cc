#include "face_flows.h"

#include <cstddef>

namespace varek::check {

FaceFlows face_flows(const flow::OrientedGrid& grid, std::span<const float> k,
                     const flow::SolverSettings& settings, std::span<const double> p) {
  const double dx = grid.dx, dy = grid.dy, dz = grid.dz;
  // As the assembly rounds it.
  const float xfactor = static_cast<float>((dy / dx) * (dz * 2.0));
  const std::size_t nx = static_cast<std::size_t>(grid.nx);
  const std::size_t rows = static_cast<std::size_t>(grid.ny) * static_cast<std::size_t>(grid.nz);
  FaceFlows f;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t first = r * nx, last = first + nx - 1;
    const float t_in = static_cast<float>(static_cast<double>(xfactor) * k[first]);
    const float t_out = static_cast<float>(static_cast<double>(xfactor) * k[last]);
    f.inflow += static_cast<double>(t_in) * (settings.inlet_pressure - p[first]);
    f.outflow += static_cast<double>(t_out) * (p[last] - settings.outlet_pressure);
  }
  return f;
}

double effective_permeability(const flow::OrientedGrid& grid,
                              const flow::SolverSettings& settings, const FaceFlows& flows) {
  const double length = static_cast<double>(grid.nx) * grid.dx;
  const double area = static_cast<double>(grid.ny) * grid.dy * static_cast<double>(grid.nz) * grid.dz;
  const double drop = static_cast<double>(settings.inlet_pressure) - settings.outlet_pressure;
  const double q = (flows.inflow + flows.outflow) / 2.0;
  return q * length / (drop * area);
}

}  // namespace varek::check
