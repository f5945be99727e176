// How a run's flow stage goes about its work: the solver's kernel and
// threads, whether its first two solves may run side by side, and whether it
// draws a progress line. The run chooses these once, at its start (the run's
// configuration, src/run/run_config.h, reads them from the environment and
// the terminal); nothing in the flow stage looks at the environment itself,
// so tests and benchmarks steer the stage by the FlowConfig they hand it.
// None of these choices changes a pressure, a message or a byte of output.
#pragma once

#include <cstdint>
#include <functional>

namespace varek::flow {

// Which kernel solves; both give the same bits.
enum class LsorKernel { fast, reference };

struct FlowConfig {
  // The solver's threads, which are also those of the run's worker pool.
  // Precondition: threads >= 1.
  int threads = 1;
  LsorKernel kernel = LsorKernel::fast;
  // With the fast kernel and threads enough, the first two solves run at the
  // same time, each with a share of the threads, holding about twice the
  // solver memory of one; false: the solves run one after another, each on
  // all the threads.
  bool side_by_side = true;
  // Whether the progress line is drawn on standard error (see
  // solve_progress.h); the run asks for it when standard error is a terminal.
  bool show_progress = false;
  // Called after every sweep of every solve, on the thread that runs that
  // solve (the calling thread, or a thread of the pool for a solve side by
  // side); may be empty. An exception it throws ends the solve it is thrown
  // in (after the kernel's current pass); once every solve under way has
  // ended, simulate_flow passes it on, having written nothing to the
  // console. To stop solves side by side at once, it throws on each of their
  // threads. The program leaves it empty; a caller that embeds the stage
  // uses it to stop a long solve on request.
  std::function<void()> watch_sweeps;
  // Called after every sweep of every solve, after watch_sweeps and on the
  // same thread, with the solve's axis ('x', 'y' or 'z'), the sweep (from 1)
  // and its largest change; may be empty. It must not throw. A caller that
  // shows the solves' progress in its own way takes them from here.
  std::function<void(char axis, std::int32_t sweep, float dmax)> report_sweeps;
};

}  // namespace varek::flow
