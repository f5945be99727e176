// The converged solve of varek-check beside the program's fast run: time and
// peak memory on the 200 x 200 x 12 benchmark models, and on a model of 4
// million blocks, to show that the check fits in a few GB.
//
//   varek-check-bench [--work DIR] [--no-large]
//
// For each model, written into the work folder (and deleted after):
//   varek          the program's whole run (fast kernel, all threads)
//   varek-check    the whole check: the line solves as the program runs them,
//                  then the converged solve of each, and the report
//   converged x    the converged solve of the x system alone, in a child
//                  process of its own: its time, and the child's peak
//                  resident memory less what it held before the solve
// Wall times and peak resident memory (VmHWM) of the programs, as a user
// sees them. The 4-million-block model runs the converged solve alone and
// the whole check, not the program (its line solves take minutes).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "converged_solve.h"
#include "double_system.h"
#include "worker_pool.h"
#include "flow_simulation.h"
#include "model_generator.h"
#include "pressure_assembly.h"
#include "program_run.h"

namespace {

using namespace varek;

// VmHWM of this process, in KiB.
long own_peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct SolveFigures {
  double seconds = 0.0;
  long before_kib = 0, peak_kib = 0;
  int iterations = 0;
  double residual = 0.0;
};

// The converged solve of the model's x system, in a child process, so that
// its peak memory is its own.
SolveFigures converged_x_solve(const bench::Model& m) {
  int fd[2];
  if (::pipe(fd) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fd[0]);
    const flow::OrientedGrid og = flow::orient(m.grid, flow::Axis::x);
    std::vector<float> k(m.permeability.size());
    for (std::size_t i = 0; i < k.size(); ++i) {
      const float v = m.permeability[i];
      k[i] = v >= flow::solve_permeability_floor ? v : flow::solve_permeability_floor;
    }
    core::WorkerPool pool(static_cast<int>(std::thread::hardware_concurrency()));
    const check::DoubleSystem s = check::assemble_double_system(og, k, flow::SolverSettings{}, &pool);
    SolveFigures f;
    f.before_kib = own_peak_kib();
    const auto start = std::chrono::steady_clock::now();
    const check::ConvergedSolution sol = check::solve_converged(s, pool);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peak_kib = own_peak_kib();
    f.iterations = sol.iterations;
    f.residual = sol.relative_residual;
    [[maybe_unused]] const ssize_t w = ::write(fd[1], &f, sizeof f);
    ::_exit(0);
  }
  ::close(fd[1]);
  SolveFigures f;
  [[maybe_unused]] const ssize_t r = ::read(fd[0], &f, sizeof f);
  ::close(fd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return f;
}

void report(const char* what, double seconds, long peak_kib) {
  std::printf("  %-14s %8.2f s %9.1f MB\n", what, seconds, static_cast<double>(peak_kib) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = "/tmp/varek-check-bench";
  bool large = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--no-large") {
      large = false;
    } else {
      std::fprintf(stderr, "usage: %s [--work DIR] [--no-large]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(work);
  std::vector<bench::Model> models = {
      bench::standard_lognormal_model(),
      bench::lognormal_model("contrast", 200, 200, 12, 42, 12.0, 2.5, 100.0)};
  if (large) models.push_back(bench::lognormal_model("four_million", 400, 400, 25, 7, 12.0, 1.5, 100.0));
  for (std::size_t n = 0; n < models.size(); ++n) {
    const bench::Model& m = models[n];
    const bool is_large = n == 2;
    bench::write_model(m, work);
    const std::size_t blocks = m.permeability.size();
    std::printf("%s: %d x %d x %d = %zu blocks\n", m.name.c_str(), m.grid.nx, m.grid.ny, m.grid.nz,
                blocks);
    const std::string par = m.name + ".par", image = m.name + ".out";
    if (!is_large) {
      const bench::RunResult run = bench::run_program(VAREK_PROGRAM_PATH, work, par, {},
                                                      work + "/varek.console", image);
      report("varek", run.seconds, run.peak_kib);
    }
    const bench::RunResult check = bench::run_program(VAREK_CHECK_PATH, work, par, {},
                                                      work + "/check.console", image + ".none");
    report("varek-check", check.seconds, check.peak_kib);
    const SolveFigures f = converged_x_solve(m);
    report("converged x", f.seconds, f.peak_kib);
    std::printf("  converged x: %d iterations, relative residual %.2e, %.0f bytes a block "
                "above the %.1f MB held before it\n",
                f.iterations, f.residual,
                static_cast<double>(f.peak_kib - f.before_kib) * 1024.0 / static_cast<double>(blocks),
                static_cast<double>(f.before_kib) / 1024.0);
    std::filesystem::remove(work + "/" + m.name + ".dat");
    std::filesystem::remove(work + "/" + image);
  }
  return 0;
}
