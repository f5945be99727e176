#include "converged_solve.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "fatal.h"

namespace varek::check {

namespace {

// Tuned on the 200 x 200 x 12 models (bench/README.md).
constexpr double strength_threshold = 0.02;  // theta of a strong link
constexpr int chebyshev_degree = 2;
constexpr double chebyshev_ratio = 20.0;     // the smoothed part of the spectrum
constexpr std::size_t coarsest_size = 400;   // solved directly at most this many
constexpr std::size_t dense_limit = 3000;    // a level that stops coarsening
constexpr int max_levels = 20;
constexpr std::int32_t max_iterations = converged_max_iterations;
// How closely the flows through the two faces must agree, relative to the
// inflow, before the solve stops.
constexpr double balance_aim = 1e-9;
// Inner products are summed in chunks of this many terms, in order.
constexpr std::size_t chunk = 8192;
// Rows a thread takes at least.
constexpr std::size_t grain = 4096;

std::size_t extent(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// One level's matrix: symmetric, off-diagonal entries visited a row at a
// time with a slot number that indexes the level's per-entry flags. The
// finest level reads the stencil (slots 6 i .. 6 i + 5: z-, y-, x-, x+, y+,
// z+), the coarser ones their own rows.
struct Matrix {
  const DoubleSystem* stencil = nullptr;
  std::size_t n = 0;
  std::size_t nx = 0, ny = 0, nz = 0;  // the stencil's
  std::vector<std::size_t> start;      // rows of the coarser levels
  std::vector<std::uint32_t> col;
  std::vector<double> val;
  std::vector<double> own_diag;

  double diag(std::size_t i) const { return stencil ? stencil->diag[i] : own_diag[i]; }
  std::size_t slots() const { return stencil ? 6 * n : val.size(); }

  template <typename Visit>
  void row(std::size_t i, Visit&& visit) const {
    if (stencil != nullptr) {
      const DoubleSystem& s = *stencil;
      const std::size_t nxy = nx * ny;
      const std::size_t ix = i % nx, iy = (i / nx) % ny, iz = i / nxy;
      const std::size_t b = 6 * i;
      if (iz > 0) visit(b, i - nxy, s.zplus[i - nxy]);
      if (iy > 0) visit(b + 1, i - nx, s.yplus[i - nx]);
      if (ix > 0) visit(b + 2, i - 1, s.xplus[i - 1]);
      if (ix + 1 < nx) visit(b + 3, i + 1, s.xplus[i]);
      if (iy + 1 < ny) visit(b + 4, i + nx, s.yplus[i]);
      if (iz + 1 < nz) visit(b + 5, i + nxy, s.zplus[i]);
    } else {
      for (std::size_t e = start[i]; e < start[i + 1]; ++e) visit(e, std::size_t{col[e]}, val[e]);
    }
  }
};

struct Level {
  Matrix a;
  std::vector<double> inv_diag;  // of a
  double spectrum_bound = 2.0;   // of D^-1 A, by Gershgorin
  // The transfer to the next coarser level (none on the coarsest).
  std::vector<std::uint8_t> strong;  // a slot's link is strong
  std::vector<double> inv_filtered;  // 1 / the filtered diagonal; 0 off every aggregate
  std::vector<std::int32_t> aggregate;  // -1: off every aggregate
  std::vector<std::size_t> member_start;
  std::vector<std::uint32_t> members;
  double omega = 2.0 / 3.0;  // the prolongator's damping
  // Working vectors: the right-hand side and solution of the level's
  // correction (the finest level's are the caller's), its residual, the
  // smoother's direction and a transfer's temporary.
  std::vector<double> b, x, r, d, t;
  // The coarsest level's Cholesky factor (lower, row by row).
  std::vector<double> factor;
  bool direct = false;
};

class Parallel {
 public:
  explicit Parallel(core::WorkerPool& pool) : pool_(pool) {}
  template <typename Body>
  void rows(std::size_t n, Body&& body, std::size_t least = grain) const {
    if (n <= least) {
      body(std::size_t{0}, n);
      return;
    }
    pool_.parallel_for(n, least, [&](std::size_t r0, std::size_t r1) { body(r0, r1); });
  }
  // sum over i of term(i), chunked as the header says.
  template <typename Term>
  double sum(std::size_t n, std::vector<double>& partial, Term&& term) const {
    const std::size_t chunks = (n + chunk - 1) / chunk;
    const auto body = [&](std::size_t c0, std::size_t c1) {
      for (std::size_t c = c0; c < c1; ++c) {
        double s = 0.0;
        const std::size_t e = std::min(n, (c + 1) * chunk);
        for (std::size_t i = c * chunk; i < e; ++i) s += term(i);
        partial[c] = s;
      }
    };
    if (chunks <= 1) {
      body(0, chunks);
    } else {
      // Through a reference, so that the pool's job holds no copy.
      pool_.parallel_for(chunks, 1, [&body](std::size_t c0, std::size_t c1) { body(c0, c1); });
    }
    double s = 0.0;
    for (std::size_t c = 0; c < chunks; ++c) s += partial[c];
    return s;
  }

 private:
  core::WorkerPool& pool_;
};

// y = A x on rows [r0, r1) (of the level's matrix).
void apply_rows(const Matrix& a, const double* x, double* y, std::size_t r0, std::size_t r1) {
  if (a.stencil != nullptr) {
    // Whole grid rows at a time, the ends of each row apart.
    const DoubleSystem& s = *a.stencil;
    const std::size_t nx = a.nx, ny = a.ny, nz = a.nz, nxy = nx * ny;
    for (std::size_t i = r0; i < r1;) {
      const std::size_t iy = (i / nx) % ny, iz = i / nxy;
      const std::size_t row_end = std::min(r1, (i / nx + 1) * nx);
      const bool ym = iy > 0, yp = iy + 1 < ny, zm = iz > 0, zp = iz + 1 < nz;
      for (; i < row_end; ++i) {
        const std::size_t ix = i % nx;
        double v = s.diag[i] * x[i];
        if (ix > 0) v += s.xplus[i - 1] * x[i - 1];
        if (ix + 1 < nx) v += s.xplus[i] * x[i + 1];
        if (ym) v += s.yplus[i - nx] * x[i - nx];
        if (yp) v += s.yplus[i] * x[i + nx];
        if (zm) v += s.zplus[i - nxy] * x[i - nxy];
        if (zp) v += s.zplus[i] * x[i + nxy];
        y[i] = v;
      }
    }
    return;
  }
  for (std::size_t i = r0; i < r1; ++i) {
    double v = a.own_diag[i] * x[i];
    for (std::size_t e = a.start[i]; e < a.start[i + 1]; ++e) v += a.val[e] * x[a.col[e]];
    y[i] = v;
  }
}

void apply(const Parallel& par, const Matrix& a, const std::vector<double>& x,
           std::vector<double>& y) {
  par.rows(a.n, [&](std::size_t r0, std::size_t r1) { apply_rows(a, x.data(), y.data(), r0, r1); });
}

// ---- Setup ------------------------------------------------------------

void set_smoother(Level& l) {
  const std::size_t n = l.a.n;
  l.inv_diag.resize(n);
  double bound = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = l.a.diag(i);
    l.inv_diag[i] = d > 0.0 ? 1.0 / d : 0.0;
    double off = 0.0;
    l.a.row(i, [&](std::size_t, std::size_t, double v) { off += std::fabs(v); });
    if (d > 0.0) bound = std::max(bound, 1.0 + off / d);
  }
  l.spectrum_bound = bound > 0.0 ? bound : 1.0;
}

// Strong links, the filtered diagonal and the aggregates; false when the
// level has no aggregate to coarsen to.
bool aggregate(Level& l) {
  const Matrix& a = l.a;
  const std::size_t n = a.n;
  l.strong.assign(a.slots(), 0);
  l.inv_filtered.assign(n, 0.0);
  l.aggregate.assign(n, -1);
  std::vector<std::uint8_t> has_strong(n, 0);
  double rho = 0.0;  // bound of the filtered D^-1 A
  for (std::size_t i = 0; i < n; ++i) {
    const double di = a.diag(i);
    double filtered = di, strong_sum = 0.0;
    a.row(i, [&](std::size_t slot, std::size_t j, double v) {
      const double dj = a.diag(j);
      if (v < 0.0 && -v > strength_threshold * std::sqrt(std::fabs(di * dj))) {
        l.strong[slot] = 1;
        has_strong[i] = 1;
        strong_sum += std::fabs(v);
      } else {
        filtered += v;  // a weak link is lumped into the diagonal
      }
    });
    if (!(filtered > 0.0)) filtered = di;
    if (has_strong[i] && filtered > 0.0) {
      l.inv_filtered[i] = 1.0 / filtered;
      rho = std::max(rho, 1.0 + strong_sum / filtered);
    } else {
      has_strong[i] = 0;
    }
  }
  l.omega = rho > 0.0 ? 4.0 / (3.0 * rho) : 2.0 / 3.0;

  // Greedy aggregation in index order: a block and its strong neighbours
  // when none of them is taken; then the blocks left join the aggregate of
  // their strongest neighbour of the first pass; then those still left
  // gather with their untaken strong neighbours.
  std::int32_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!has_strong[i] || l.aggregate[i] >= 0) continue;
    bool free = true;
    a.row(i, [&](std::size_t slot, std::size_t j, double) {
      if (l.strong[slot] && l.aggregate[j] >= 0) free = false;
    });
    if (!free) continue;
    l.aggregate[i] = count;
    a.row(i, [&](std::size_t slot, std::size_t j, double) {
      if (l.strong[slot]) l.aggregate[j] = count;
    });
    ++count;
  }
  const std::vector<std::int32_t> first_pass = l.aggregate;
  for (std::size_t i = 0; i < n; ++i) {
    if (!has_strong[i] || l.aggregate[i] >= 0) continue;
    double best = 0.0;
    std::int32_t to = -1;
    a.row(i, [&](std::size_t slot, std::size_t j, double v) {
      if (l.strong[slot] && first_pass[j] >= 0 && std::fabs(v) > best) {
        best = std::fabs(v);
        to = first_pass[j];
      }
    });
    l.aggregate[i] = to;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!has_strong[i] || l.aggregate[i] >= 0) continue;
    l.aggregate[i] = count;
    a.row(i, [&](std::size_t slot, std::size_t j, double) {
      if (l.strong[slot] && l.aggregate[j] < 0) l.aggregate[j] = count;
    });
    ++count;
  }
  // Members of each aggregate, in index order.
  l.member_start.assign(static_cast<std::size_t>(count) + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (l.aggregate[i] >= 0) ++l.member_start[static_cast<std::size_t>(l.aggregate[i]) + 1];
  }
  for (std::size_t c = 0; c < static_cast<std::size_t>(count); ++c) {
    l.member_start[c + 1] += l.member_start[c];
  }
  l.members.resize(l.member_start.back());
  {
    std::vector<std::size_t> fill(l.member_start.begin(), l.member_start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (l.aggregate[i] >= 0) {
        l.members[fill[static_cast<std::size_t>(l.aggregate[i])]++] = static_cast<std::uint32_t>(i);
      }
    }
  }
  return count > 0;
}

