// Whole runs of the program on large models: what a run costs per block, in
// time and memory, as the grid grows from 480 000 blocks to 3.2 and 10.24
// million, and whether the data file is still read right at that size.
//
//   varek-scale-bench [--threads N] [--work DIR] [--program PATH]
//                     [--reference-sweeps N] [--no-huge]
//
// Each model (standard_lognormal_model, big_model, huge_model) is run three
// times on the fast kernel with the same threads, from data files written in
// turn into the work folder (and deleted after their run):
//   plain   one value per record, the layout whose records all threads convert;
//   comma   the same values with a comma after each, so that every record is
//           read one after another;
//   wide    8 values per record, the permeability the 4th, so that the file
//           is several times larger and its windows' ends fall mid-record.
// All three must give the same console output and the same training image.
//
// The program reports its sweeps only when a solve does not converge, so the
// sweeps of each solve are counted here: its system, assembled as the
// program assembles it, is solved with the fast kernel (the program's result
// bit for bit, the reference kernel's too), one solve after another on all
// threads. A solve that reaches the limit here must have left its message in
// the program's console output, and one that converged must not.
//
// Per block and sweep of a run's solving: its solving time (VAREK_TIMES; it
// includes reserving the run's storage and assembling the systems) over the
// blocks times the sweeps of its three solves. Peak memory is the program's
// VmHWM, read while it runs. The closing table takes each model's shortest
// run and solving of the three, and its largest peak.
//
// --reference-sweeps N (default 50, 0: none): the x system of the largest
// model solved by both kernels for N sweeps and compared bit for bit (the
// reference kernel would take hours to converge there).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_solves.h"
#include "files.h"
#include "flow_simulation.h"
#include "lsor_fast.h"
#include "model_generator.h"
#include "program_run.h"
#include "run_config.h"
#include "solver_settings.h"

