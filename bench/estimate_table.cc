// The table behind the program's convergence warning: for each of a set of
// models, the estimate the program makes after its run (how uncertain its
// flows are, how many indicators are at risk at the threshold, whether it
// warned) beside what varek-check measures against the converged solve
// (indicators that differ, the error of the effective permeability along x).
//
//   varek-estimate-table [--work DIR] [--readme FILE] [--only NAME]
//
// Each model is written into the work folder (default estimate-work/), run
// with the program as a user runs it (its warning read from its standard
// error, its estimate from the file beside the training image), then with
// `varek-check PARAMETER_FILE --write-ti FILE` for the converged image and
// the effective permeability of both solutions (the image is the one
// --converged-only writes, bit for bit). The table goes to standard
// output and, with --readme, between the two marker lines of that file
// (bench/README.md), so that one command refreshes it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "convergence_estimate.h"
#include "convergence_file.h"
#include "data_file.h"
#include "files.h"
#include "model_generator.h"
#include "program_run.h"
#include "rethreshold.h"
#include "run_driver.h"
#include "text_unit.h"
#include "training_image_reader.h"
#include "worker_pool.h"

namespace {

using namespace varek;

constexpr const char* begin_marker = "<!-- estimate table: begin (varek-estimate-table) -->";
constexpr const char* end_marker = "<!-- estimate table: end -->";

struct TableModel {
  std::string what;                 // the table's description
  std::function<bench::Model()> make;
  double vein_percent = 15.0;       // threshold for this vein share; 0: the model's own
};

// Log-normal models of the generator with other block sizes.
bench::Model sized(bench::Model m, int xsize, int ysize, int zsize) {
  m.grid.xsize = xsize;
  m.grid.ysize = ysize;
  m.grid.zsize = zsize;
  return m;
}

// Three columns of the channels across the flow at a low permeability.
bench::Model with_barrier(bench::Model m, float k) {
  const int nx = m.grid.nx, ny = m.grid.ny, nz = m.grid.nz;
  for (int iz = 0; iz < nz; ++iz) {
    for (int iy = 0; iy < ny; ++iy) {
      for (int ix = nx / 2 - 1; ix <= nx / 2 + 1; ++ix) {
        m.permeability[(static_cast<std::size_t>(iz) * ny + iy) * nx + ix] = k;
      }
    }
  }
  return m;
}

// Layers of alternating permeability: along the flow (layers in z, each
// running from inlet to outlet) or across it (bands of columns in x).
bench::Model layered(const std::string& name, bool along, int nx, int ny, int nz, int thickness,
                     float low, float high) {
  bench::Model m = bench::lognormal_model(name, nx, ny, nz, 5, 0.0, 0.0, 1.0);
  for (int iz = 0; iz < nz; ++iz) {
    for (int iy = 0; iy < ny; ++iy) {
      for (int ix = 0; ix < nx; ++ix) {
        const int layer = (along ? iz : ix) / thickness;
        m.permeability[(static_cast<std::size_t>(iz) * ny + iy) * nx + ix] =
            layer % 2 == 0 ? high : low;
      }
    }
  }
  m.title = std::string("layers ") + (along ? "along" : "across") + " the flow";
  return m;
}

// A log-normal field of layers of their own mean (a field of several
// facies stacked), each layer smooth in x and y.
bench::Model stacked(const std::string& name, int nx, int ny, int nz, std::uint64_t seed) {
  bench::Model m = bench::lognormal_model(name, nx, ny, nz, seed, 10.0, 1.2, 50.0);
  const float factors[] = {1.0f, 0.02f, 3.0f, 0.1f, 10.0f};
  for (int iz = 0; iz < nz; ++iz) {
    const std::size_t layer = static_cast<std::size_t>(iz) * nx * ny;
    for (std::size_t i = 0; i < static_cast<std::size_t>(nx) * ny; ++i) {
      m.permeability[layer + i] *= factors[iz % 5];
    }
  }
  return m;
}

// Channels of the channel model in every layer of a log-normal field,
// shifted from layer to layer: a fluvial-looking field.
bench::Model fluvial(const std::string& name, int nx, int ny, int nz) {
  bench::Model m = bench::lognormal_model(name, nx, ny, nz, 77, 6.0, 1.0, 5.0);
  for (int iz = 0; iz < nz; ++iz) {
    const bench::Model layer = bench::channel_model("layer", nx, ny, 1000 + iz);
    for (std::size_t i = 0; i < static_cast<std::size_t>(nx) * ny; ++i) {
      if (layer.permeability[i] > 50.0f) {
        m.permeability[static_cast<std::size_t>(iz) * nx * ny + i] = layer.permeability[i];
      }
    }
  }
  return m;
}

// A shipped example (examples/NAME/NAME.dat, its permeability column 2 for
// channels, 1 for block3d) at its own grid and threshold.
bench::Model example(const std::string& name, const std::string& as, int nx, int ny, int nz,
                     int column) {
  bench::Model m;
  m.name = as;
  m.title = "the shipped example " + name;
  m.grid = core::Grid{};
  m.grid.nx = nx;
  m.grid.ny = ny;
  m.grid.nz = nz;
  m.grid.xsize = m.grid.ysize = m.grid.zsize = 1;
  core::Field k = core::make_field(m.grid);
  core::WorkerPool pool(1);
  model::read_data_file(std::string(VAREK_SOURCE_DIR) + "/examples/" + name + "/" + name + ".dat",
                      column, k, pool);
  m.permeability.assign(k.values.begin(), k.values.end());
  return m;
}

std::vector<TableModel> table_models() {
  using bench::lognormal_model;
  std::vector<TableModel> s;
  for (double sigma : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5}) {
    char name[32];
    std::snprintf(name, sizeof name, "ln100_s%.1f", sigma);
    s.push_back({"log-normal 100 x 100 x 10, sigma " + std::to_string(sigma).substr(0, 3) +
                     ", correlation 8",
                 [=] { return lognormal_model(name, 100, 100, 10, 11, 8.0, sigma, 100.0); }});
  }
  for (double c : {2.0, 4.0, 16.0, 32.0}) {
    char name[32];
    std::snprintf(name, sizeof name, "ln100_s2_c%.0f", c);
    s.push_back({"log-normal 100 x 100 x 10, sigma 2, correlation " + std::to_string(int(c)),
                 [=] { return lognormal_model(name, 100, 100, 10, 12, c, 2.0, 100.0); }});
  }
  s.push_back({"log-normal 100 x 100 x 10, sigma 1, 30 % vein",
               [] { return lognormal_model("ln100_s1_v30", 100, 100, 10, 13, 8.0, 1.0, 100.0); },
               30.0});
  s.push_back({"log-normal 100 x 100 x 10, sigma 3, 5 % vein",
               [] { return lognormal_model("ln100_s3_v5", 100, 100, 10, 14, 8.0, 3.0, 100.0); },
               5.0});
  s.push_back({"log-normal 200 x 200 x 12, sigma 1.5 (the benchmarks')",
               [] { return bench::standard_lognormal_model(); }});
  s.push_back({"log-normal 200 x 200 x 12, sigma 2",
               [] { return lognormal_model("ln200_s2", 200, 200, 12, 21, 8.0, 2.0, 100.0); }});
  s.push_back({"log-normal 200 x 200 x 12, sigma 2.5 (contrast)",
               [] { return lognormal_model("contrast", 200, 200, 12, 42, 12.0, 2.5, 100.0); }});
  for (double sigma : {1.0, 2.0, 3.0}) {
    char name[32];
    std::snprintf(name, sizeof name, "ln60x1x60_s%.0f", sigma);
    s.push_back({"log-normal 60 x 1 x 60, sigma " + std::to_string(int(sigma)),
                 [=] { return lognormal_model(name, 60, 1, 60, 31, 8.0, sigma, 100.0); }});
  }
  s.push_back({"uncorrelated log-normal 100 x 100 x 10, sigma 2",
               [] { return lognormal_model("unc100_s2", 100, 100, 10, 41, 0.0, 2.0, 100.0); }});
  s.push_back({"uncorrelated log-normal 200 x 200 x 12, sigma 3, blocks 60 1 60",
               [] { return bench::uncorrelated_model(); }});
  s.push_back({"log-normal 40 x 30 x 6, sigma 1, correlation 6",
               [] { return lognormal_model("ln40", 40, 30, 6, 15, 6.0, 1.0, 100.0); }});
  s.push_back({"log-normal 50 x 50 x 1, sigma 0.5, correlation 4, 25 % vein",
               [] { return lognormal_model("ln50_s0.5", 50, 50, 1, 16, 4.0, 0.5, 100.0); }, 25.0});
  s.push_back({"channels 100 x 100 x 1, 10 % vein",
               [] { return bench::channel_model("channels_v10", 100, 100, 20261222); }, 10.0});
  s.push_back({"channels 60 x 60 x 1, 12 % vein",
               [] { return bench::channel_model("channels60", 60, 60, 9); }, 12.0});
  s.push_back({"the shipped example channels (100 x 100 x 1), its threshold",
               [] { return example("channels", "ex_channels", 100, 100, 1, 2); }, 0.0});
  s.push_back({"the shipped example block3d (40 x 30 x 6), its threshold",
               [] { return example("block3d", "ex_block3d", 40, 30, 6, 1); }, 0.0});
  s.push_back({"the shipped channels, barrier 0.05 in three columns, its threshold",
               [] { return with_barrier(example("channels", "ex_barrier", 100, 100, 1, 2), 0.05f); },
               0.0});
  s.push_back({"generated channels 100 x 100 x 1, its threshold",
               [] { return bench::channel_model("channels", 100, 100, 20261222); }, 0.0});
  s.push_back({"channels 100 x 100 x 1, 15 % vein",
               [] { return bench::channel_model("channels_v15", 100, 100, 20261222); }});
  s.push_back({"channels 200 x 200 x 1, 15 % vein",
               [] { return bench::channel_model("channels200", 200, 200, 5); }});
  s.push_back({"generated channels 100 x 100 x 1, barrier 0.05 in three columns, its threshold",
               [] { return with_barrier(bench::channel_model("barrier", 100, 100, 20261222), 0.05f); },
               0.0});
  s.push_back({"channels 100 x 100 x 1, barrier 0.05, 10 % vein",
               [] { return with_barrier(bench::channel_model("barrier_v10", 100, 100, 20261222), 0.05f); },
               10.0});
  s.push_back({"channels 100 x 100 x 1, barrier 1 in three columns, 10 % vein",
               [] { return with_barrier(bench::channel_model("barrier1", 100, 100, 20261222), 1.0f); },
               10.0});
  s.push_back({"channels 200 x 200 x 1, barrier 0.05, 10 % vein",
               [] { return with_barrier(bench::channel_model("barrier200", 200, 200, 5), 0.05f); },
               10.0});
  s.push_back({"log-normal with channels 200 x 200 x 12",
               [] { return bench::lognormal_channels_model(); }});
  s.push_back({"fluvial: channels in every layer of a log-normal 100 x 100 x 10",
               [] { return fluvial("fluvial", 100, 100, 10); }});
  s.push_back({"stacked facies 120 x 80 x 10 (layer means 0.02x to 10x)",
               [] { return stacked("stacked", 120, 80, 10, 51); }});
  s.push_back({"layers along the flow 100 x 50 x 10 (1 and 1000, 2 thick)",
               [] { return layered("layers_along", true, 100, 50, 10, 2, 1.0f, 1000.0f); }});
  s.push_back({"layers along the flow 100 x 50 x 10 (1 and 1000, 2 thick), 50 % vein",
               [] { return layered("layers_along_v50", true, 100, 50, 10, 2, 1.0f, 1000.0f); }, 50.0});
  s.push_back({"layers across the flow 100 x 50 x 5 (1 and 1000, 10 thick)",
               [] { return layered("layers_across", false, 100, 50, 5, 10, 1.0f, 1000.0f); }});
  s.push_back({"log-normal 100 x 100 x 10, sigma 1.5, blocks 5 5 1",
               [] { return sized(lognormal_model("blocks551", 100, 100, 10, 61, 8.0, 1.5, 100.0), 5, 5, 1); }});
  s.push_back({"log-normal 100 x 100 x 10, sigma 1.5, blocks 1 1 10",
               [] { return sized(lognormal_model("blocks1110", 100, 100, 10, 62, 8.0, 1.5, 100.0), 1, 1, 10); }});
  s.push_back({"log-normal 100 x 100 x 10, sigma 1.5, blocks 1000 1 1",
               [] { return sized(lognormal_model("blocks100011", 100, 100, 10, 63, 8.0, 1.5, 100.0), 1000, 1, 1); }});
  s.push_back({"log-normal 3 x 300 x 1, sigma 1, blocks 1000 1 1",
               [] { return sized(lognormal_model("thin1000", 3, 300, 1, 64, 8.0, 1.0, 100.0), 1000, 1, 1); }});
  s.push_back({"log-normal 100 x 100 x 10, sigma 1.5, blocks 1 5 5",
               [] { return sized(lognormal_model("blocks155", 100, 100, 10, 65, 8.0, 1.5, 100.0), 1, 5, 5); }});
  return s;
}

