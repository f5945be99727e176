#include "face_flows.h"

#include <cstddef>

namespace varek::check {

double effective_permeability(const flow::OrientedGrid& grid,
                              const flow::SolverSettings& settings, const FaceFlows& flows) {
  const double length = static_cast<double>(grid.nx) * grid.dx;
  const double area = static_cast<double>(grid.ny) * grid.dy * static_cast<double>(grid.nz) * grid.dz;
  const double drop = static_cast<double>(settings.inlet_pressure) - settings.outlet_pressure;
  const double q = (flows.inflow + flows.outflow) / 2.0;
  return q * length / (drop * area);
}

}  // namespace varek::check
