// The whole computation written the plain way, as a user would write it from
// the description of the program, for the benchmarks' side-by-side ratios:
// one thread, the arrays laid out as the equations name them, the row
// matrices eliminated afresh on every sweep, no pipelining, no vectors of our
// own. It reads the parameter file and the data file and writes the training
// image; the benchmarks check that image against the program's, byte for byte.
//
//   varek-plain PARAMETER_FILE
//
// The records are read and written through the project's text layer (their
// layout is exact to the column, and it takes a small share of the run); the
// assembly, the line solver and the block flows are this file's own. Built at
// -O2 with -ffp-contract=off (bench/CMakeLists.txt), whatever the build type.
// Its console is a short account of the run (not the program's dialogue): one
// line per solve with its sweeps and last dmax.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "free_format.h"
#include "text_unit.h"

namespace {

using varek::textio::FreeTarget;
using varek::textio::TextUnit;

// The first 40 characters of a record, without leading blanks, cut at the
// first blank after them.
std::string name_from(std::string_view record) {
  std::string s(record.substr(0, 40));
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  s = s.substr(first);
  const std::size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  return s;
}

struct Parameters {
  std::string data_file, ti_file;
  std::int32_t column = 1;
  std::int32_t nx = 0, ny = 0, nz = 0;
  float xmin = 0, ymin = 0, zmin = 0;
  std::int32_t xsize = 0, ysize = 0, zsize = 0;
  float threshold = 0;
};

bool read_parameters(const char* path, Parameters& par) {
  TextUnit in = TextUnit::open_for_reading(1, path);
  for (;;) {
    if (!in.next_record()) return false;
    if (in.record().substr(0, 4) == "STAR") break;
  }
  if (!in.next_record()) return false;
  par.data_file = name_from(in.record());
  varek::textio::read_free(in, {&par.column});
  if (!in.next_record()) return false;
  par.ti_file = name_from(in.record());
  varek::textio::read_free(in, {&par.nx, &par.ny, &par.nz});
  varek::textio::read_free(in, {&par.xmin, &par.ymin, &par.zmin});
  varek::textio::read_free(in, {&par.xsize, &par.ysize, &par.zsize});
  varek::textio::read_free(in, {&par.threshold});
  return true;
}

// Thomas algorithm on one row: sub[k] x[k-1] + diag[k] x[k] + super[k] x[k+1]
// = rhs[k], every value stored as a float.
void solve_tridiagonal(int n, const float* sub, const float* diag, const float* super,
                       const float* rhs, float* x, float* pivot, float* ratio, float* fwd) {
  pivot[0] = diag[0];
  fwd[0] = (float)((double)rhs[0] / diag[0]);
  for (int k = 0; k + 1 < n; ++k) {
    ratio[k] = (float)((double)super[k] / pivot[k]);
    pivot[k + 1] = (float)((double)diag[k + 1] - (double)sub[k + 1] * ratio[k]);
  }
  for (int k = 1; k < n; ++k) {
    fwd[k] = (float)(((double)rhs[k] - (double)sub[k] * fwd[k - 1]) / pivot[k]);
  }
  x[n - 1] = fwd[n - 1];
  for (int k = n - 2; k >= 0; --k) x[k] = (float)((double)fwd[k] - (double)ratio[k] * x[k + 1]);
}

struct Solve {
  int sweeps = 0;
  float dmax = 0;
};

// Assembles the seven-point equations of the flow along x of an nx*ny*nz grid
// with block sizes dx, dy, dz and face permeability k, and solves them by line
// over-relaxation from 50.0 everywhere. Leaves the pressures in p.
Solve solve_pressure(int nx, int ny, int nz, float dx, float dy, float dz,
                     const std::vector<float>& k, std::vector<float>& p) {
  const float inlet = 100.0f, outlet = 0.0f, relax = 1.8f, tol = 0.006f;
  const int max_iterations = 2500;
  const long nxy = (long)nx * ny, n = nxy * nz;
  std::vector<float> diag(n, 0.0f), xp(n, 0.0f), xm(n, 0.0f), yp(n, 0.0f), ym(n, 0.0f),
      zp(n, 0.0f), zm(n, 0.0f), rhs(n, 0.0f);
  p.assign(n, (float)(((double)inlet + outlet) / 2.0));
  const float xfactor = (float)(((double)dy / dx) * ((double)dz * 2.0));
  const float yfactor = (float)(((double)dx / dy) * ((double)dz * 2.0));
  const float zfactor = (float)(((double)dy / dz) * ((double)dx * 2.0));
  auto link = [](float factor, float a, float b) {
    return (float)(-((double)factor * a * b) / ((double)a + b));
  };
  if (nz != 1) {
    for (long i = 0; i < n - nxy; ++i) zp[i] = zm[i + nxy] = link(zfactor, k[i], k[i + nxy]);
  }
  if (ny != 1) {
    for (int iz = 0; iz < nz; ++iz)
      for (int iy = 0; iy + 1 < ny; ++iy)
        for (int ix = 0; ix < nx; ++ix) {
          const long i = ix + (long)iy * nx + iz * nxy;
          yp[i] = ym[i + nx] = link(yfactor, k[i], k[i + nx]);
        }
  }
  for (long row = 0; row < n; row += nx)
    for (int ix = 0; ix + 1 < nx; ++ix) {
      const long i = row + ix;
      xp[i] = xm[i + 1] = link(xfactor, k[i], k[i + 1]);
    }
  for (long row = 0; row < n; row += nx) {
    const long f = row, l = row + nx - 1;
    const float t_in = (float)((double)xfactor * k[f]);
    diag[f] = t_in;
    rhs[f] = (float)((double)t_in * inlet);
    for (long i = row; i <= l; ++i) {
      diag[i] = (float)((double)diag[i] - zp[i] - zm[i] - yp[i] - ym[i] - xm[i] - xp[i]);
    }
    const float t_out = (float)((double)xfactor * k[l]);
    diag[l] = (float)((double)t_out + diag[l]);
    rhs[l] = (float)((double)t_out * outlet);
  }

  std::vector<float> old(nx), sub(nx), dg(nx), sup(nx), r(nx), sol(nx), piv(nx), rat(nx),
      fwd(nx);
  const float w1 = (float)(1.0 - (double)relax);
  Solve s;
  for (;;) {
    if (s.sweeps >= max_iterations) {
      std::printf("CONVERGENCE(LSOR) WAS NOT REACHED IN %d ITERATIONS, DMAX = %.7f\n", s.sweeps,
                  (double)s.dmax);
      return s;
    }
    ++s.sweeps;
    float dmax = 0.0f;
    for (int iz = 0; iz < nz; ++iz) {
      for (int iy = 0; iy < ny; ++iy) {
        const long row = (long)iy * nx + iz * nxy;
        const long ymo = iy == 0 ? 0 : -nx, ypo = iy == ny - 1 ? 0 : nx;
        const long zmo = iz == 0 ? 0 : -nxy, zpo = iz == nz - 1 ? 0 : nxy;
        for (int ix = 0; ix < nx; ++ix) {
          const long i = row + ix;
          old[ix] = p[i];
          sub[ix] = xm[i];
          dg[ix] = diag[i];
          sup[ix] = xp[i];
          r[ix] = rhs[i];
          if (ny != 1) r[ix] = (float)(((double)r[ix] - (double)ym[i] * p[i + ymo]) - (double)yp[i] * p[i + ypo]);
          if (nz != 1) r[ix] = (float)(((double)r[ix] - (double)zm[i] * p[i + zmo]) - (double)zp[i] * p[i + zpo]);
        }
        solve_tridiagonal(nx, sub.data(), dg.data(), sup.data(), r.data(), sol.data(),
                          piv.data(), rat.data(), fwd.data());
        for (int ix = 0; ix < nx; ++ix) {
          const long i = row + ix;
          p[i] = (float)((double)sol[ix] * relax + (double)w1 * old[ix]);
          const float change = std::fabs(p[i] - old[ix]);
          if (change > dmax) dmax = change;
        }
      }
    }
    s.dmax = dmax;
    if (dmax <= tol) return s;
  }
}

// The signed flux from a block to one neighbour.
float face_flux(float p_self, float p_nbr, float k_self, float k_nbr, std::int32_t xsize) {
  const double s = 1.0 / k_self + 1.0 / k_nbr;
  const float series = (float)(1.0 / s);
  const float scaled = (float)((double)series / 100000.0);
  const double factor = ((double)xsize * scaled) / (double)9.81f;
  return (float)(((double)p_self - p_nbr) * factor);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PARAMETER_FILE\n", argv[0]);
    return 2;
  }
  Parameters par;
  if (!read_parameters(argv[1], par)) {
    std::fprintf(stderr, "%s: no parameters read\n", argv[0]);
    return 1;
  }
  const int nx = par.nx, ny = par.ny, nz = par.nz;
  const long n = (long)nx * ny * nz;
  std::vector<float> perm(n, 0.0f), solve_k(n, 0.0f), pressure(n, 0.0f), flow(n, 0.0f);

