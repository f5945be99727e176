// Laying a system out for the fast kernel (see lsor_fast_load.h).
#include "lsor_fast_load.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "lsor.h"

namespace varek::flow::lsor_fast_detail {

namespace {

std::uint32_t bits_of(float v) {
  std::uint32_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The system's arrays, by name; or one row's, from its first block.
struct SystemArrays {
  const float *diag = nullptr, *xplus = nullptr, *xminus = nullptr, *yplus = nullptr,
              *yminus = nullptr, *zplus = nullptr, *zminus = nullptr, *rhs = nullptr,
              *p = nullptr;
  SystemArrays() = default;
  explicit SystemArrays(const PressureSystem& s)
      : diag(s.diag.data()), xplus(s.xplus.data()), xminus(s.xminus.data()),
        yplus(s.yplus.data()), yminus(s.yminus.data()), zplus(s.zplus.data()),
        zminus(s.zminus.data()), rhs(s.rhs.data()), p(s.p.data()) {}
  SystemArrays(const float* d, const float* xp, const float* xm, const float* yp, const float* ym,
               const float* zp, const float* zm, const float* r, const float* pr)
      : diag(d), xplus(xp), xminus(xm), yplus(yp), yminus(ym), zplus(zp), zminus(zm), rhs(r),
        p(pr) {}
  SystemArrays(const SystemArrays& s, std::size_t first)
      : diag(s.diag + first), xplus(s.xplus + first), xminus(s.xminus + first),
        yplus(s.yplus + first), yminus(s.yminus + first), zplus(s.zplus + first),
        zminus(s.zminus + first), rhs(s.rhs + first), p(s.p + first) {}
};

// Where load_rows gets a row's values. Each part of the copy has a Local of
// its own; row() gives row r's values, and false when they do not suit
// compact records.

// A PressureSystem's rows, where they stand (checked by in_assembled_form).
struct SystemRows {
  SystemArrays s;
  std::size_t nx;
  struct Local {
    explicit Local(const SystemRows&) {}
  };
  bool row(std::size_t r, Local&, SystemArrays& out) const {
    out = SystemArrays(s, r * nx);
    return true;
  }
};

// A PressureRows' rows, each assembled into the part's own buffers. They are
// in assembled form by construction, all but two things the values decide:
// the right-hand side at the row's ends must not be -0.0, and the pressures
// must be finite (lsor_fast_rows.h).
struct AssembledRows {
  const PressureRows& rows;
  struct Local {
    explicit Local(const AssembledRows& a)
        : nx(static_cast<std::size_t>(a.rows.grid().nx)), values(9 * nx) {}
    std::size_t nx;
    std::vector<float> values;
    PressureRows::Scratch scratch;
  };
  bool row(std::size_t r, Local& l, SystemArrays& out) const {
    const std::size_t nx = l.nx;
    float* v = l.values.data();
    const EquationRow e{v, v + nx, v + 2 * nx, v + 3 * nx, v + 4 * nx,
                        v + 5 * nx, v + 6 * nx, v + 7 * nx, v + 8 * nx};
    rows.row(r, e, l.scratch);
    out = SystemArrays{e.diag, e.xplus, e.xminus, e.yplus, e.yminus, e.zplus, e.zminus, e.rhs, e.p};
    bool compact = bits_of(e.rhs[0]) != 0x80000000u && bits_of(e.rhs[nx - 1]) != 0x80000000u;
    for (std::size_t k = 0; k < nx; ++k) compact = compact && std::isfinite(e.p[k]);
    return compact;
  }
};

// The copy is spread over the solve's threads, in parts of their own (a
// large grid's copy is a few per cent of a fast solve): body(begin, end) for
// `parts` consecutive parts of 0 .. n - 1.
class Parts {
 public:
  Parts(core::ThreadTeam& team, std::size_t cells)
      : team_(team),
        parts_(static_cast<int>(
            std::clamp<std::size_t>(cells / 32768, 1, static_cast<std::size_t>(team.size())))) {}
  void each(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) const {
    const std::size_t parts = static_cast<std::size_t>(parts_);
    const std::function<void(int)> job = [&](int k) {
      body(n * static_cast<std::size_t>(k) / parts, n * static_cast<std::size_t>(k + 1) / parts);
    };
    team_.run(parts_, job);
  }

 private:
  core::ThreadTeam& team_;
  int parts_;
};

// Whether compact records serve the system: the assembled form, compared bit
// for bit. The minus-side coefficients are the plus-side ones of the
// neighbour, the coefficients towards a face are +0.0, the right-hand side
// is +0.0 inside the rows and never -0.0 at their ends, and the pressures
// are finite (see lsor_fast_rows.h).
bool in_assembled_form(const Plan& pl, const SystemArrays& s, const Parts& parts) {
  const std::size_t nx = static_cast<std::size_t>(pl.nx);
  const std::size_t ny = static_cast<std::size_t>(pl.ny);
  const std::size_t nxy = nx * ny;
  const std::size_t cells = nxy * static_cast<std::size_t>(pl.nz);
  std::atomic<bool> compact{true};
  parts.each(cells, [&](std::size_t begin, std::size_t end) {
    bool ok = true;
    for (std::size_t i = begin; ok && i < end; ++i) {
      const std::size_t ix = i % nx, iy = (i / nx) % ny, iz = i / nxy;
      if (pl.has_y) {
        if (bits_of(s.yminus[i]) != (iy == 0 ? 0u : bits_of(s.yplus[i - nx]))) ok = false;
        if (iy + 1 == ny && bits_of(s.yplus[i]) != 0u) ok = false;
      }
      if (pl.has_z) {
        if (bits_of(s.zminus[i]) != (iz == 0 ? 0u : bits_of(s.zplus[i - nxy]))) ok = false;
        if (iz + 1 == static_cast<std::size_t>(pl.nz) && bits_of(s.zplus[i]) != 0u) ok = false;
      }
      if (ix != 0 && ix + 1 != nx && bits_of(s.rhs[i]) != 0u) ok = false;
      if (bits_of(s.rhs[i]) == 0x80000000u) ok = false;
      if (!std::isfinite(s.p[i])) ok = false;
    }
    // Only ever cleared; read once every part has returned.
    if (!ok) compact.store(false, std::memory_order_relaxed);
  });
  return compact.load(std::memory_order_relaxed);
}

// Every row vector first gets padding: an equation of its own in every lane
// that keeps every value a plain 1 (pivot 1, sub-diagonal -1, right-hand
// side 1 in the first element), so no quotient near zero and no value that
// is not finite. The rows then overwrite their own lanes.
void fill_padding(RowArrays& w, const Plan& pl, const Parts& parts) {
  const std::size_t nx = static_cast<std::size_t>(pl.nx);
  const std::size_t rf = static_cast<std::size_t>(pl.record_floats());
  float* p = w.p.data();
  float* rec = w.rec.data();
  float* ends_all = w.rhs_ends.data();
  parts.each(pl.row_vectors(), [&](std::size_t begin, std::size_t end) {
    std::fill(p + begin * nx * lanes, p + end * nx * lanes, 1.0f);
    std::fill(rec + begin * nx * rf, rec + end * nx * rf, 0.0f);
    for (std::size_t rv = begin; rv < end; ++rv) {
      for (int l = 0; l < lanes; ++l) {
        ends_all[rv * 2 * lanes + l] = 1.0f;
        ends_all[rv * 2 * lanes + lanes + l] = 0.0f;
      }
    }
    for (std::size_t e = begin * nx; e < end * nx; ++e) {
      float* c = rec + e * rf;
      const bool first = e % nx == 0;
      for (int l = 0; l < lanes; ++l) {
        c[r_pivot + l] = 1.0f;
        c[r_sub + l] = -1.0f;
        if (pl.full && first) c[r_rhs + l] = 1.0f;
      }
    }
  });
}

// Rows by their number iz * ny + iy; each writes its own lane. Returns
// whether every row suits compact records.
template <class Source>
bool load_rows(RowArrays& w, const Plan& pl, const Source& source, const Parts& parts) {
  const std::size_t nx = static_cast<std::size_t>(pl.nx);
  const std::size_t ny = static_cast<std::size_t>(pl.ny);
  const std::size_t rf = static_cast<std::size_t>(pl.record_floats());
  float* p = w.p.data();
  float* rec = w.rec.data();
  std::atomic<bool> compact{true};
  parts.each(static_cast<std::size_t>(pl.nz) * ny, [&](std::size_t begin, std::size_t end) {
    typename Source::Local local(source);
    bool fits = true;
    for (std::size_t row = begin; row < end; ++row) {
      const int iy = static_cast<int>(row % ny), iz = static_cast<int>(row / ny);
      SystemArrays s;
      if (!source.row(row, local, s)) fits = false;
      const RowPlace place = locate(pl, iy, iz);
      const std::size_t rv = place.row_vector;
      const int lane = place.lane;
      float* pr = p + rv * nx * lanes + lane;
      float* cr = rec + rv * nx * rf;
      float* ends = w.rhs_ends.data() + rv * 2 * lanes + lane;
      ends[0] = s.rhs[0];
      ends[lanes] = s.rhs[nx - 1];
      // The elimination of the row matrix, once for the whole solve: the
      // same operations as solve_tridiagonal's, so the same pivots and ratios.
      float pivot = s.diag[0];
      for (std::size_t k = 0; k < nx; ++k) {
        const std::size_t i = k;  // in the row's values
        float* c = cr + k * rf;
        pr[k * lanes] = s.p[i];
        c[r_pivot + lane] = pivot;
        c[r_sub + lane] = s.xminus[i];
        c[r_yp + lane] = s.yplus[i];
        c[r_zp + lane] = s.zplus[i];
        if (pl.full) {
          c[r_ym + lane] = s.yminus[i];
          c[r_zm + lane] = s.zminus[i];
          c[r_rhs + lane] = s.rhs[i];
        }
        if (k + 1 < nx) {
          const float ratio = elimination_ratio(s.xplus[i], pivot);
          c[r_ratio + lane] = ratio;
          pivot = next_pivot(s.diag[i + 1], s.xminus[i + 1], ratio);
        }
      }
    }
    // Only ever cleared; read once every part has returned.
    if (!fits) compact.store(false, std::memory_order_relaxed);
  });
  return compact.load(std::memory_order_relaxed);
}

// The initial pressures stand for sweep 0 (lsor_fast_kept.h). They go into
// the other kept state too: rows write only their live lanes there, and a
// restore copies every cell, so the cells no row keeps (padding lanes, face
// rows) must hold their loaded values in both, not what the memory held
// before the solve.
void keep_initial_state(const LoadTarget& to, const Plan& pl, const Parts& parts) {
  const float* p = to.rows.p.data();
  float* kept0 = to.kept.state(0);
  float* kept1 = to.kept.state(1);
  parts.each(pl.used_cells(), [&](std::size_t begin, std::size_t end) {
    std::copy(p + begin, p + end, kept0 + begin);
    std::copy(p + begin, p + end, kept1 + begin);
  });
}

}  // namespace

void load_system(const LoadTarget& to, Plan& plan, const PressureSystem& system,
                 bool allow_compact) {
  // Precondition: the arrays hold the layout.
  assert(plan.used_cells() <= to.rows.capacity);
  const std::size_t cells = static_cast<std::size_t>(plan.nx) *
                            static_cast<std::size_t>(plan.ny) * static_cast<std::size_t>(plan.nz);
  const Parts parts(to.team, cells);
  const SystemArrays s(system);
  plan.full = !(allow_compact && in_assembled_form(plan, s, parts));
  fill_padding(to.rows, plan, parts);
  load_rows(to.rows, plan, SystemRows{s, static_cast<std::size_t>(plan.nx)}, parts);
  keep_initial_state(to, plan, parts);
}

void load_system(const LoadTarget& to, Plan& plan, const PressureRows& rows, bool allow_compact) {
  assert(plan.used_cells() <= to.rows.capacity);
  const std::size_t cells = static_cast<std::size_t>(plan.nx) *
                            static_cast<std::size_t>(plan.ny) * static_cast<std::size_t>(plan.nz);
  const Parts parts(to.team, cells);
  plan.full = !allow_compact;
  fill_padding(to.rows, plan, parts);
  if (!load_rows(to.rows, plan, AssembledRows{rows}, parts) && !plan.full) {
    // A row that does not suit compact records: all of them again, full.
    plan.full = true;
    fill_padding(to.rows, plan, parts);
    load_rows(to.rows, plan, AssembledRows{rows}, parts);
  }
  keep_initial_state(to, plan, parts);
}

void store_pressures(const RowArrays& w, const Plan& plan, float* out) {
  const std::size_t nx = static_cast<std::size_t>(plan.nx);
  const float* p = w.p.data();
  for (int iz = 0; iz < plan.nz; ++iz) {
    for (int iy = 0; iy < plan.ny; ++iy) {
      const std::size_t r0 =
          (static_cast<std::size_t>(iz) * static_cast<std::size_t>(plan.ny) +
           static_cast<std::size_t>(iy)) * nx;
      const RowPlace place = locate(plan, iy, iz);
      const float* pr = p + place.row_vector * nx * lanes + place.lane;
      for (std::size_t k = 0; k < nx; ++k) out[r0 + k] = pr[k * lanes];
    }
  }
}

}  // namespace varek::flow::lsor_fast_detail
