#include "bench_solves.h"

#include <cstring>
#include <utility>

#include "pressure_assembly.h"

namespace varek::bench {

System oriented_system(const Model& m, flow::Axis axis) {
  System s;
  s.grid = flow::orient(m.grid, axis);
  const std::size_t cells = m.permeability.size();
  std::vector<float> k(cells);
  std::size_t o = 0;
  for (int kk = 0; kk < s.grid.nz; ++kk) {
    for (int j = 0; j < s.grid.ny; ++j) {
      for (int i = 0; i < s.grid.nx; ++i) {
        const float v = m.permeability[flow::grid_index(m.grid, axis, static_cast<std::size_t>(i),
                                                        static_cast<std::size_t>(j),
                                                        static_cast<std::size_t>(kk))];
        k[o++] = v >= 0.001f ? v : 0.001f;
      }
    }
  }
  s.system.reserve_cells(cells);
  flow::assemble_pressure_system(s.grid, k.data(), k.data(), k.data(), flow::SolverSettings{},
                                 s.system);
  return s;
}

bool identical(const Solved& a, const Solved& b) {
  return a.outcome.sweeps == b.outcome.sweeps && a.outcome.converged == b.outcome.converged &&
         std::memcmp(&a.outcome.dmax, &b.outcome.dmax, sizeof(float)) == 0 &&
         a.p.size() == b.p.size() &&
         std::memcmp(a.p.data(), b.p.data(), a.p.size() * sizeof(float)) == 0 &&
         a.dmax_of_sweep.size() == b.dmax_of_sweep.size() &&
         std::memcmp(a.dmax_of_sweep.data(), b.dmax_of_sweep.data(),
                     a.dmax_of_sweep.size() * sizeof(float)) == 0;
}

namespace {

flow::LsorControls controls_for(std::int32_t limit, Solved& out) {
  flow::LsorControls c;
  c.max_iterations = limit;
  out.dmax_of_sweep.clear();
  c.on_sweep = [&out](std::int32_t, float dmax) { out.dmax_of_sweep.push_back(dmax); };
  return c;
}

}  // namespace

Solved solve_reference(const System& s, std::int32_t limit) {
  Solved out;
  flow::PressureSystem copy = s.system;
  flow::LineWorkspace ws;
  ws.reserve_row(static_cast<std::size_t>(s.grid.nx));
  const flow::LsorControls c = controls_for(limit, out);
  const auto t0 = Clock::now();
  out.outcome = flow::lsor_reference(copy, s.grid, c, ws);
  out.seconds = seconds_since(t0);
  out.p.assign(copy.p.begin(), copy.p.end());
  return out;
}

Solved solve_fast(const System& s, std::int32_t limit, flow::LsorFastWorkspace& ws, int threads,
                  int repeat, flow::LsorIsa isa) {
  Solved best;
  for (int r = 0; r < repeat; ++r) {
    Solved out;
    flow::PressureSystem copy = s.system;
    const flow::LsorControls c = controls_for(limit, out);
    flow::LsorFastOptions o;
    o.threads = threads;
    o.isa = isa;
    const auto t0 = Clock::now();
    out.outcome = flow::lsor_fast(copy, s.grid, c, ws, o);
    out.seconds = seconds_since(t0);
    out.p.assign(copy.p.begin(), copy.p.end());
    if (r == 0 || out.seconds < best.seconds) best = std::move(out);
  }
  return best;
}

}  // namespace varek::bench