  // The data file: a title, the number of values, their names, then one
  // read of that many values per block.
  {
    TextUnit data = TextUnit::open_for_reading(1, par.data_file);
    varek::textio::read_free(data, std::initializer_list<FreeTarget>{});
    std::int32_t nvar = 0;
    varek::textio::read_free(data, {&nvar});
    for (int v = 0; v < nvar; ++v) varek::textio::read_free(data, std::initializer_list<FreeTarget>{});
    std::vector<float> values(100, 0.0f);
    std::vector<FreeTarget> targets;
    for (int v = 0; v < nvar; ++v) targets.emplace_back(&values[v]);
    for (long i = 0; i < n; ++i) {
      varek::textio::read_free(data, targets);
      perm[i] = values[par.column - 1];
      solve_k[i] = perm[i] >= 0.001f ? perm[i] : 0.001f;
    }
  }

  // The three directional solves, the grid's axes swapped so that each flows
  // along its own x; the x solve's pressures are the ones kept.
  const float xs = (float)par.xsize, ys = (float)par.ysize, zs = (float)par.zsize;
  std::vector<float> k(n), p;
  if (nx > 1) {
    Solve s = solve_pressure(nx, ny, nz, xs, ys, zs, solve_k, pressure);
    std::printf("x solve: %d sweeps, dmax %.9g\n", s.sweeps, (double)s.dmax);
  }
  if (ny > 1) {
    for (int iz = 0; iz < nz; ++iz)
      for (int j = 0; j < nx; ++j)
        for (int i = 0; i < ny; ++i)
          k[i + (long)j * ny + (long)iz * nx * ny] = solve_k[j + (long)i * nx + (long)iz * nx * ny];
    Solve s = solve_pressure(ny, nx, nz, ys, xs, zs, k, p);
    std::printf("y solve: %d sweeps, dmax %.9g\n", s.sweeps, (double)s.dmax);
  }
  if (nz > 1) {
    for (int ix = 0; ix < nx; ++ix)
      for (int iy = 0; iy < ny; ++iy)
        for (int iz = 0; iz < nz; ++iz)
          k[iz + (long)iy * nz + (long)ix * nz * ny] = solve_k[ix + (long)iy * nx + (long)iz * nx * ny];
    Solve s = solve_pressure(nz, ny, nx, zs, ys, xs, k, p);
    std::printf("z solve: %d sweeps, dmax %.9g\n", s.sweeps, (double)s.dmax);
  }