// The smoothed prolongator's row i: (aggregate, value) pairs, own
// aggregate first.
struct Entry {
  std::uint32_t col;
  double val;
};

void prolongator_row(const Level& l, std::size_t i, std::vector<Entry>& out) {
  out.clear();
  const std::int32_t own = l.aggregate[i];
  if (own < 0) return;
  const double w = l.omega * l.inv_filtered[i];
  out.push_back({static_cast<std::uint32_t>(own), 1.0 - l.omega});
  l.a.row(i, [&](std::size_t slot, std::size_t j, double v) {
    // A neighbour off every aggregate has no coarse value to take.
    if (!l.strong[slot] || l.aggregate[j] < 0) return;
    const std::uint32_t c = static_cast<std::uint32_t>(l.aggregate[j]);
    for (Entry& e : out) {
      if (e.col == c) {
        e.val -= w * v;
        return;
      }
    }
    out.push_back({c, -w * v});
  });
}

// The next level's matrix P^T A P, a coarse row at a time. P is held
// explicitly for the product only; the fine rows that a coarse row takes
// terms from (P^T's row) are found from the aggregate's members and their
// strong neighbours, each once.
Matrix galerkin(const Parallel& par, const Level& l) {
  const std::size_t n = l.a.n, nc = l.member_start.size() - 1;
  std::vector<std::size_t> p_start(n + 1, 0);
  par.rows(n, [&](std::size_t r0, std::size_t r1) {
    std::vector<Entry> row;
    for (std::size_t i = r0; i < r1; ++i) {
      prolongator_row(l, i, row);
      p_start[i + 1] = row.size();
    }
  });
  for (std::size_t i = 0; i < n; ++i) p_start[i + 1] += p_start[i];
  std::vector<std::uint32_t> p_col(p_start[n]);
  std::vector<double> p_val(p_start[n]);
  par.rows(n, [&](std::size_t r0, std::size_t r1) {
    std::vector<Entry> row;
    for (std::size_t i = r0; i < r1; ++i) {
      prolongator_row(l, i, row);
      for (std::size_t e = 0; e < row.size(); ++e) {
        p_col[p_start[i] + e] = row[e].col;
        p_val[p_start[i] + e] = row[e].val;
      }
    }
  });

  // Calls visit(i, P(i, c)) for every fine row i with a term in coarse
  // column c, in a fixed order: a member of the aggregate is reached as
  // itself, a block outside it from the first of its strong neighbours
  // inside it.
  const auto for_each_fine = [&](std::size_t c, auto&& visit) {
    for (std::size_t m = l.member_start[c]; m < l.member_start[c + 1]; ++m) {
      const std::size_t member = l.members[m];
      const auto consider = [&](std::size_t i) {
        if (i != member) {
          std::size_t first = n;
          l.a.row(i, [&](std::size_t slot, std::size_t j, double) {
            if (l.strong[slot] && l.aggregate[j] == static_cast<std::int32_t>(c)) {
              first = std::min(first, j);
            }
          });
          if (first != member) return;
        }
        for (std::size_t e = p_start[i]; e < p_start[i + 1]; ++e) {
          if (p_col[e] == c) visit(i, p_val[e]);
        }
      };
      consider(member);
      l.a.row(member, [&](std::size_t slot, std::size_t j, double) {
        if (l.strong[slot] && l.aggregate[j] != static_cast<std::int32_t>(c)) consider(j);
      });
    }
  };
  // Row c's terms in that order: P(i, c) a_ij P(j, :) for each such i and
  // each j of i's row, the diagonal first. The same walk counts the
  // columns, then adds the terms into a dense row of the thread's own; the
  // columns come out in the order first met.
  Matrix m;
  m.n = nc;
  m.own_diag.assign(nc, 0.0);
  m.start.assign(nc + 1, 0);
  const auto walk = [&](bool numeric) {
    par.rows(nc, [&](std::size_t c0, std::size_t c1) {
      std::vector<double> sum(nc, 0.0);
      std::vector<std::uint8_t> met(nc, 0);
      std::vector<std::uint32_t> cols;
      for (std::size_t c = c0; c < c1; ++c) {
        cols.clear();
        for_each_fine(c, [&](std::size_t i, double w) {
          const auto add_row_of = [&](std::size_t j, double aij) {
            const double wa = w * aij;
            for (std::size_t f = p_start[j]; f < p_start[j + 1]; ++f) {
              const std::uint32_t col = p_col[f];
              if (!met[col]) {
                met[col] = 1;
                cols.push_back(col);
              }
              if (numeric) sum[col] += wa * p_val[f];
            }
          };
          add_row_of(i, l.a.diag(i));
          l.a.row(i, [&](std::size_t, std::size_t j, double v) { add_row_of(j, v); });
        });
        std::size_t k = numeric ? m.start[c] : 0;
        for (const std::uint32_t col : cols) {
          if (col == c) {
            if (numeric) m.own_diag[c] = sum[col];
          } else {
            if (numeric) {
              m.col[k] = col;
              m.val[k] = sum[col];
            }
            ++k;
          }
          sum[col] = 0.0;
          met[col] = 0;
        }
        if (!numeric) m.start[c + 1] = k;
      }
    }, 16);
  };
  walk(false);
  for (std::size_t c = 0; c < nc; ++c) m.start[c + 1] += m.start[c];
  m.col.resize(m.start[nc]);
  m.val.resize(m.start[nc]);
  walk(true);
  return m;
}