namespace {

using namespace varek;

struct Options {
  int threads = 0;  // 0: VAREK_THREADS or the machine's
  std::string work = "/tmp/varek-scale-bench";
  std::string program = VAREK_PROGRAM_PATH;
  int reference_sweeps = 50;
  bool huge = true;
};

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// ---------------------------------------------------------------- sweeps

struct AxisSweeps {
  char axis;
  int sweeps = 0;
  bool converged = false;
  double seconds = 0.0;
};

// The sweeps of each of the model's solves, counted by solving them here.
std::vector<AxisSweeps> count_sweeps(const bench::Model& m, int threads) {
  const std::size_t cells = m.permeability.size();
  const std::size_t side = static_cast<std::size_t>(std::max({m.grid.nx, m.grid.ny, m.grid.nz}));
  core::WorkerPool pool(threads);
  flow::LsorFastWorkspace ws;
  ws.reserve(cells, side, pool.team());
  const std::int32_t limit = flow::SolverSettings{}.max_iterations;
  std::vector<AxisSweeps> out;
  const std::pair<flow::Axis, char> axes[] = {
      {flow::Axis::x, 'x'}, {flow::Axis::y, 'y'}, {flow::Axis::z, 'z'}};
  for (const auto& [axis, letter] : axes) {
    if (flow::orient(m.grid, axis).nx == 1) continue;  // the program skips it too
    const bench::System s = bench::oriented_system(m, axis);
    const bench::Solved r = bench::solve_fast(s, limit, ws, threads, 1);
    out.push_back({letter, r.outcome.sweeps, r.outcome.converged, r.seconds});
  }
  return out;
}

// Both kernels on the model's x system for `sweeps` sweeps.
bool compare_kernels(const bench::Model& m, int threads, int sweeps) {
  const bench::System s = bench::oriented_system(m, flow::Axis::x);
  core::WorkerPool pool(threads);
  flow::LsorFastWorkspace ws;
  ws.reserve(m.permeability.size(),
             static_cast<std::size_t>(std::max({m.grid.nx, m.grid.ny, m.grid.nz})), pool.team());
  const bench::Solved fast = bench::solve_fast(s, sweeps, ws, threads, 1);
  const bench::Solved ref = bench::solve_reference(s, sweeps);
  const bool same = bench::identical(ref, fast);
  const double per = 1.0e9 / (static_cast<double>(m.permeability.size()) * sweeps);
  std::printf("  x system, %d sweeps: reference %.2fs (%.2f ns/block/sweep), fast %.3fs "
              "(%.3f ns/block/sweep), %.1fx, identical: %s\n",
              sweeps, ref.seconds, ref.seconds * per, fast.seconds, fast.seconds * per,
              ref.seconds / fast.seconds, same ? "yes" : "NO");
  return same;
}

// ---------------------------------------------------------------- runs

struct Summary {
  std::string label;
  std::size_t blocks = 0;
  int sweeps = 0;  // of the three solves
  bench::RunResult plain;
  // Of the three runs, which solve the same systems: the shortest run and
  // solving (the machine is shared, and the first run of a model has been
  // seen to be slowest), and the largest peak.
  double best_seconds = 0.0, best_solve_s = 0.0;
  long most_kib = 0;
};

double per_block_sweep_ns(double seconds, std::size_t blocks, int sweeps) {
  return sweeps > 0 ? seconds * 1.0e9 / (static_cast<double>(blocks) * sweeps) : 0.0;
}

bool run_model(const Options& opt, const bench::Model& m, int threads, Summary& summary) {
  const std::size_t blocks = m.permeability.size();
  std::printf("%s x %s x %s (%zu blocks), load %s\n", std::to_string(m.grid.nx).c_str(),
              std::to_string(m.grid.ny).c_str(), std::to_string(m.grid.nz).c_str(), blocks,
              load_average().c_str());

  const std::vector<AxisSweeps> sweeps = count_sweeps(m, threads);
  int total_sweeps = 0;
  bool all_converged = true;
  std::printf("  sweeps counted in-process (fast kernel, %d threads, one solve after another):",
              threads);
  double solo_seconds = 0.0;
  for (const auto& s : sweeps) {
    total_sweeps += s.sweeps;
    all_converged = all_converged && s.converged;
    solo_seconds += s.seconds;
    std::printf(" %c %d%s (%.2fs, %.3f ns/block/sweep)", s.axis, s.sweeps,
                s.converged ? "" : " (limit)", s.seconds,
                per_block_sweep_ns(s.seconds, blocks, s.sweeps));
  }
  std::printf("\n  the three in-process: %.2fs, %.3f ns/block/sweep\n", solo_seconds,
              per_block_sweep_ns(solo_seconds, blocks, total_sweeps));
  std::fflush(stdout);

  struct Variant {
    const char* label;
    bench::DataLayout layout;
  };
  const Variant variants[] = {
      {"plain", {}},
      {"comma", {1, 1, true}},
      {"wide (8 values, 4th)", {8, 4, false}},
  };
  const std::string data = opt.work + "/" + m.name + ".dat";
  const std::string par = opt.work + "/" + m.name + ".par";
  const std::string console = opt.work + "/console.txt";
  const std::string image = opt.work + "/" + m.name + "_ti.out";
  const std::string first_image = opt.work + "/" + m.name + "_ti.plain";
  const std::vector<std::string> env = {"VAREK_THREADS=" + std::to_string(threads)};

  std::printf("  %-22s %10s %8s %10s %8s %8s %8s %8s %8s %9s %8s %9s\n", "data file", "size",
              "time", "peak", "B/block", "read", "MB/s", "solve", "write", "ns/b/sw", "status",
              "same");
  bool ok = true, all_same = true;
  std::string first_console;
  for (const Variant& v : variants) {
    const bool first = &v == &variants[0];
    bench::write_model(m, opt.work, v.layout);
    const long long bytes = bench::file_size(data);
    const bench::RunResult r =
        bench::run_program(opt.program, opt.work, m.name + ".par", env, console, image);
    std::remove(data.c_str());
    const std::string text = varek::testing::read_file(console);
    std::string same = "-";
    if (first) {
      first_console = text;
      std::rename(image.c_str(), first_image.c_str());
      summary.plain = r;
      const bool message = text.find("CONVERGENCE(LSOR) WAS NOT REACHED") != std::string::npos;
      if (message == all_converged) {
        std::printf("  the console's non-convergence messages do not match the sweeps counted\n");
        ok = false;
      }
    } else {
      const bool identical = text == first_console && bench::same_contents(image, first_image);
      same = identical ? "yes" : "NO";
      all_same = all_same && identical;
      std::remove(image.c_str());
    }
    if (first || r.seconds < summary.best_seconds) summary.best_seconds = r.seconds;
    if (first || r.solve_s < summary.best_solve_s) summary.best_solve_s = r.solve_s;
    summary.most_kib = std::max(summary.most_kib, r.peak_kib);
    ok = ok && r.status == 0;
    std::printf("  %-22s %7.1f MB %7.2fs %6.1f MiB %8.1f %7.3fs %8.0f %7.2fs %7.3fs %9.3f %8d %9s\n",
                v.label, bytes / 1.0e6, r.seconds, r.peak_kib / 1024.0,
                r.peak_kib * 1024.0 / static_cast<double>(blocks), r.read_s,
                r.read_s > 0.0 ? bytes / 1.0e6 / r.read_s : 0.0, r.solve_s, r.write_s,
                per_block_sweep_ns(r.solve_s, blocks, total_sweeps), r.status, same.c_str());
    std::fflush(stdout);
  }
  std::remove(first_image.c_str());
  std::remove(par.c_str());
  std::remove(console.c_str());
  std::remove((console + ".err").c_str());
  std::printf("  console output and training image the same from all three data files: %s\n\n",
              all_same ? "yes" : "NO");
  ok = ok && all_same;

  summary.label = std::to_string(m.grid.nx) + "x" + std::to_string(m.grid.ny) + "x" +
                  std::to_string(m.grid.nz);
  summary.blocks = blocks;
  summary.sweeps = total_sweeps;
  return ok;
}

int parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--threads") opt.threads = std::atoi(value("--threads").c_str());
    else if (a == "--work") opt.work = value("--work");
    else if (a == "--program") opt.program = value("--program");
    else if (a == "--reference-sweeps")
      opt.reference_sweeps = std::max(0, std::atoi(value("--reference-sweeps").c_str()));
    else if (a == "--no-huge") opt.huge = false;
    else {
      std::fprintf(stderr,
                   "usage: %s [--threads N] [--work DIR] [--program PATH] "
                   "[--reference-sweeps N] [--no-huge]\n",
                   argv[0]);
      return 2;
    }
  }
  return 0;
}

