// The fast line solver against the straightforward one, and the program with
// the one against the program with the other.
//
//   varek-lsor-bench [--threads N] [--repeat N] [--big-limit N] [--work DIR]
//                    [--program PATH] [--no-kernels] [--no-run] [--limit-run] [--plain]
//                    [--scaling [--counts N,N,..] [--only TEXT]]
//                    [--isa automatic|portable|avx2|avx512]
//
// Kernels: in one process, each case's system is assembled as the program
// assembles it, solved by both kernels from the same start, and compared bit
// for bit (pressures, sweeps, dmax and every sweep's dmax). Times are wall
// clock; the fast kernel's is the best of --repeat runs, on the machine's
// threads (or --threads / VAREK_THREADS) and on one thread.
//
// Scaling (--scaling): one solve of the fast kernel on 1, 2, 4, 8 and all
// the threads (or the --counts given), in turn, medians (run_scaling).
//
// The kernels and the scaling use the rows the program would (automatic),
// or those of --isa (one the processor lacks: the next it has, as the
// solver takes them).
//
// Plain (--plain): the whole program against the plain computation of
// bench/plain_run.cc on the two 200 x 200 x 12 models of the side-by-side
// ratios, the training images compared byte for byte (run_plain).
//
// Whole run: the program is run on a generated 200 x 200 x 12 model with
// VAREK_KERNEL=reference, with the fast kernel, with the fast kernel and its
// solves one after another on all the threads instead of the first two side
// by side (varek-config-run --one-after-another), and with the fast kernel
// on one thread (VAREK_THREADS=1); the console output and the training image
// of all four must be byte for byte the same. The fast runs take turns. Peak memory is the child's
// maximum resident set. The times spent reading the data file and writing
// the training image are the program's own (VAREK_TIMES=1 makes it report
// them on standard error).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