// The first figure after `key` on the first line that holds it, and the one
// after " against " on that line when there is one.
struct Pair {
  std::optional<double> first, against;
};
Pair figures_after(const std::string& text, const std::string& key) {
  Pair p;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    p.first = std::strtod(line.c_str() + at + key.size(), nullptr);
    const std::size_t a = line.find(" against ", at);
    if (a != std::string::npos) p.against = std::strtod(line.c_str() + a + 9, nullptr);
    break;
  }
  return p;
}

bool read_image(const std::string& path, ti::TrainingImage& image) {
  return ti::read_training_image(path, image).ok;
}

std::string pct(double fraction) {
  char text[32];
  if (fraction == 0.0) return "0";
  std::snprintf(text, sizeof text, "%.3g", fraction * 100.0);
  return text;
}

struct Row {
  std::string what;
  std::size_t blocks = 0;
  int sweeps = 0;
  bool at_limit = false;
  double uncertainty = 0.0;
  std::size_t at_risk = 0;
  bool warned = false;
  std::size_t differ = 0;
  std::optional<double> keff_error;
};

}  // namespace

int main(int argc, char** argv) {
  std::string work = "estimate-work", readme, only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--readme" && i + 1 < argc) readme = argv[++i];
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--work DIR] [--readme FILE] [--only NAME]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(work);
  const std::string program = VAREK_PROGRAM_PATH, check = VAREK_CHECK_PATH;
  std::vector<Row> rows;
  for (const TableModel& entry : table_models()) {
    bench::Model m = entry.make();
    if (!only.empty() && m.name != only) continue;
    const std::string ti = m.name + "_ti.out", conv = m.name + "_converged_ti.out";
    const std::string console = work + "/" + m.name + ".console";
    bench::write_model(m, work);
    bench::RunResult r =
        bench::run_program(program, work, m.name + ".par", {}, console, work + "/" + ti);
    ti::TrainingImage image;
    if (r.status != 0 || !read_image(work + "/" + ti, image)) {
      std::fprintf(stderr, "%s: the run failed\n", m.name.c_str());
      return 1;
    }
    if (entry.vein_percent > 0.0) {
      const ti::Share share{static_cast<std::int64_t>(std::llround(entry.vein_percent * 1e6))};
      m.threshold = ti::threshold_for_share(image, share)->threshold;
      bench::write_model(m, work);
      r = bench::run_program(program, work, m.name + ".par", {}, console, work + "/" + ti);
      if (r.status != 0 || !read_image(work + "/" + ti, image)) return 1;
    }
    const std::string warnings = varek::testing::read_file(console + ".err");
    // The estimate itself, which the program leaves beside the training
    // image only when it warns: the same run once more in this process (its
    // warning, if any, goes to this program's standard error).
    std::optional<run::RunConvergence> estimate;
    {
      const std::filesystem::path here = std::filesystem::current_path();
      std::filesystem::current_path(work);
      textio::TextUnit memory = textio::TextUnit::memory_output(6, false);
      run::FinishedRun finished;
      run::run_named(m.name + ".par", run::read_run_config(), memory, &finished);
      std::filesystem::current_path(here);
      estimate = finished.convergence;
    }

    std::vector<std::string> options;
    options.push_back("--write-ti");
    options.push_back(conv);
    const std::string report_file = work + "/" + m.name + ".check";
    // The parameter file comes first on the check's command line.
    const bench::RunResult c = bench::run_program(check, work, m.name + ".par", {}, report_file,
                                                  work + "/" + conv, options);
    ti::TrainingImage converged;
    if (!read_image(work + "/" + conv, converged)) {
      std::fprintf(stderr, "%s: the check (status %d) wrote no converged image\n",
                   m.name.c_str(), c.status);
      return 1;
    }
    Row row;
    row.what = entry.what;
    row.blocks = image.blocks();
    for (std::size_t i = 0; i < image.blocks(); ++i) {
      row.differ += image.indicator[i] != converged.indicator[i] ? 1 : 0;
    }
    if (estimate) {
      row.sweeps = estimate->estimate.sweeps;
      row.at_limit = estimate->estimate.stopped_at_limit;
      row.uncertainty = estimate->estimate.flow_uncertainty;
      row.at_risk = estimate->at_risk;
    }
    row.warned = warnings.find("line solver stopped before") != std::string::npos;
    const Pair keff = figures_after(varek::testing::read_file(report_file), "effective permeability ");
    if (keff.first && keff.against && *keff.against != 0.0) {
      row.keff_error = std::fabs(*keff.first - *keff.against) / std::fabs(*keff.against);
    }
    std::fprintf(stderr, "%-16s thr %.9g rate %.6g perr %.6g imb %.6g sweeps %4d%s u %.4g at risk %zu warned %d differ %zu (%.3g %%)\n",
                 m.name.c_str(), m.threshold, estimate ? estimate->estimate.rate : -1.0,
                 estimate ? estimate->estimate.pressure_error : -1.0,
                 estimate ? estimate->estimate.imbalance : -1.0, row.sweeps, row.at_limit ? "*" : " ", row.uncertainty,
                 row.at_risk, row.warned ? 1 : 0, row.differ,
                 100.0 * static_cast<double>(row.differ) / static_cast<double>(row.blocks));
    rows.push_back(row);
  }

  std::ostringstream t;
  t << "| model | blocks | sweeps x | flows uncertain by (estimate) | indicators at risk "
       "(estimate) | warned | indicators that differ (measured) | k_eff x error | rule |\n"
       "|---|---|---|---|---|---|---|---|---|\n";
  int broken = 0;
  for (const Row& r : rows) {
    const double share_differ = static_cast<double>(r.differ) / static_cast<double>(r.blocks);
    const double share_risk = static_cast<double>(r.at_risk) / static_cast<double>(r.blocks);
    // Must warn above 1 %, must not below 0.1 %; between, either is right.
    const bool must = share_differ > 0.01, must_not = share_differ < 0.001;
    const bool ok = (!must || r.warned) && (!must_not || !r.warned);
    broken += ok ? 0 : 1;
    t << "| " << r.what << " | " << r.blocks << " | " << r.sweeps << (r.at_limit ? " (limit)" : "")
      << " | " << pct(r.uncertainty) << " % | " << pct(share_risk) << " % (" << r.at_risk
      << ") | " << (r.warned ? "yes" : "no") << " | " << pct(share_differ) << " % (" << r.differ
      << ") | " << (r.keff_error ? pct(*r.keff_error) + " %" : std::string("-")) << " | "
      << (ok ? (must || must_not ? "holds" : "either") : "BROKEN") << " |\n";
  }
  t << "\n" << rows.size() << " models; the rule (warn above 1 % differing, never below 0.1 %) "
    << (broken == 0 ? "holds on every one" : "fails on " + std::to_string(broken)) << ".\n";
  std::fputs(t.str().c_str(), stdout);

  if (!readme.empty()) {
    std::string text = varek::testing::read_file(readme);
    const std::size_t b = text.find(begin_marker), e = text.find(end_marker);
    if (b == std::string::npos || e == std::string::npos || e < b) {
      std::fprintf(stderr, "%s: no marker lines for the table\n", readme.c_str());
      return 1;
    }
    const std::size_t from = b + std::string(begin_marker).size();
    text = text.substr(0, from) + "\n" + t.str() + text.substr(e);
    std::ofstream(readme, std::ios::binary) << text;
  }
  return broken == 0 ? 0 : 3;
}
