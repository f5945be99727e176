#include "converged_flows.h"

#include <cmath>

#include <algorithm>
#include <chrono>
#include <new>

#include "block_flow.h"
#include "fatal.h"

namespace varek::check {

double imbalance(const FaceFlows& flows) {
  const double mean = 0.5 * (flows.inflow + flows.outflow);
  if (!(mean > 0.0) || !std::isfinite(mean)) return INFINITY;
  return std::fabs(flows.inflow - flows.outflow) / mean;
}

bool trusted_reference(bool converged, const FaceFlows& flows) {
  return converged && imbalance(flows) <= largest_trusted_imbalance;
}

std::vector<float> oriented_permeability(const core::Grid& grid, flow::Axis axis,
                                         const core::Field& permeability) {
  const flow::OrientedGrid og = flow::orient(grid, axis);
  const std::size_t nx = core::extent(og.nx), ny = core::extent(og.ny), nz = core::extent(og.nz);
  std::vector<float> k;
  try {
    k.resize(nx * ny * nz);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  for (std::size_t kk = 0, o = 0; kk < nz; ++kk) {
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i, ++o) {
        const float v = permeability.values[flow::grid_index(grid, axis, i, j, kk)];
        k[o] = v >= flow::solve_permeability_floor ? v : flow::solve_permeability_floor;
      }
    }
  }
  return k;
}

ConvergedAxis solve_axis(const core::Grid& grid, flow::Axis axis, const core::Field& permeability,
                         const flow::SolverSettings& settings, core::WorkerPool& pool,
                         std::vector<double>* p, const std::function<void()>& watch,
                         const ConvergedProgress& report) {
  const auto start = std::chrono::steady_clock::now();
  ConvergedAxis a;
  a.axis = flow::axis_letter(axis);
  a.grid = flow::orient(grid, axis);
  ConvergedSolution solution;
  {
    DoubleSystem system;
    {
      const std::vector<float> k = oriented_permeability(grid, axis, permeability);
      system = assemble_double_system(a.grid, k, settings, &pool);
    }
    solution = solve_converged(system, pool, converged_tolerance, watch, report);
    a.flows = face_flows(system, solution.p);
  }
  a.iterations = solution.iterations;
  a.residual = solution.relative_residual;
  a.converged = solution.converged;
  a.effective_permeability = effective_permeability(a.grid, settings, a.flows);
  a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (p != nullptr) *p = std::move(solution.p);
  return a;
}

core::Field block_flows(const core::Grid& grid, const core::Field& permeability,
                               std::span<const float> p, core::WorkerPool& pool) {
  core::Field pressure = core::make_field(grid);
  std::copy(p.begin(), p.end(), pressure.values.data());
  core::Field flow = core::make_field(grid);
  blockflow::compute_block_flows(pressure, permeability, grid.xsize, flow, &pool);
  return flow;
}

core::Field in_grid_order(const core::Grid& grid, flow::Axis axis, std::span<const double> p) {
  core::Field field = core::make_field(grid);
  const flow::OrientedGrid og = flow::orient(grid, axis);
  const std::size_t nx = core::extent(og.nx), ny = core::extent(og.ny), nz = core::extent(og.nz);
  for (std::size_t k = 0, o = 0; k < nz; ++k) {
    for (std::size_t j = 0; j < ny; ++j) {
      for (std::size_t i = 0; i < nx; ++i, ++o) {
        field.values[flow::grid_index(grid, axis, i, j, k)] = static_cast<float>(p[o]);
      }
    }
  }
  return field;
}

ConvergedFlows converged_block_flows(const core::Grid& grid, const core::Field& permeability,
                                     const flow::SolverSettings& settings,
                                     core::WorkerPool& pool,
                                     const std::function<void()>& watch,
                                     std::optional<flow::Axis> direction,
                                     const ConvergedProgress& report) {
  ConvergedFlows out;
  if (direction) {
    std::vector<double> p;
    out.solve = solve_axis(grid, *direction, permeability, settings, pool, &p, watch, report);
    out.pressure = in_grid_order(grid, *direction, p);
    out.flows = core::make_field(grid);
    blockflow::compute_block_flows_along(*direction, grid, out.pressure, permeability, out.flows,
                                         &pool);
    return out;
  }
  // The first solve's pressures, in its grid's layout, which the program
  // copies into the pressure field as they are (see simulate_flow).
  for (flow::Axis axis : {flow::Axis::x, flow::Axis::y, flow::Axis::z}) {
    if (flow::orient(grid, axis).nx == 1 || permeability.values.size() == 0) continue;
    std::vector<double> p;
    out.solve = solve_axis(grid, axis, permeability, settings, pool, &p, watch, report);
    out.pressure = core::make_field(grid);
    for (std::size_t i = 0; i < p.size(); ++i) out.pressure.values[i] = static_cast<float>(p[i]);
    break;
  }
  if (!out.solve) out.pressure = core::make_field(grid);
  out.flows = core::make_field(grid);
  blockflow::compute_block_flows(out.pressure, permeability, grid.xsize, out.flows, &pool);
  return out;
}

}  // namespace varek::check
