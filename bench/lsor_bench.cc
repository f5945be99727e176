// The fast line solver against the straightforward one, and the program with
// the one against the program with the other.
//
//   varek-lsor-bench [--threads N] [--repeat N] [--big-limit N] [--work DIR]
//                    [--program PATH] [--no-kernels] [--no-run] [--limit-run]
//
// Kernels: in one process, each case's system is assembled as the program
// assembles it, solved by both kernels from the same start, and compared bit
// for bit (pressures, sweeps, dmax and every sweep's dmax). Times are wall
// clock; the fast kernel's is the best of --repeat runs, on the machine's
// threads (or --threads / VAREK_THREADS) and on one thread.
//
// Whole run: the program is run on a generated 200 x 200 x 12 model with
// VAREK_KERNEL=reference, with the fast kernel, and with the fast kernel on
// one thread (VAREK_THREADS=1); the console output and the training image of
// all three must be byte for byte the same. Peak memory is the child's
// maximum resident set. The times spent reading the data file and writing
// the training image are the program's own (VAREK_TIMES=1 makes it report
// them on standard error).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flow_simulation.h"
#include "lsor.h"
#include "lsor_fast.h"
#include "model_generator.h"
#include "pressure_assembly.h"

namespace {

using namespace varek;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Options {
  int threads = 0;  // 0: VAREK_THREADS or the machine's
  int repeat = 3;
  int big_limit = 300;
  std::string work = "/tmp/varek-lsor-bench";
  std::string program = VAREK_PROGRAM_PATH;
  bool kernels = true;
  bool run = true;
  bool limit_run = false;
};

// ---------------------------------------------------------------- kernels

struct System {
  flow::OrientedGrid grid;
  flow::PressureSystem system;
};

// The system of the solve along `axis`, exactly as the flow simulation builds
// it: solve permeability at least 0.001, the same for the faces along all
// three axes, the axes swapped.
System oriented_system(const bench::Model& m, flow::Axis axis) {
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

struct Solved {
  flow::LsorOutcome outcome;
  std::vector<float> p;
  std::vector<float> dmax_of_sweep;
  double seconds = 0.0;
};

bool identical(const Solved& a, const Solved& b) {
  return a.outcome.sweeps == b.outcome.sweeps && a.outcome.converged == b.outcome.converged &&
         std::memcmp(&a.outcome.dmax, &b.outcome.dmax, sizeof(float)) == 0 &&
         a.p.size() == b.p.size() &&
         std::memcmp(a.p.data(), b.p.data(), a.p.size() * sizeof(float)) == 0 &&
         a.dmax_of_sweep.size() == b.dmax_of_sweep.size() &&
         std::memcmp(a.dmax_of_sweep.data(), b.dmax_of_sweep.data(),
                     a.dmax_of_sweep.size() * sizeof(float)) == 0;
}

flow::LsorControls controls_for(std::int32_t limit, Solved& out) {
  flow::LsorControls c;
  c.max_iterations = limit;
  out.dmax_of_sweep.clear();
  c.on_sweep = [&out](std::int32_t, float dmax) { out.dmax_of_sweep.push_back(dmax); };
  return c;
}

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
                  int repeat) {
  Solved best;
  for (int r = 0; r < repeat; ++r) {
    Solved out;
    flow::PressureSystem copy = s.system;
    const flow::LsorControls c = controls_for(limit, out);
    flow::LsorFastOptions o;
    o.threads = threads;
    const auto t0 = Clock::now();
    out.outcome = flow::lsor_fast(copy, s.grid, c, ws, o);
    out.seconds = seconds_since(t0);
    out.p.assign(copy.p.begin(), copy.p.end());
    if (r == 0 || out.seconds < best.seconds) best = std::move(out);
  }
  return best;
}

struct KernelCase {
  std::string label;
  const bench::Model* model;
  flow::Axis axis;
  std::int32_t limit;
};

void run_kernels(const Options& opt, int threads) {
  std::printf("Line solver, reference kernel against fast kernel (%d threads; one thread)\n\n",
              threads);
  const bench::Model lognormal =
      bench::lognormal_model("lognormal", 200, 200, 12, 42, 8.0, 1.5, 100.0);
  const bench::Model channels = bench::channel_model("channels", 100, 100, 20261222);
  const bench::Model contrast =
      bench::lognormal_model("contrast", 200, 200, 12, 42, 12.0, 2.5, 100.0);
  const bench::Model big = bench::lognormal_model("big", 400, 400, 20, 7, 12.0, 1.5, 100.0);
  const std::vector<KernelCase> cases = {
      {"200x200x12 log-normal, x", &lognormal, flow::Axis::x, 2500},
      {"200x200x12 log-normal, y", &lognormal, flow::Axis::y, 2500},
      {"200x200x12 log-normal, z", &lognormal, flow::Axis::z, 2500},
      {"100x100x1 channels, x", &channels, flow::Axis::x, 2500},
      {"100x100x1 channels, y", &channels, flow::Axis::y, 2500},
      {"200x200x12 contrast, x (limit)", &contrast, flow::Axis::x, 2500},
      {"400x400x20 log-normal, x", &big, flow::Axis::x, opt.big_limit},
  };
  std::size_t cells_max = 0, side_max = 1;
  for (const auto& c : cases) {
    cells_max = std::max(cells_max, c.model->permeability.size());
    side_max = std::max<std::size_t>(
        {side_max, static_cast<std::size_t>(c.model->grid.nx),
         static_cast<std::size_t>(c.model->grid.ny), static_cast<std::size_t>(c.model->grid.nz)});
  }
  flow::LsorFastWorkspace ws;
  ws.reserve(cells_max, side_max, threads);

  std::printf("%-32s %9s %6s %10s %10s %8s %10s %8s %10s\n", "case", "blocks", "sweeps",
              "reference", "fast", "ratio", "fast 1 thr", "ratio", "identical");
  double ref_total = 0.0, fast_total = 0.0;
  for (const auto& c : cases) {
    const System s = oriented_system(*c.model, c.axis);
    const Solved ref = solve_reference(s, c.limit);
    const Solved fast = solve_fast(s, c.limit, ws, threads, opt.repeat);
    const Solved one = solve_fast(s, c.limit, ws, 1, 1);
    const bool same = identical(ref, fast) && identical(ref, one);
    std::string label = c.label;
    if (c.limit != 2500) label += " (limit " + std::to_string(c.limit) + ")";
    std::printf("%-32s %9zu %6d %9.3fs %9.4fs %7.1fx %9.3fs %7.1fx %10s\n", label.c_str(),
                c.model->permeability.size(), ref.outcome.sweeps, ref.seconds, fast.seconds,
                ref.seconds / fast.seconds, one.seconds, ref.seconds / one.seconds,
                same ? "yes" : "NO");
    std::fflush(stdout);
    if (c.model == &lognormal) {
      ref_total += ref.seconds;
      fast_total += fast.seconds;
    }
  }
  std::printf("\n200x200x12 log-normal, x + y + z: reference %.2fs, fast %.3fs, ratio %.1fx\n\n",
              ref_total, fast_total, ref_total / fast_total);
}

// ---------------------------------------------------------------- whole run

struct RunResult {
  double seconds = 0.0;
  long peak_kib = 0;
  int status = -1;
  // The program's own times (VAREK_TIMES) of reading the data file and
  // writing the training image; 0 when it did not say.
  double read_s = 0.0, write_s = 0.0;
};

long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The program's peak resident memory so far (VmHWM). Read while it runs:
// the rusage of a forked child also counts what the parent held before the
// program was started in it.
// -1 until the child runs `program` (its name, as the kernel keeps it:
// at most 15 characters).
long read_peak_kib(pid_t pid, const std::string& program) {
  std::string name = program.substr(program.find_last_of('/') + 1).substr(0, 15);
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool running = false;
  while (std::getline(in, line)) {
    if (line.rfind("Name:", 0) == 0) {
      const std::size_t at = line.find_first_not_of(" \t", 5);
      running = at != std::string::npos && line.substr(at) == name;
    }
    if (running && line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value after `key` in the program's times line, 0 when there is none.
double time_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + key.size());
}

// Runs the program in `folder` on `par` with the given environment additions,
// console output to `console`, standard error (where it reports its times) to
// `console`.err.
RunResult run_program(const Options& opt, const std::string& folder, const std::string& par,
                      const std::vector<std::string>& env, const std::string& console,
                      const std::string& image) {
  RunResult r;
  std::remove(image.c_str());
  const auto t0 = Clock::now();
  long peak_kib = -1;
  // The child's stdout is replaced: what this process has not written out
  // yet would be written by it too.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::unsetenv("VAREK_KERNEL");
    ::unsetenv("VAREK_THREADS");
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::setenv("VAREK_TIMES", "1", 1);
    std::FILE* out = std::freopen(console.c_str(), "w", stdout);
    if (out == nullptr) ::_exit(127);
    if (std::freopen((console + ".err").c_str(), "w", stderr) == nullptr) ::_exit(127);
    ::execl(opt.program.c_str(), opt.program.c_str(), par.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (;;) {
    int status = 0;
    struct rusage ru {};
    const pid_t done = ::wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) {
      r.seconds = seconds_since(t0);
      r.peak_kib = peak_kib >= 0 ? peak_kib : ru.ru_maxrss;
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      const std::string times = slurp(console + ".err");
      r.read_s = time_after(times, "reading data ");
      r.write_s = time_after(times, "writing TI ");
      break;
    }
    const long kib = read_peak_kib(pid, opt.program);
    if (kib > peak_kib) peak_kib = kib;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return r;
}


void run_whole(const Options& opt, const bench::Model& model, int threads) {
  ::mkdir(opt.work.c_str(), 0755);
  bench::write_model(model, opt.work);
  const std::string par = model.name + ".par";
  const long long data_bytes = file_size(opt.work + "/" + model.name + ".dat");
  std::printf("Whole run: %s on %s (%zu blocks, data file %.1f MB), %d threads\n\n",
              opt.program.c_str(), par.c_str(), model.permeability.size(), data_bytes / 1.0e6,
              threads);
  struct Variant {
    std::string label;
    std::vector<std::string> env;
  };
  const std::vector<Variant> variants = {
      {"reference kernel", {"VAREK_KERNEL=reference"}},
      {"fast kernel", {"VAREK_THREADS=" + std::to_string(threads)}},
      {"fast kernel, 1 thread", {"VAREK_THREADS=1"}},
  };
  std::printf("%-24s %9s %8s %12s %10s %10s %9s\n", "run", "time", "ratio", "peak memory",
              "read data", "write TI", "I/O share");
  double ref_seconds = 0.0;
  long ref_kib = 0;
  std::string ref_console, ref_ti;
  bool all_same = true;
  for (const auto& v : variants) {
    const std::string console = opt.work + "/console.txt";
    const std::string image = opt.work + "/" + model.name + "_ti.out";
    // The fast runs are the best of --repeat (the machine is shared, and a
    // run's threads wait on one another), each checked against the reference.
    RunResult r;
    std::string text, ti;
    const int runs = ref_seconds == 0.0 ? 1 : opt.repeat;
    for (int k = 0; k < runs; ++k) {
      RunResult one = run_program(opt, opt.work, par, v.env, console, image);
      std::string one_text = slurp(console);
      std::string one_ti = slurp(image);
      if (ref_seconds != 0.0 && (one_text != ref_console || one_ti != ref_ti)) all_same = false;
      if (k == 0 || one.seconds < r.seconds) {
        r = std::move(one);
        text = std::move(one_text);
        ti = std::move(one_ti);
      }
    }
    if (r.status != 0) std::printf("  (exit status %d)\n", r.status);
    const double read_s = r.read_s, write_s = r.write_s;
    if (ref_seconds == 0.0) {
      ref_seconds = r.seconds;
      ref_kib = r.peak_kib;
      ref_console = text;
      ref_ti = ti;
    }
    std::printf("%-24s %8.2fs %7.1fx %9.1f MB %9.3fs %9.3fs %8.1f%%   (memory %.2fx)\n",
                v.label.c_str(), r.seconds, ref_seconds / r.seconds, r.peak_kib / 1024.0, read_s,
                write_s, 100.0 * (read_s + write_s) / r.seconds,
                static_cast<double>(r.peak_kib) / static_cast<double>(ref_kib));
    std::fflush(stdout);
  }
  std::printf("\nconsole output and training image identical in all runs: %s\n\n",
              all_same ? "yes" : "NO");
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
    else if (a == "--repeat") opt.repeat = std::max(1, std::atoi(value("--repeat").c_str()));
    else if (a == "--big-limit") opt.big_limit = std::max(1, std::atoi(value("--big-limit").c_str()));
    else if (a == "--work") opt.work = value("--work");
    else if (a == "--program") opt.program = value("--program");
    else if (a == "--no-kernels") opt.kernels = false;
    else if (a == "--no-run") opt.run = false;
    else if (a == "--limit-run") opt.limit_run = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--threads N] [--repeat N] [--big-limit N] [--work DIR] "
                   "[--program PATH] [--no-kernels] [--no-run] [--limit-run]\n",
                   argv[0]);
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (const int rc = parse(argc, argv, opt); rc != 0) return rc;
  const int threads = opt.threads > 0 ? opt.threads : flow::lsor_threads_from_environment();
  std::printf("hardware threads %u, solver threads %d, AVX2 %s\n\n",
              std::thread::hardware_concurrency(), threads,
              flow::lsor_avx2_available() ? "yes" : "no");
  if (opt.kernels) run_kernels(opt, threads);
  if (opt.run) {
    run_whole(opt, bench::lognormal_model("lognormal", 200, 200, 12, 42, 8.0, 1.5, 100.0),
              threads);
    if (opt.limit_run) {
      run_whole(opt, bench::lognormal_model("contrast", 200, 200, 12, 42, 12.0, 2.5, 100.0),
                threads);
    }
  }
  return 0;
}