  // Block flows: the faces in the order x+, x-, y+, y-, z+, z-.
  const long nxy = (long)nx * ny;
  for (int iz = 0; iz < nz; ++iz)
    for (int iy = 0; iy < ny; ++iy)
      for (int ix = 0; ix < nx; ++ix) {
        const long i = ix + iy * (long)nx + iz * nxy;
        float total = 0.0f;
        auto face = [&](long j) {
          total = (float)((double)total +
                          std::fabs(face_flux(pressure[i], pressure[j], perm[i], perm[j], par.xsize)));
        };
        if (ix < nx - 1) face(i + 1);
        if (ix > 0) face(i - 1);
        if (iy < ny - 1) face(i + nx);
        if (iy > 0) face(i - nx);
        if (iz < nz - 1) face(i + nxy);
        if (iz > 0) face(i - nxy);
        flow[i] = total;
      }

  // The training image.
  TextUnit ti = TextUnit::create_for_writing(2, par.ti_file);
  varek::textio::write_free(ti, {"TI, 1=flow is above threshold, 0=flow     is not above"});
  varek::textio::write_free(ti, {std::int32_t{2}, nx, ny, nz});
  varek::textio::write_free(ti, {"Fault is 0 - rock is 1"});
  varek::textio::write_free(ti, {"total flow in block "});
  for (long i = 0; i < n; ++i) {
    varek::textio::write_free(ti, {std::int32_t{flow[i] > par.threshold ? 1 : 0}, flow[i]});
  }
  ti.close();
  return 0;
}