// Dense Cholesky of the level's matrix; false when a pivot is not
// positive (then the level is smoothed instead).
bool factorize(Level& l) {
  const std::size_t n = l.a.n;
  std::vector<double>& f = l.factor;
  f.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    f[i * n + i] = l.a.diag(i);
    l.a.row(i, [&](std::size_t, std::size_t j, double v) { f[i * n + j] += v; });
  }
  for (std::size_t j = 0; j < n; ++j) {
    double d = f[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= f[j * n + k] * f[j * n + k];
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    f[j * n + j] = d;
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = f[i * n + j];
      for (std::size_t k = 0; k < j; ++k) v -= f[i * n + k] * f[j * n + k];
      f[i * n + j] = v / d;
    }
  }
  return true;
}

void direct_solve(const Level& l, const std::vector<double>& b, std::vector<double>& x) {
  const std::size_t n = l.a.n;
  const std::vector<double>& f = l.factor;
  for (std::size_t i = 0; i < n; ++i) {
    double v = b[i];
    for (std::size_t k = 0; k < i; ++k) v -= f[i * n + k] * x[k];
    x[i] = v / f[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double v = x[i];
    for (std::size_t k = i + 1; k < n; ++k) v -= f[k * n + i] * x[k];
    x[i] = v / f[i * n + i];
  }
}

class Hierarchy {
 public:
  Hierarchy(const DoubleSystem& s, const Parallel& par) : par_(par) {
    Level fine;
    fine.a.stencil = &s;
    fine.a.n = s.cells();
    fine.a.nx = extent(s.grid.nx);
    fine.a.ny = extent(s.grid.ny);
    fine.a.nz = extent(s.grid.nz);
    levels_.push_back(std::move(fine));
    for (;;) {
      Level& l = levels_.back();
      set_smoother(l);
      const std::size_t n = l.a.n;
      if (n <= coarsest_size || static_cast<int>(levels_.size()) == max_levels) break;
      if (!aggregate(l)) break;
      const std::size_t nc = l.member_start.size() - 1;
      if (nc * 10 > n * 9 && n <= dense_limit) break;  // coarsening has stalled
      Level next;
      next.a = galerkin(par_, l);
      levels_.push_back(std::move(next));
    }
    Level& last = levels_.back();
    last.strong.clear();
    last.aggregate.clear();
    last.direct = last.a.n <= dense_limit && factorize(last);
    if (!last.direct) last.factor.clear();
    for (std::size_t k = 0; k < levels_.size(); ++k) {
      Level& l = levels_[k];
      const std::size_t n = l.a.n;
      if (k > 0) {
        l.b.assign(n, 0.0);
        l.x.assign(n, 0.0);
      }
      l.r.assign(n, 0.0);
      l.d.assign(n, 0.0);
      l.t.assign(n, 0.0);
    }
  }

  std::size_t levels() const { return levels_.size(); }

  // z = M r: one V-cycle from zero.
  void precondition(const std::vector<double>& r, std::vector<double>& z) { cycle(0, r, z); }

 private:
  // Chebyshev smoothing of A x = b on [bound / ratio, bound] of D^-1 A,
  // from x (zero when `from_zero`).
  void smooth(Level& l, const std::vector<double>& b, std::vector<double>& x, bool from_zero) {
    const std::size_t n = l.a.n;
    const double upper = l.spectrum_bound, lower = upper / chebyshev_ratio;
    const double theta = (upper + lower) / 2.0, delta = (upper - lower) / 2.0;
    const double sigma = theta / delta;
    double rho = 1.0 / sigma;
    std::vector<double>& r = l.r;
    std::vector<double>& d = l.d;
    if (from_zero) {
      par_.rows(n, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0; i < r1; ++i) {
          r[i] = b[i];
          d[i] = l.inv_diag[i] * b[i] / theta;
        }
      });
    } else {
      apply(par_, l.a, x, r);
      par_.rows(n, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0; i < r1; ++i) {
          r[i] = b[i] - r[i];
          d[i] = l.inv_diag[i] * r[i] / theta;
        }
      });
    }
    for (int k = 1;; ++k) {
      par_.rows(n, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0; i < r1; ++i) x[i] = (from_zero && k == 1) ? d[i] : x[i] + d[i];
      });
      if (k == chebyshev_degree) break;
      apply(par_, l.a, d, l.t);
      const double next = 1.0 / (2.0 * sigma - rho);
      const double c1 = next * rho, c2 = 2.0 * next / delta;
      par_.rows(n, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0; i < r1; ++i) {
          r[i] -= l.t[i];
          d[i] = c1 * d[i] + c2 * l.inv_diag[i] * r[i];
        }
      });
      rho = next;
    }
  }

  void cycle(std::size_t k, const std::vector<double>& b, std::vector<double>& x) {
    Level& l = levels_[k];
    const std::size_t n = l.a.n;
    if (k + 1 == levels_.size()) {
      if (l.direct) {
        direct_solve(l, b, x);
      } else {
        smooth(l, b, x, true);
        for (int s = 0; s < 10; ++s) smooth(l, b, x, false);
      }
      return;
    }
    smooth(l, b, x, true);
    // The residual, then w = (I - omega A_F D_F^-1) r, summed over each
    // aggregate: the restriction P^T r.
    apply(par_, l.a, x, l.r);
    par_.rows(n, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t i = r0; i < r1; ++i) l.r[i] = b[i] - l.r[i];
    });
    par_.rows(n, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t i = r0; i < r1; ++i) {
        if (l.aggregate[i] < 0) continue;
        double s = 0.0;
        l.a.row(i, [&](std::size_t slot, std::size_t j, double v) {
          if (l.strong[slot]) s += v * (l.r[j] * l.inv_filtered[j]);
        });
        l.t[i] = (1.0 - l.omega) * l.r[i] - l.omega * s;
      }
    });
    Level& c = levels_[k + 1];
    par_.rows(c.a.n, [&](std::size_t c0, std::size_t c1) {
      for (std::size_t a = c0; a < c1; ++a) {
        double s = 0.0;
        for (std::size_t m = l.member_start[a]; m < l.member_start[a + 1]; ++m) {
          s += l.t[l.members[m]];
        }
        c.b[a] = s;
      }
    });
    cycle(k + 1, c.b, c.x);
    // x += (I - omega D_F^-1 A_F) P_tent e.
    par_.rows(n, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t i = r0; i < r1; ++i) {
        l.t[i] = l.aggregate[i] >= 0 ? c.x[static_cast<std::size_t>(l.aggregate[i])] : 0.0;
      }
    });
    par_.rows(n, [&](std::size_t r0, std::size_t r1) {
      for (std::size_t i = r0; i < r1; ++i) {
        if (l.aggregate[i] < 0) continue;
        double s = 0.0;
        l.a.row(i, [&](std::size_t slot, std::size_t j, double v) {
          if (l.strong[slot]) s += v * l.t[j];
        });
        x[i] += (1.0 - l.omega) * l.t[i] - l.omega * l.inv_filtered[i] * s;
      }
    });
    smooth(l, b, x, false);
  }

  const Parallel& par_;
  std::vector<Level> levels_;
};

}  // namespace