int run(int argc, char** argv) {
  Options opt;
  if (const int rc = parse(argc, argv, opt); rc != 0) return rc;
  const int threads = opt.threads > 0 ? opt.threads : varek::run::read_run_config().flow.threads;
  ::mkdir(opt.work.c_str(), 0755);
  std::printf("hardware threads %u, solver threads %d, AVX2 %s, AVX-512 %s, work folder %s\n\n",
              std::thread::hardware_concurrency(), threads,
              flow::lsor_avx2_available() ? "yes" : "no",
              flow::lsor_avx512_available() ? "yes" : "no", opt.work.c_str());
  const auto started = bench::Clock::now();
  bool ok = true;
  std::vector<Summary> summaries;
  // One model at a time, so that only one is held here while the program runs.
  const int models = opt.huge ? 3 : 2;
  for (int i = 0; i < models; ++i) {
    const bench::Model m = i == 0   ? bench::standard_lognormal_model()
                           : i == 1 ? bench::big_model()
                                    : bench::huge_model();
    Summary s;
    ok = run_model(opt, m, threads, s) && ok;
    summaries.push_back(s);
    if (i == models - 1 && opt.reference_sweeps > 0) {
      std::printf("Kernels on the %zu-block model, both from the same start, load %s\n",
                  m.permeability.size(), load_average().c_str());
      ok = compare_kernels(m, threads, opt.reference_sweeps) && ok;
      std::printf("\n");
    }
  }

  std::printf("Best of the three runs of each model, %d threads (ratios to the first model)\n",
              threads);
  std::printf("%-12s %9s %6s %8s %10s %8s %9s %7s %10s\n", "model", "blocks", "sweeps", "time",
              "peak", "B/block", "ns/b/sw", "ratio", "read ns/b");
  const Summary& base = summaries.front();
  const double base_ns = per_block_sweep_ns(base.best_solve_s, base.blocks, base.sweeps);
  for (const Summary& s : summaries) {
    const double ns = per_block_sweep_ns(s.best_solve_s, s.blocks, s.sweeps);
    std::printf("%-12s %9zu %6d %7.2fs %6.1f MiB %8.1f %9.3f %6.2fx %10.1f\n", s.label.c_str(),
                s.blocks, s.sweeps, s.best_seconds, s.most_kib / 1024.0,
                s.most_kib * 1024.0 / static_cast<double>(s.blocks), ns, ns / base_ns,
                s.plain.read_s * 1.0e9 / static_cast<double>(s.blocks));
  }
  std::printf("(read ns/b: the plain data file's reading per block)\n");
  std::printf("\nall checks: %s, %.0fs in all, load %s\n", ok ? "yes" : "NO",
              bench::seconds_since(started), load_average().c_str());
  ::rmdir(opt.work.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return ::run(argc, argv);  // not the namespace varek::run
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varek-scale-bench: %s\n", e.what());
    return 1;
  }
}