namespace {

using namespace varek;
using bench::RunResult;
using bench::Solved;

struct Options {
  int threads = 0;  // 0: VAREK_THREADS or the machine's
  int repeat = 3;
  int big_limit = 300;
  std::string work = "/tmp/varek-lsor-bench";
  std::string program = VAREK_PROGRAM_PATH;
  std::string plain = VAREK_PLAIN_PATH;  // bench/plain_run.cc
  bool plain_runs = false;
  bool scaling = false;
  std::vector<int> counts;  // --counts 1,2,4: the scaling's thread counts
  std::string only;         // --only TEXT: the scaling's cases whose label holds it
  // The program with its solves one after another (bench/config_run.cc).
  std::string config_run = VAREK_CONFIG_RUN_PATH;
  bool kernels = true;
  bool run = true;
  bool limit_run = false;
  flow::LsorIsa isa = flow::LsorIsa::automatic;
};

const char* isa_name(flow::LsorIsa isa) {
  switch (isa) {
    case flow::LsorIsa::portable: return "portable";
    case flow::LsorIsa::avx2: return "avx2";
    case flow::LsorIsa::avx512: return "avx512";
    case flow::LsorIsa::automatic: break;
  }
  return "automatic";
}

// ---------------------------------------------------------------- kernels

// Bytes a sweep moves between memory and the processor per block, estimated
// from the layout: each block's pressure read and written once and every
// coefficient it reads streamed once; the neighbour rows' pressures were
// touched a row or a step earlier and come from the cache. The reference
// kernel reads p, xminus, diag, xplus and rhs, and yminus, yplus (zminus,
// zplus) where the rows have y (z) neighbours; the fast kernel reads its
// compact records (pivot, xminus, ratio, yplus, zplus: five floats, the
// minus-side coefficients being the neighbours' plus-side ones).
struct Traffic {
  double reference = 0.0, fast = 0.0;
};
Traffic traffic(const flow::OrientedGrid& g) {
  const int neighbours = (g.ny != 1 ? 2 : 0) + (g.nz != 1 ? 2 : 0);
  Traffic t;
  t.reference = 4.0 * (2 + 4 + neighbours);
  t.fast = 4.0 * (2 + 5);
  return t;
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
  const bench::Model lognormal = bench::standard_lognormal_model();
  const bench::Model channels = bench::channel_model("channels", 100, 100, 20261222);
  const bench::Model contrast =
      bench::lognormal_model("contrast", 200, 200, 12, 42, 12.0, 2.5, 100.0);
  const bench::Model big = bench::big_model();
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
  core::WorkerPool pool(threads);
  flow::LsorFastWorkspace ws;
  ws.reserve(cells_max, side_max, pool.team());

  std::printf("%-32s %9s %6s %10s %10s %8s %10s %8s %10s\n", "case", "blocks", "sweeps",
              "reference", "fast", "ratio", "fast 1 thr", "ratio", "identical");
  std::vector<std::string> per_sweep;
  double ref_total = 0.0, fast_total = 0.0;
  for (const auto& c : cases) {
    const bench::System s = bench::oriented_system(*c.model, c.axis);
    const Solved ref = bench::solve_reference(s, c.limit);
    const Solved fast = bench::solve_fast(s, c.limit, ws, threads, opt.repeat, opt.isa);
    const Solved one = bench::solve_fast(s, c.limit, ws, 1, 1, opt.isa);
    const bool same = bench::identical(ref, fast) && bench::identical(ref, one);
    std::string label = c.label;
    if (c.limit != 2500) label += " (limit " + std::to_string(c.limit) + ")";
    std::printf("%-32s %9zu %6d %9.3fs %9.4fs %7.1fx %9.3fs %7.1fx %10s\n", label.c_str(),
                c.model->permeability.size(), ref.outcome.sweeps, ref.seconds, fast.seconds,
                ref.seconds / fast.seconds, one.seconds, ref.seconds / one.seconds,
                same ? "yes" : "NO");
    std::fflush(stdout);
    const double block_sweeps =
        static_cast<double>(c.model->permeability.size()) * std::max(1, ref.outcome.sweeps);
    const Traffic t = traffic(s.grid);
    char line[256];
    std::snprintf(line, sizeof line, "%-32s %9zu %6d %8.3f %8.3f %8.3f %5.0f %5.0f %6.1fx %5.1fx",
                  label.c_str(), c.model->permeability.size(), ref.outcome.sweeps,
                  1e9 * ref.seconds / block_sweeps, 1e9 * fast.seconds / block_sweeps,
                  1e9 * one.seconds / block_sweeps, t.reference, t.fast,
                  ref.seconds / fast.seconds, one.seconds / fast.seconds);
    per_sweep.emplace_back(line);
    if (c.model == &lognormal) {
      ref_total += ref.seconds;
      fast_total += fast.seconds;
    }
  }
  std::printf("\n200x200x12 log-normal, x + y + z: reference %.2fs, fast %.3fs, ratio %.1fx\n\n",
              ref_total, fast_total, ref_total / fast_total);
  std::printf("Per solve: nanoseconds per block and sweep (reference; fast, %d threads; fast, one\n"
              "thread), bytes moved per block and sweep (estimated from the layout), and the\n"
              "ratios reference / fast and one thread / %d threads\n\n",
              threads, threads);
  std::printf("%-32s %9s %6s %8s %8s %8s %5s %5s %7s %6s\n", "case", "blocks", "sweeps",
              "ref ns", "fast ns", "1 thr ns", "ref B", "fst B", "ref/f", "1/N");
  for (const auto& line : per_sweep) std::printf("%s\n", line.c_str());
  std::printf("\n");
}

// ---------------------------------------------------------------- whole run

void run_whole(const Options& opt, const bench::Model& model, int threads) {
  ::mkdir(opt.work.c_str(), 0755);
  bench::write_model(model, opt.work);
  const std::string par = model.name + ".par";
  const long long data_bytes = bench::file_size(opt.work + "/" + model.name + ".dat");
  std::printf("Whole run: %s on %s (%zu blocks, data file %.1f MB), %d threads\n\n",
              opt.program.c_str(), par.c_str(), model.permeability.size(), data_bytes / 1.0e6,
              threads);
  struct Variant {
    std::string label;
    std::vector<std::string> env;
    std::string program;
    std::vector<std::string> options;
  };
  const std::string all_threads = "VAREK_THREADS=" + std::to_string(threads);
  const std::vector<Variant> variants = {
      {"reference kernel", {"VAREK_KERNEL=reference"}, opt.program, {}},
      {"fast kernel", {all_threads}, opt.program, {}},
      // The same fast run, its solves one after another on all the threads:
      // what the side-by-side solves' second workspace buys.
      {"fast, one after another", {all_threads}, opt.config_run, {"--one-after-another"}},
      {"fast kernel, 1 thread", {"VAREK_THREADS=1"}, opt.program, {}},
  };
  struct Best {
    RunResult r;
    bool any = false;
  };
  std::vector<Best> best(variants.size());
  std::string ref_console, ref_ti;
  bool all_same = true;
  const std::string console = opt.work + "/console.txt";
  const std::string image = opt.work + "/" + model.name + "_ti.out";
  auto run = [&](std::size_t v) {
    RunResult one = bench::run_program(variants[v].program, opt.work, par, variants[v].env,
                                       console, image, variants[v].options);
    const std::string text = varek::testing::read_file(console);
    const std::string ti = varek::testing::read_file(image);
    if (one.status != 0) std::printf("  (%s: exit status %d)\n", variants[v].label.c_str(),
                                     one.status);
    if (v == 0) {
      ref_console = text;
      ref_ti = ti;
    } else if (text != ref_console || ti != ref_ti) {
      all_same = false;
    }
    if (!best[v].any || one.seconds < best[v].r.seconds) best[v] = {std::move(one), true};
  };
  // The reference once; the fast runs the best of --repeat each (the machine
  // is shared, and a run's threads wait on one another), taken in turn so
  // that a change of the machine's load falls on all of them alike.
  run(0);
  for (int k = 0; k < opt.repeat; ++k) {
    for (std::size_t v = 1; v < variants.size(); ++v) run(v);
  }
  std::printf("%-24s %9s %8s %12s %10s %10s %9s\n", "run", "time", "ratio", "peak memory",
              "read data", "write TI", "I/O share");
  const RunResult& ref = best[0].r;
  for (std::size_t v = 0; v < variants.size(); ++v) {
    const RunResult& r = best[v].r;
    std::printf("%-24s %8.2fs %7.1fx %9.1f MB %9.3fs %9.3fs %8.1f%%   (memory %.2fx)\n",
                variants[v].label.c_str(), r.seconds, ref.seconds / r.seconds,
                r.peak_kib / 1024.0, r.read_s, r.write_s,
                100.0 * (r.read_s + r.write_s) / r.seconds,
                static_cast<double>(r.peak_kib) / static_cast<double>(ref.peak_kib));
  }
  std::printf("\nconsole output and training image identical in all runs: %s\n\n",
              all_same ? "yes" : "NO");
  std::fflush(stdout);
}

// ---------------------------------------------------------------- scaling

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// One solve of the fast kernel on 1, 2, 4, 8 and `threads` threads, taken in
// turn --repeat times; medians, and every result compared bit for bit with
// the one-thread one (itself the reference kernel's, as the tests check).
void run_scaling(const Options& opt, int threads) {
  const bench::Model lognormal = bench::standard_lognormal_model();
  const bench::Model uncorrelated = bench::uncorrelated_model();
  struct Case {
    std::string label;
    const bench::Model* model;
    flow::Axis axis;
  };
  const std::vector<Case> cases = {{"200x200x12 log-normal, x", &lognormal, flow::Axis::x},
                                   {"200x200x12 log-normal, z", &lognormal, flow::Axis::z},
                                   {"200x200x12 uncorrelated, x", &uncorrelated, flow::Axis::x},
                                   {"200x200x12 uncorrelated, z", &uncorrelated, flow::Axis::z}};
  std::vector<int> counts = opt.counts;
  if (counts.empty()) {
    counts = {1, 2, 4, 8};
    if (threads > 8) counts.push_back(threads);
  }
  core::WorkerPool pool(threads);
  flow::LsorFastWorkspace ws;
  ws.reserve(480000, 200, pool.team());
  std::printf("Fast kernel, one solve on 1 .. %d threads (medians of %d, in turn)\n\n", threads,
              opt.repeat);
  std::printf("%-28s %6s", "case", "sweeps");
  for (int n : counts) std::printf(" %7d thr", n);
  std::printf(" %8s %9s\n", "1/N", "identical");
  for (const Case& c : cases) {
    if (c.label.find(opt.only) == std::string::npos) continue;
    const bench::System s = bench::oriented_system(*c.model, c.axis);
    std::vector<std::vector<double>> t(counts.size());
    Solved first;
    bool same = true;
    for (int k = 0; k < opt.repeat; ++k) {
      for (std::size_t j = 0; j < counts.size(); ++j) {
        Solved out = bench::solve_fast(s, 2500, ws, counts[j], 1, opt.isa);
        t[j].push_back(out.seconds);
        if (k == 0 && j == 0) first = std::move(out);
        else if (!bench::identical(first, out)) same = false;
      }
    }
    const double blocks = static_cast<double>(c.model->permeability.size());
    std::printf("%-28s %6d", c.label.c_str(), first.outcome.sweeps);
    for (std::size_t j = 0; j < counts.size(); ++j) {
      std::printf(" %7.3f ns", 1e9 * median(t[j]) / (blocks * first.outcome.sweeps));
    }
    std::printf(" %7.2fx %9s\n", median(t[0]) / median(t.back()), same ? "yes" : "NO");
    std::fflush(stdout);
  }
  std::printf("\n(ns: per block and sweep)\n\n");
}

// ---------------------------------------------------------------- plain

// The whole program against the plain computation (varek-plain), side by
// side: each round runs the plain program, the program on `threads` threads
// and the program on one thread, in turn; the times are the medians of
// --repeat rounds. Every training image must be the plain one, byte for byte,
// and the program's console the same on any thread count.
void run_plain(const Options& opt, const bench::Model& model, int threads) {
  const std::string folder = opt.work + "/" + model.name;
  ::mkdir(opt.work.c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  bench::write_model(model, folder);
  const std::string par = model.name + ".par";
  std::printf("Whole run against the plain computation: %s (%zu blocks), %d rounds\n\n",
              model.name.c_str(), model.permeability.size(), opt.repeat);
  struct Variant {
    std::string label;
    std::string program;
    std::vector<std::string> env;
  };
  const std::vector<Variant> variants = {
      {"plain, one thread, -O2", opt.plain, {}},
      {"varek, " + std::to_string(threads) + " threads", opt.program,
       {"VAREK_THREADS=" + std::to_string(threads)}},
      {"varek, 1 thread", opt.program, {"VAREK_THREADS=1"}},
  };
  std::vector<std::vector<double>> times(variants.size());
  std::vector<long> peak(variants.size(), 0);
  std::string plain_ti, varek_console;
  bool same_image = true, same_console = true;
  const std::string console = folder + "/console.txt";
  const std::string image = folder + "/" + model.name + "_ti.out";
  for (int k = 0; k < opt.repeat; ++k) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const RunResult r = bench::run_program(variants[v].program, folder, par, variants[v].env,
                                             console, image);
      if (r.status != 0) {
        std::printf("  (%s: exit status %d)\n", variants[v].label.c_str(), r.status);
      }
      times[v].push_back(r.seconds);
      peak[v] = std::max(peak[v], r.peak_kib);
      const std::string ti = varek::testing::read_file(image);
      if (v == 0) {
        if (k == 0) {
          plain_ti = ti;
          std::printf("  plain: %s", varek::testing::read_file(console).c_str());
        }
        if (ti != plain_ti) same_image = false;
      } else {
        if (ti != plain_ti) same_image = false;
        const std::string text = varek::testing::read_file(console);
        if (varek_console.empty()) varek_console = text;
        else if (text != varek_console) same_console = false;
      }
      std::fflush(stdout);
    }
  }
  const double plain_s = median(times[0]);
  std::printf("\n%-26s %9s %9s %9s %8s %12s\n", "run", "median", "min", "max", "ratio",
              "peak memory");
  for (std::size_t v = 0; v < variants.size(); ++v) {
    const double m = median(times[v]);
    std::printf("%-26s %8.3fs %8.3fs %8.3fs %7.1fx %9.1f MB\n", variants[v].label.c_str(), m,
                *std::min_element(times[v].begin(), times[v].end()),
                *std::max_element(times[v].begin(), times[v].end()), plain_s / m,
                peak[v] / 1024.0);
  }
  std::printf("\ntraining image the plain one, byte for byte, in every run: %s; console the same "
              "on every thread count: %s\n\n",
              same_image ? "yes" : "NO", same_console ? "yes" : "NO");
  std::fflush(stdout);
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
    else if (a == "--plain") opt.plain_runs = true;
    else if (a == "--scaling") opt.scaling = true;
    else if (a == "--only") opt.only = value("--only");
    else if (a == "--isa") {
      const std::string name = value("--isa");
      bool known = false;
      for (flow::LsorIsa isa : {flow::LsorIsa::automatic, flow::LsorIsa::portable,
                                flow::LsorIsa::avx2, flow::LsorIsa::avx512}) {
        if (name == isa_name(isa)) {
          opt.isa = isa;
          known = true;
        }
      }
      if (!known) {
        std::fprintf(stderr, "--isa: automatic, portable, avx2 or avx512\n");
        return 2;
      }
    }
    else if (a == "--counts") {
      const std::string list = value("--counts");
      for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        opt.counts.push_back(std::max(1, std::atoi(list.substr(at, comma - at).c_str())));
        at = comma + 1;
      }
    }
    else {
      std::fprintf(stderr,
                   "usage: %s [--threads N] [--repeat N] [--big-limit N] [--work DIR] "
                   "[--program PATH] [--no-kernels] [--no-run] [--limit-run] [--plain] [--scaling [--counts N,N,..] [--only TEXT]] "
                   "[--isa automatic|portable|avx2|avx512]\n",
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
  const int threads = opt.threads > 0 ? opt.threads : varek::run::read_run_config().flow.threads;
  std::printf("hardware threads %u, solver threads %d, AVX2 %s, AVX-512 %s, rows %s\n\n",
              std::thread::hardware_concurrency(), threads,
              flow::lsor_avx2_available() ? "yes" : "no",
              flow::lsor_avx512_available() ? "yes" : "no", isa_name(opt.isa));
  if (opt.kernels) run_kernels(opt, threads);
  if (opt.scaling) run_scaling(opt, threads);
  if (opt.plain_runs) {
    run_plain(opt, bench::lognormal_channels_model(), threads);
    run_plain(opt, bench::uncorrelated_model(), threads);
  }
  if (opt.run) {
    run_whole(opt, bench::standard_lognormal_model(), threads);
    if (opt.limit_run) {
      run_whole(opt, bench::lognormal_model("contrast", 200, 200, 12, 42, 12.0, 2.5, 100.0),
                threads);
    }
  }
  return 0;
}