ConvergedSolution solve_converged(const DoubleSystem& s, core::WorkerPool& pool,
                                  double tolerance, const std::function<void()>& watch,
                                  const ConvergedProgress& report) {
  const std::size_t n = s.cells();
  assert(n >= 1);
  ConvergedSolution out;
  try {
    const Parallel par(pool);
    Hierarchy m(s, par);
    Matrix a;
    a.stencil = &s;
    a.n = n;
    a.nx = extent(s.grid.nx);
    a.ny = extent(s.grid.ny);
    a.nz = extent(s.grid.nz);
    std::vector<double> x(n, (s.inlet_pressure + s.outlet_pressure) / 2.0), r(n), z(n), p(n),
        q(n);
    std::vector<double> partial((n + chunk - 1) / chunk);
    double aim = tolerance;
    const double b_norm = std::sqrt(par.sum(n, partial, [&](std::size_t i) { return s.rhs[i] * s.rhs[i]; }));
    // Conjugate gradients until the residual is below the aim and the flows
    // through the two faces agree to balance_aim of the inflow (the sum of
    // the residuals is exactly their difference, so a model whose rows span
    // many decades can meet the first and not yet the second), started again
    // from the true residual with a tighter aim when the independent measure
    // disagrees with the recurrence, a few times.
    const std::size_t nx = a.nx, rows = s.inlet.size();
    const auto inflow = [&] {
      double q_in = 0.0;
      for (std::size_t row = 0; row < rows; ++row) q_in += s.inlet[row] * (s.inlet_pressure - x[row * nx]);
      return q_in;
    };
    const auto done = [&](double r_norm) {
      if (!(r_norm <= aim * b_norm)) return false;
      const double imbalance = par.sum(n, partial, [&](std::size_t i) { return r[i]; });
      return std::fabs(imbalance) <= balance_aim * std::fabs(inflow());
    };
    bool broke_down = false;
    for (int attempt = 0; attempt < 4 && !broke_down; ++attempt) {
      apply(par, a, x, q);
      par.rows(n, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t i = r0; i < r1; ++i) r[i] = s.rhs[i] - q[i];
      });
      double r_norm = std::sqrt(par.sum(n, partial, [&](std::size_t i) { return r[i] * r[i]; }));
      double rz = 0.0;
      for (int it = 0; out.iterations < max_iterations && r_norm > 0.0 && !done(r_norm); ++it) {
        if (watch) watch();
        m.precondition(r, z);
        const double rz_new = par.sum(n, partial, [&](std::size_t i) { return r[i] * z[i]; });
        if (!(rz_new > 0.0) || !std::isfinite(rz_new)) {
          broke_down = true;
          break;
        }
        const double beta = it == 0 ? 0.0 : rz_new / rz;
        rz = rz_new;
        par.rows(n, [&](std::size_t r0, std::size_t r1) {
          for (std::size_t i = r0; i < r1; ++i) p[i] = z[i] + beta * p[i];
        });
        apply(par, a, p, q);
        const double pq = par.sum(n, partial, [&](std::size_t i) { return p[i] * q[i]; });
        if (!(pq > 0.0) || !std::isfinite(pq)) {
          broke_down = true;
          break;
        }
        const double alpha = rz / pq;
        par.rows(n, [&](std::size_t r0, std::size_t r1) {
          for (std::size_t i = r0; i < r1; ++i) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
          }
        });
        r_norm = std::sqrt(par.sum(n, partial, [&](std::size_t i) { return r[i] * r[i]; }));
        ++out.iterations;
        if (report) report(out.iterations, b_norm > 0.0 ? r_norm / b_norm : r_norm);
      }
      out.relative_residual = relative_residual(s, x);
      if (out.iterations >= max_iterations) break;
      if (out.relative_residual <= largest_converged_residual) {
        // The balance of the true residual.
        apply(par, a, x, q);
        par.rows(n, [&](std::size_t r0, std::size_t r1) {
          for (std::size_t i = r0; i < r1; ++i) r[i] = s.rhs[i] - q[i];
        });
        if (done(0.0)) break;
      }
      aim /= 100.0;
    }
    out.p = std::move(x);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  // The backward error takes a pass of its own, so only where the residual
  // falls short.
  out.converged = out.relative_residual <= largest_converged_residual ||
                  (!out.p.empty() && backward_error(s, out.p) <= largest_backward_error);
  if (report) report(out.iterations, out.relative_residual);
  return out;
}

}  // namespace varek::check
