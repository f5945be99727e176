// varek-check's converged solve beside the program's fast run, side by side
// in one run: time and peak memory on the two 200 x 200 x 12 models of the
// plain ratios, the solve itself against hypre's on the same double
// equations, and the memory a block of a 10.24-million-block model takes.
//
//   varek-check-bench [--work DIR] [--runs N] [--no-huge]
//
// For each model, written into the work folder (and deleted after):
//   varek            the program's whole run (fast kernel, all threads)
//   converged-only   varek-check --converged-only --write-ti: the converged
//                    training image, without the line solver
//   the x solve      in a child process of its own: assembly of the double
//                    equations and the converged solve on all threads and
//                    on one, and hypre's solve of the same equations (one
//                    thread; where hypre is built); time, iterations,
//                    residual, and the child's peak resident memory above
//                    what it held before the solve
// Wall times are the medians of --runs runs (5 unless told), peak resident
// memory (VmHWM) the largest, as a user sees them. The 10 M model runs
// --converged-only once, for its time and memory a block.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "converged_solve.h"
#include "double_system.h"
#include "flow_simulation.h"
#include "model_generator.h"
#include "program_run.h"
#include "worker_pool.h"
#ifdef VAREK_HAVE_HYPRE
#include "hypre_solve.h"
#endif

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
  bool ran = false;
  double seconds = 0.0;
  long before_kib = 0, peak_kib = 0;
  int iterations = 0;
  double residual = 0.0;
};

enum class Solver { ours, hypre };

// The model's x equations in double and their solve, in a child process, so
// that its peak memory is its own.
SolveFigures x_solve(const bench::Model& m, Solver solver, int threads) {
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
    core::WorkerPool pool(threads);
    SolveFigures f;
    f.ran = true;
    f.before_kib = own_peak_kib();
    const auto start = std::chrono::steady_clock::now();
    const check::DoubleSystem s = check::assemble_double_system(og, k, flow::SolverSettings{}, &pool);
    check::ConvergedSolution sol;
    if (solver == Solver::ours) {
      sol = check::solve_converged(s, pool);
    } else {
#ifdef VAREK_HAVE_HYPRE
      sol = check::solve_with_hypre(s);
#else
      f.ran = false;
#endif
    }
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

struct Timed {
  double median_s = 0.0;
  long peak_kib = 0;
  int status = 0;
};

Timed median_of(int runs, const std::string& program, const std::string& work,
                const std::string& par, const std::string& image,
                const std::vector<std::string>& options) {
  std::vector<double> times;
  Timed t;
  for (int i = 0; i < runs; ++i) {
    const bench::RunResult r =
        bench::run_program(program, work, par, {}, work + "/console", image, options);
    times.push_back(r.seconds);
    t.peak_kib = std::max(t.peak_kib, r.peak_kib);
    if (r.status != 0) t.status = r.status;
  }
  std::sort(times.begin(), times.end());
  t.median_s = times[times.size() / 2];
  return t;
}

double mb(long kib) { return static_cast<double>(kib) / 1024.0; }

void solve_line(const char* what, const SolveFigures& f, std::size_t blocks) {
  if (!f.ran) {
    std::printf("  %-26s (not built)\n", what);
    return;
  }
  std::printf("  %-26s %7.3f s %4d iterations, residual %.2e, %.0f bytes a block above %.1f MB\n",
              what, f.seconds, f.iterations, f.residual,
              static_cast<double>(f.peak_kib - f.before_kib) * 1024.0 / static_cast<double>(blocks),
              mb(f.before_kib));
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = "/tmp/varek-check-bench";
  int runs = 5;
  bool huge = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--no-huge") {
      huge = false;
    } else {
      std::fprintf(stderr, "usage: %s [--work DIR] [--runs N] [--no-huge]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(work);
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%d threads; medians of %d runs\n", threads, runs);
  std::vector<bench::Model> models = {bench::lognormal_channels_model(),
                                      bench::uncorrelated_model()};
  for (const bench::Model& m : models) {
    bench::write_model(m, work);
    const std::size_t blocks = m.permeability.size();
    std::printf("%s: %d x %d x %d = %zu blocks\n", m.name.c_str(), m.grid.nx, m.grid.ny,
                m.grid.nz, blocks);
    const std::string par = m.name + ".par", image = m.name + ".out";
    const std::string converged = work + "/" + m.name + ".converged.out";
    const Timed v = median_of(runs, VAREK_PROGRAM_PATH, work, par, image, {});
    const Timed c = median_of(runs, VAREK_CHECK_PATH, work, par, converged,
                              {"--converged-only", "--write-ti", converged});
    std::printf("  %-26s %7.3f s %8.1f MB\n", "varek", v.median_s, mb(v.peak_kib));
    std::printf("  %-26s %7.3f s %8.1f MB  (%.2fx the time of varek%s)\n", "varek-check --converged-only",
                c.median_s, mb(c.peak_kib), c.median_s / v.median_s,
                c.status == 0 ? "" : "; did not converge");
    solve_line("x solve, all threads", x_solve(m, Solver::ours, threads), blocks);
    solve_line("x solve, one thread", x_solve(m, Solver::ours, 1), blocks);
    solve_line("x solve, hypre", x_solve(m, Solver::hypre, 1), blocks);
    std::filesystem::remove(work + "/" + m.name + ".dat");
    std::filesystem::remove(work + "/" + image);
    std::filesystem::remove(converged);
  }
  if (huge) {
    const bench::Model m = bench::huge_model();
    bench::write_model(m, work);
    const std::size_t blocks = m.permeability.size();
    std::printf("%s: %d x %d x %d = %zu blocks\n", m.name.c_str(), m.grid.nx, m.grid.ny,
                m.grid.nz, blocks);
    const std::string converged = work + "/" + m.name + ".converged.out";
    const Timed c = median_of(1, VAREK_CHECK_PATH, work, m.name + ".par", converged,
                              {"--converged-only", "--write-ti", converged});
    std::printf("  %-26s %7.3f s %8.1f MB, %.0f bytes a block%s\n", "varek-check --converged-only",
                c.median_s, mb(c.peak_kib),
                static_cast<double>(c.peak_kib) * 1024.0 / static_cast<double>(blocks),
                c.status == 0 ? "" : "; did not converge");
    std::filesystem::remove(work + "/" + m.name + ".dat");
    std::filesystem::remove(converged);
  }
  return 0;
}
