// Pressure systems assembled as the program assembles them, and the two line
// solvers timed on them, for the benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "flow_simulation.h"
#include "lsor.h"
#include "lsor_fast.h"
#include "model_generator.h"
#include "pressure_system.h"

namespace varek::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct System {
  flow::OrientedGrid grid;
  flow::PressureSystem system;
};

// The system of the solve along `axis`, exactly as the flow simulation builds
// it: solve permeability at least 0.001, the same for the faces along all
// three axes, the axes swapped.
System oriented_system(const Model& m, flow::Axis axis);

struct Solved {
  flow::LsorOutcome outcome;
  std::vector<float> p;
  std::vector<float> dmax_of_sweep;
  double seconds = 0.0;
};

// The same pressures, sweeps, final dmax and dmax of every sweep, bit for bit.
bool identical(const Solved& a, const Solved& b);

// One solve of a copy of the system from its start, with `limit` sweeps at
// most and the program's relaxation factor and tolerance.
Solved solve_reference(const System& s, std::int32_t limit);
// The best of `repeat` such solves with the fast kernel on `threads` threads
// of the workspace, with the rows of `isa`.
Solved solve_fast(const System& s, std::int32_t limit, flow::LsorFastWorkspace& ws, int threads,
                  int repeat, flow::LsorIsa isa = flow::LsorIsa::automatic);

}  // namespace varek::bench
