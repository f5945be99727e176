#include "model_check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "block_flow.h"
#include "converged_solve.h"
#include "fatal.h"
#include "flow_simulation.h"
#include "lsor_solve.h"
#include "pressure_assembly.h"
#include "pressure_system.h"
#include "solve_progress.h"

namespace varek::check {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

char letter(flow::Axis axis) {
  switch (axis) {
    case flow::Axis::x: return 'x';
    case flow::Axis::y: return 'y';
    case flow::Axis::z: return 'z';
  }
  return '?';
}

// The solve permeability in the order of the oriented grid, as the flow
// stage takes it: the permeability, at least the floor.
std::vector<float> oriented_permeability(const core::Grid& grid, flow::Axis axis,
                                         const core::Field& permeability) {
  const flow::OrientedGrid og = flow::orient(grid, axis);
  const std::size_t nx = core::extent(og.nx), ny = core::extent(og.ny), nz = core::extent(og.nz);
  std::vector<float> k(nx * ny * nz);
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

core::Field pressure_field(const core::Grid& grid, std::span<const float> p) {
  core::Field f = core::make_field(grid);
  std::copy(p.begin(), p.end(), f.values.data());
  return f;
}

}  // namespace

ModelCheck check_model(const core::Grid& grid, const core::Field& permeability, float threshold,
                       const flow::SolverSettings& settings, core::WorkerPool& pool,
                       std::optional<std::span<const float>> given_line_flows) {
  const std::size_t cells = permeability.values.size();
  const std::size_t row_capacity = std::max({core::extent(grid.nx), core::extent(grid.ny),
                                             core::extent(grid.nz), std::size_t{1}});
  ModelCheck result;
  // The first solve's pressures, in its grid's layout, which is the field's
  // (see simulate_flow).
  std::vector<float> first_line, first_converged;

  for (flow::Axis axis : {flow::Axis::x, flow::Axis::y, flow::Axis::z}) {
    const flow::OrientedGrid og = flow::orient(grid, axis);
    if (og.nx == 1 || cells == 0) continue;
    AxisCheck a;
    a.axis = letter(axis);
    a.grid = og;
    const std::vector<float> k = oriented_permeability(grid, axis, permeability);
    flow::PressureSystem system;
    try {
      system.reserve_cells(cells);
    } catch (const std::bad_alloc&) {
      textio::fatal_out_of_memory();
    }
    const bool first = result.axes.empty();

    std::vector<double> line_p;
    if (!given_line_flows) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<float> p(cells);
      {
        flow::LsorWorkspace workspace;
        const std::size_t rows[] = {core::extent(og.nx)};
        try {
          workspace.reserve(cells, row_capacity, rows, flow::LsorKernel::fast, pool.team(), false);
        } catch (const std::bad_alloc&) {
          textio::fatal_out_of_memory();
        }
        const flow::DirectionalSolve solves[] = {
            {flow::PressureRows(og, k.data(), k.data(), k.data(), settings), a.axis}};
        flow::SolveProgress progress(false);
        std::vector<float> sweep_dmax(static_cast<std::size_t>(settings.max_iterations));
        a.line = flow::solve_directions(solves, settings, workspace, progress, p, sweep_dmax)[0];
        sweep_dmax.resize(static_cast<std::size_t>(a.line.sweeps));
        a.line_estimate = convergence::estimate_convergence(
            sweep_dmax, !a.line.converged,
            convergence::face_balance(og, k, flow::solve_permeability_floor, p, settings),
            static_cast<double>(settings.inlet_pressure) - settings.outlet_pressure);
      }
      a.line_seconds = seconds_since(start);
      a.line_solved = true;
      line_p.assign(p.begin(), p.end());
      if (first) first_line = std::move(p);
    }

    // The system once more, as the line solver started from it.
    flow::assemble_pressure_system(og, k.data(), k.data(), k.data(), settings, system, &pool);
    const auto start = std::chrono::steady_clock::now();
    ConvergedSolution converged = solve_converged(og, system);
    a.converged_seconds = seconds_since(start);
    a.converged_iterations = converged.iterations;
    a.converged_residual = converged.relative_residual;
    a.converged = converged.converged;
    a.converged_flows = face_flows(og, k, settings, converged.p);
    a.converged_effective_permeability =
        effective_permeability(og, settings, a.converged_flows);
    if (a.line_solved) {
      a.line_residual = relative_residual(og, system, line_p);
      for (std::size_t i = 0; i < cells; ++i) {
        a.largest_pressure_difference =
            std::max(a.largest_pressure_difference, std::fabs(line_p[i] - converged.p[i]));
      }
      a.line_flows = face_flows(og, k, settings, line_p);
      a.line_effective_permeability = effective_permeability(og, settings, a.line_flows);
    }
    if (first) {
      first_converged.resize(cells);
      for (std::size_t i = 0; i < cells; ++i) {
        first_converged[i] = static_cast<float>(converged.p[i]);
      }
    }
    result.axes.push_back(a);
  }

  // The block flows, as the program computes them from its pressure field;
  // a grid without a solve keeps the pressure 0.0 the program starts from.
  auto block_flows = [&](std::span<const float> p) {
    core::Field pressure = p.empty() ? core::make_field(grid) : pressure_field(grid, p);
    core::Field flow = core::make_field(grid);
    blockflow::compute_block_flows(pressure, permeability, grid.xsize, flow, &pool);
    return std::vector<float>(flow.values.data(), flow.values.data() + cells);
  };
  result.converged_flows = block_flows(first_converged);
  if (given_line_flows) {
    result.line_flows.assign(given_line_flows->begin(), given_line_flows->end());
  } else {
    result.line_flows = block_flows(first_line);
  }
  const Extents e{core::extent(grid.nx), core::extent(grid.ny), core::extent(grid.nz)};
  result.comparison = compare_flows(e, result.line_flows, result.converged_flows, threshold);
  return result;
}

}  // namespace varek::check
