#include "model_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "models.h"

namespace varek::bench {

namespace {

using testing::gaussian_field;
using testing::Random;

// The benchmarks' grids: blocks of size 1 from 0.5, as the parameter files
// of write_model() say.
core::Grid grid_of(int nx, int ny, int nz) {
  core::Grid grid = testing::grid_of(nx, ny, nz);
  grid.xmin = grid.ymin = grid.zmin = 0.5f;
  return grid;
}

}  // namespace

Model lognormal_model(const std::string& name, int nx, int ny, int nz, std::uint64_t seed,
                      double correlation, double sigma, double median) {
  Model m;
  m.name = name;
  m.title = "log-normal permeability, " + std::to_string(nx) + " x " + std::to_string(ny) +
            " x " + std::to_string(nz);
  m.grid = grid_of(nx, ny, nz);
  const std::vector<double> g = gaussian_field(nx, ny, nz, seed, correlation);
  m.permeability.resize(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) {
    m.permeability[i] = static_cast<float>(median * std::exp(sigma * g[i]));
  }
  return m;
}

Model standard_lognormal_model() {
  return lognormal_model("lognormal", 200, 200, 12, 42, 8.0, 1.5, 100.0);
}

Model big_model() { return lognormal_model("big", 400, 400, 20, 7, 12.0, 1.5, 100.0); }

Model huge_model() { return lognormal_model("huge", 640, 640, 25, 11, 12.0, 1.5, 100.0); }

Model lognormal_channels_model() {
  Model m = lognormal_model("lognormal_channels", 200, 200, 12, 314, 8.0, 1.5, 100.0);
  m.title = "log-normal permeability with channels, 200 x 200 x 12";
  const int nx = m.grid.nx, ny = m.grid.ny, nz = m.grid.nz;
  struct Channel {
    double centre, amplitude, wavelength, phase, half_width;
  };
  const Channel channels[] = {{0.20, 0.06, 0.50, 0.4, 0.020},
                              {0.50, 0.09, 0.75, 2.0, 0.025},
                              {0.80, 0.05, 0.45, 3.7, 0.018}};
  for (int iz = 0; iz < nz; ++iz) {
    for (int iy = 0; iy < ny; ++iy) {
      for (int ix = 0; ix < nx; ++ix) {
        const std::size_t i =
            (static_cast<std::size_t>(iz) * ny + static_cast<std::size_t>(iy)) * nx + ix;
        for (const Channel& c : channels) {
          const double centre =
              ny * (c.centre + c.amplitude * std::sin(6.283185307179586 * ix / (nx * c.wavelength) +
                                                      c.phase + 0.35 * iz));
          if (std::fabs(iy - centre) <= ny * c.half_width) {
            m.permeability[i] = static_cast<float>(20.0 * m.permeability[i] + 2000.0);
          }
        }
      }
    }
  }
  return m;
}

Model uncorrelated_model() {
  Model m = lognormal_model("uncorrelated", 200, 200, 12, 2718, 0.0, 3.0, 100.0);
  m.title = "uncorrelated log-normal permeability, sigma 3, 200 x 200 x 12";
  m.grid.xsize = 60;
  m.grid.ysize = 1;
  m.grid.zsize = 60;
  return m;
}

Model channel_model(const std::string& name, int nx, int ny, std::uint64_t seed) {
  Model m;
  m.name = name;
  m.title = "sinuous channels in a tight matrix, " + std::to_string(nx) + " x " +
            std::to_string(ny) + " x 1";
  m.grid = grid_of(nx, ny, 1);
  const std::vector<double> g = gaussian_field(nx, ny, 1, seed, 15.0);
  struct Channel {
    double centre, amplitude, wavelength, phase, half_width;
  };
  const Channel channels[] = {{0.22, 0.07, 0.55, 0.3, 0.022},
                              {0.51, 0.10, 0.80, 2.1, 0.028},
                              {0.79, 0.06, 0.40, 4.0, 0.018}};
  m.permeability.resize(g.size());
  for (int iy = 0; iy < ny; ++iy) {
    for (int ix = 0; ix < nx; ++ix) {
      const std::size_t i = static_cast<std::size_t>(iy) * nx + ix;
      double k = 0.5 * std::exp(0.6 * g[i]);
      for (const Channel& c : channels) {
        const double centre =
            ny * (c.centre + c.amplitude * std::sin(6.283185307179586 * ix / (nx * c.wavelength) + c.phase));
        if (std::fabs(iy - centre) <= ny * c.half_width) k = 400.0 * std::exp(0.3 * g[i]);
      }
      m.permeability[i] = static_cast<float>(k);
    }
  }
  return m;
}

namespace {

// A value of column `column` (not the permeability's) of block `block`:
// from 1e-5 to 1e7, every third column negative, so that records hold
// numbers of every length and with exponents.
double other_value(std::size_t block, int column) {
  Random rng((static_cast<std::uint64_t>(block) << 8) ^ static_cast<std::uint64_t>(column));
  const double v = std::pow(10.0, 12.0 * rng.open_uniform() - 5.0);
  return column % 3 == 0 ? -v : v;
}

}  // namespace

void write_model(const Model& model, const std::string& folder, const DataLayout& layout) {
  const int nvar = std::max(1, layout.values_per_record);
  const int column = std::clamp(layout.permeability_column, 1, nvar);
  const std::string data = folder + "/" + model.name + ".dat";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> d(std::fopen(data.c_str(), "wb"), &std::fclose);
  if (!d) throw std::runtime_error("cannot write " + data);
  std::string head = model.title + "\n" + std::to_string(nvar) + "\n";
  for (int v = 1; v <= nvar; ++v) {
    head += v == column ? "permeability" : "value " + std::to_string(v);
    head += "\n";
  }
  std::fputs(head.c_str(), d.get());
  // %.6g, written in pieces of about 1 MiB: the large models' files take
  // tens of millions of values.
  std::vector<char> buf(1 << 20);
  std::size_t used = 0;
  for (std::size_t b = 0; b < model.permeability.size(); ++b) {
    if (buf.size() - used < 64 * static_cast<std::size_t>(nvar)) {
      std::fwrite(buf.data(), 1, used, d.get());
      used = 0;
    }
    for (int v = 1; v <= nvar; ++v) {
      if (v > 1) buf[used++] = ' ';
      const double value = v == column ? static_cast<double>(model.permeability[b])
                                       : other_value(b, v);
      used = static_cast<std::size_t>(
          std::to_chars(buf.data() + used, buf.data() + buf.size(), value,
                        std::chars_format::general, 6).ptr - buf.data());
      if (v == 1 && layout.comma_after_first) buf[used++] = ',';
    }
    buf[used++] = '\n';
  }
  std::fwrite(buf.data(), 1, used, d.get());
  if (std::fflush(d.get()) != 0 || std::ferror(d.get()) != 0) {
    throw std::runtime_error("cannot write " + data);
  }
  d.reset();
  const std::string par = folder + "/" + model.name + ".par";
  std::ofstream p(par, std::ios::binary);
  if (!p) throw std::runtime_error("cannot write " + par);
  auto field = [](const std::string& value, const std::string& comment) {
    std::string line = value;
    line.resize(32, ' ');
    return line + comment + "\n";
  };
  const core::Grid& g = model.grid;
  char thr[32];
  std::snprintf(thr, sizeof thr, "%.6g", static_cast<double>(model.threshold));
  p << "                  Varek Parameters - R & M\n"
    << "                  ***********************\n"
    << "\n"
    << "START OF PARAMETERS:\n"
    << field(model.name + ".dat", "-Input datafile with permeability values")
    << field(std::to_string(column), "-column for permeability")
    << field(model.name + "_ti.out", "-TI output file")
    << field(std::to_string(g.nx) + " " + std::to_string(g.ny) + " " + std::to_string(g.nz),
             "-size of TI : nx, ny, nz")
    << field("0.5 0.5 0.5", "-xmin, ymin, zmin of permeablity model")
    << field(std::to_string(g.xsize) + " " + std::to_string(g.ysize) + " " +
                 std::to_string(g.zsize),
             "-size of permeablity model :xsize, ysize, zsize")
    << field(thr, "-threshold - vein is flow above this threshold");
}

}  // namespace varek::bench
