#include "model_check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "block_flow.h"
#include "converged_flows.h"
#include "converged_solve.h"
#include "double_system.h"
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

}  // namespace

ModelCheck check_model(const core::Grid& grid, const core::Field& permeability, float threshold,
                       const flow::SolverSettings& settings, core::WorkerPool& pool,
                       std::optional<std::span<const float>> given_line_flows,
                       std::optional<flow::Axis> direction) {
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
    a.axis = flow::axis_letter(axis);
    a.grid = og;
    const std::vector<float> k = oriented_permeability(grid, axis, permeability);
    const bool first = direction ? axis == *direction : result.axes.empty();
    if (first) result.kept = result.axes.size();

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
      if (first && direction) {
        const core::Field f = in_grid_order(grid, axis, line_p);
        first_line.assign(f.values.data(), f.values.data() + cells);
      } else if (first) {
        first_line = std::move(p);
      }
    }

    // The reference: the same equations in double precision.
    const auto start = std::chrono::steady_clock::now();
    const DoubleSystem system = assemble_double_system(og, k, settings, &pool);
    ConvergedSolution converged = solve_converged(system, pool);
    a.converged_seconds = seconds_since(start);
    a.converged_iterations = converged.iterations;
    a.converged_residual = converged.relative_residual;
    a.converged = converged.converged;
    a.converged_flows = face_flows(system, converged.p);
    a.converged_effective_permeability =
        effective_permeability(og, settings, a.converged_flows);
    a.trusted = trusted_reference(a.converged, a.converged_flows);
    {
      // The program's 32-bit equations, solved to convergence as well.
      flow::PressureSystem single;
      try {
        single.reserve_cells(cells);
      } catch (const std::bad_alloc&) {
        textio::fatal_out_of_memory();
      }
      flow::assemble_pressure_system(og, k.data(), k.data(), k.data(), settings, single, &pool);
      const DoubleSystem widened = widen(og, single, k, settings);
      a.single_problem = definiteness_problem(widened, 1e-6);
      const ConvergedSolution s32 = solve_converged(widened, pool);
      a.single_solved = true;
      a.single_converged = s32.converged;
      a.single_flows = face_flows(widened, s32.p);
      a.single_effective_permeability = effective_permeability(og, settings, a.single_flows);
    }
    if (a.line_solved) {
      a.line_residual = relative_residual(system, line_p);
      for (std::size_t i = 0; i < cells; ++i) {
        a.largest_pressure_difference =
            std::max(a.largest_pressure_difference, std::fabs(line_p[i] - converged.p[i]));
      }
      a.line_flows = face_flows(system, line_p);
      a.line_effective_permeability = effective_permeability(og, settings, a.line_flows);
    }
    if (first && direction) {
      const core::Field f = in_grid_order(grid, axis, converged.p);
      first_converged.assign(f.values.data(), f.values.data() + cells);
    } else if (first) {
      first_converged.resize(cells);
      for (std::size_t i = 0; i < cells; ++i) {
        first_converged[i] = static_cast<float>(converged.p[i]);
      }
    }
    result.axes.push_back(a);
  }

  // The block flows, as the program computes them from its pressure field;
  // a grid without a solve keeps the pressure 0.0 the program starts from.
  const auto flows_of = [&](std::span<const float> p) {
    core::Field f;
    if (direction) {
      core::Field pressure = core::make_field(grid);
      std::copy(p.begin(), p.end(), pressure.values.data());
      f = core::make_field(grid);
      blockflow::compute_block_flows_along(*direction, grid, pressure, permeability, f, &pool);
    } else {
      f = block_flows(grid, permeability, p, pool);
    }
    return std::vector<float>(f.values.data(), f.values.data() + cells);
  };
  result.converged_flows = flows_of(first_converged);
  if (given_line_flows) {
    result.line_flows.assign(given_line_flows->begin(), given_line_flows->end());
  } else {
    result.line_flows = flows_of(first_line);
  }
  const Extents e{core::extent(grid.nx), core::extent(grid.ny), core::extent(grid.nz)};
  // The clusters join the faces the compared flows run between: those of the
  // direction asked for, else x's, as the program's summary has them.
  result.comparison =
      compare_flows(e, result.line_flows, result.converged_flows, threshold,
                    direction ? *direction : core::Axis::x);
  return result;
}

}  // namespace varek::check
