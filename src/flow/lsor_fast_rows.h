// The body of the row kernels, written once over a small set of lane
// operations and compiled once per instruction set (lsor_fast_portable.cc,
// lsor_fast_avx2.cc, lsor_fast_avx512.cc). Each including file defines the
// operations type `Ops` in its own namespace before including this file, so
// that nothing compiled for one instruction set is shared with another.
//
// Ops provides, for the eight lanes of a row vector (n = lanes - 1, the last):
//   F (eight floats), D (eight doubles), M (a lane mask for D);
//   load_f/store_f (32-byte aligned), load_d/store_d (64-byte aligned),
//   load_wide(p) = widen(load_f(p));
//   widen (F -> D, exact), narrow (D -> F, rounded to nearest even),
//   rounded(d) = widen(narrow(d)), without the F in between where that is
//   cheaper;
//   add, sub, mul, div on D; zero_d(), broadcast(double);
//   mask(bits) on D, select(m, a, b) = m ? a : b on D;
//   sub_f, abs_f on F; max_f(a, b) = a > b ? a : b lane by lane (so a NaN
//   in a never wins); mask_f(bits), select_f(m, a, b), keep_f(v, m) = m ? v :
//   +0.0 on F; is_nan_f, is_inf_f, is_negative_zero: masks of the lanes of
//   an F that hold a NaN, an infinity, -0.0;
//   lane_up(v, u) = (u[n], v[0], .., v[n - 1]), lane_down(v, u) = (v[1], ..,
//   v[n], u[0]) on F, lane_up_d and lane_down_d the same on D;
//   or_f, any_f: union and test of masks on F; zero_f();
//   store_change(float*, F): the eight values, unaligned;
//   most_rows: how many row vectors one call updates at a time (1, 2 or 4).
//
// The arithmetic is that of the straightforward kernel, lane by lane:
//   line_rhs = rhs;  line_rhs = (line_rhs - ym*p_ym) - yp*p_yp  (rounded);
//                    line_rhs = (line_rhs - zm*p_zm) - zp*p_zp  (rounded);
//   fwd[0] = line_rhs[0] / pivot[0];
//   fwd[k] = (line_rhs[k] - sub[k]*fwd[k-1]) / pivot[k];
//   x[n-1] = fwd[n-1];  x[k] = fwd[k] - ratio[k]*x[k+1];
//   p = x*relaxation + w1*p_old;  change = |p - p_old| (in 32 bits);
// each formula in double precision and rounded to 32 bits where the
// straightforward kernel stores it (narrow, then widen for the next use).
//
// One step differs in form but not in result:
// - Compact records (systems in assembled form, checked when the solve
//   starts) leave the terms beyond a face with whatever pressure the
//   neighbour slot holds instead of the block's own. The coefficient of such
//   a term is +0.0, so the term is a zero; subtracting a zero of either sign
//   changes nothing unless the value it is subtracted from is -0.0, and a
//   right-hand side of an assembled system never is (its rhs holds no -0.0,
//   and a difference of that kind is -0.0 only if its first operand is). This
//   holds while every pressure is finite; the kernels report any change that
//   is not (or that overflows), and the solve is then done again with full
//   records, which keep the block's own pressure exactly as the
//   straightforward kernel does.

namespace kernel_body {

using lsor_fast_detail::d_ym;
using lsor_fast_detail::d_yp;
using lsor_fast_detail::d_zm;
using lsor_fast_detail::d_zp;
using lsor_fast_detail::KernelTable;
using lsor_fast_detail::lanes;
using lsor_fast_detail::r_ratio;
using lsor_fast_detail::r_pivot;
using lsor_fast_detail::r_rhs;
using lsor_fast_detail::r_sub;
using lsor_fast_detail::r_ym;
using lsor_fast_detail::r_yp;
using lsor_fast_detail::r_zm;
using lsor_fast_detail::r_zp;
using lsor_fast_detail::RowVector;

using F = Ops::F;
using D = Ops::D;
using M = Ops::M;

#define VAREK_INLINE inline __attribute__((always_inline))

template <bool full>
constexpr int record_floats() {
  return full ? lsor_fast_detail::full_record_floats
              : lsor_fast_detail::compact_record_floats;
}

// The per-row-vector values a kernel keeps at hand.
template <bool full, bool masked>
struct Row {
  RowVector* rv;
  M face[4];  // full records only
  F active;   // masked only
  D carry;
  F change;
  // Compact records: lanes whose y stage rounded to -0.0 or whose change is
  // not a number; with a change that is infinite (see update_rows), the
  // lanes that need full records.
  F bad_f;

  VAREK_INLINE void init(RowVector* r) {
    rv = r;
    if constexpr (full) {
      for (int d = 0; d < 4; ++d) face[d] = Ops::mask(r->face[d]);
    }
    if constexpr (masked) active = Ops::mask_f(r->active);
    change = Ops::zero_f();
    bad_f = Ops::zero_f();
  }
};

// The neighbour pressures of one element of a row vector of a chain kernel,
// widened: along the shifted side (a) and along the other (b).
struct Neighbours {
  D am, ap, bm, bp;
};

// One of the y or z stages of a row right-hand side: t - cm*pm - cp*pp,
// rounded to 32 bits. `shift`: which side's neighbours are shifted by a lane
// (see RowVector::across; 0: y, 1: z, -1: neither). With one side shifted,
// the rows of a row vector are consecutive along that side, and the
// neighbours along both sides lie in the same two row vectors (those solved
// just before and just after it), as do the minus-side coefficients: both
// sides read them through the shifted side's pointers, so that each is
// loaded once. `given`: the neighbour pressures come in `near`.
template <bool full, bool masked, int shift, bool given>
VAREK_INLINE D side_stage(Row<full, masked>& row, int k, const float* c, D t, int minus,
                          int plus, int field_minus, int field_plus, int side,
                          const Neighbours& near) {
  const RowVector& rv = *row.rv;
  constexpr bool chain = shift >= 0;
  const bool shifted = side == shift;
  D pm, pp;
  if constexpr (given) {
    pm = shifted ? near.am : near.bm;
    pp = shifted ? near.ap : near.bp;
  } else {
    const float* vm = rv.v[chain ? (shift == 0 ? d_ym : d_zm) : minus];
    const float* vp = rv.v[chain ? (shift == 0 ? d_yp : d_zp) : plus];
    if (shifted) {
      pm = Ops::widen(Ops::lane_up(Ops::load_f(vm + k * lanes),
                                   Ops::load_f(rv.across[minus] + k * lanes)));
      pp = Ops::widen(Ops::lane_down(Ops::load_f(vp + k * lanes),
                                     Ops::load_f(rv.across[plus] + k * lanes)));
    } else {
      pm = Ops::load_wide(vm + k * lanes);
      pp = Ops::load_wide(vp + k * lanes);
    }
  }
  D cm;
  if constexpr (full) {
    // Beyond a face: the block's own old pressure, as the straightforward
    // kernel has it.
    const D own = Ops::load_wide(rv.p + k * lanes);
    pm = Ops::select(row.face[minus], own, pm);
    pp = Ops::select(row.face[plus], own, pp);
    cm = Ops::load_wide(c + field_minus);
  } else {
    // The minus-side coefficient is the plus-side one of the neighbour; at a
    // face that is a face coefficient, +0.0 (the lane of the first row of all
    // is given +0.0 by the step, lsor_fast_step.cc).
    (void)field_minus;
    constexpr int rf = record_floats<false>();
    const float* own_coef = rv.minus_coef[side];
    if constexpr (chain) {
      own_coef = rv.minus_coef[shift] + (field_plus - (shift == 0 ? r_yp : r_zp));
    }
    if (shifted) {
      cm = Ops::widen(Ops::lane_up(Ops::load_f(own_coef + k * rf),
                                   Ops::load_f(rv.minus_coef_across + k * rf)));
    } else {
      cm = Ops::load_wide(own_coef + k * rf);
    }
  }
  const D cp = Ops::load_wide(c + field_plus);
  const D stage = Ops::sub(Ops::sub(t, Ops::mul(cm, pm)), Ops::mul(cp, pp));
  if constexpr (!full) {
    // A y stage that rounds to -0.0 would feed the z stage a value the
    // zero terms beyond a face could change; say so (it takes a value below
    // the smallest 32-bit one).
    if (side == 0) {
      const F rounded = Ops::narrow(stage);
      row.bad_f = Ops::or_f(row.bad_f, Ops::is_negative_zero(rounded));
      return Ops::widen(rounded);
    }
  }
  return Ops::rounded(stage);
}

// shift and given: as for side_stage.
template <bool full, bool masked, bool has_y, bool has_z, int shift, bool given>
VAREK_INLINE D line_rhs(Row<full, masked>& row, int k, const float* c, D t,
                        const Neighbours& near) {
  if constexpr (has_y) {
    t = side_stage<full, masked, shift, given>(row, k, c, t, d_ym, d_yp, r_ym, r_yp, 0, near);
  }
  if constexpr (has_z) {
    t = side_stage<full, masked, shift, given>(row, k, c, t, d_zm, d_zp, r_zm, r_zp, 1, near);
  }
  return t;
}

// Chain kernels whose row vectors are those of consecutive groups: the
// neighbours along a of one are lanes of its own neighbour row vectors and
// of those of the groups before and after, which are the next ones' and the
// last ones' own. Each row vector's neighbours are then widened once for
// the batch, not once per use. Row vectors are taken in order; `before`
// holds the a - 1 row vector's widened slot-before pressures, `after_next`
// the widened slot-after pressures of the next one.
template <int shift, int N>
VAREK_INLINE Neighbours next_neighbours(const RowVector* rows, int r, int k, D& before,
                                        D& after_next) {
  constexpr int am = shift == 0 ? d_ym : d_zm;
  constexpr int ap = shift == 0 ? d_yp : d_zp;
  if (r == 0) {
    before = Ops::load_wide(rows[0].across[am] + k * lanes);
    after_next = Ops::load_wide(rows[0].v[ap] + k * lanes);
  }
  const D m = Ops::load_wide(rows[r].v[am] + k * lanes);
  const D p = after_next;
  after_next =
      Ops::load_wide((r + 1 < N ? rows[r + 1].v[ap] : rows[N - 1].across[ap]) + k * lanes);
  const Neighbours near{Ops::lane_up_d(m, before), Ops::lane_down_d(p, after_next), m, p};
  before = m;
  return near;
}

// Whether the row vectors of a batch are those of consecutive groups.
template <int shift>
inline bool consecutive(const RowVector* rows, int count) {
  constexpr int am = shift == 0 ? d_ym : d_zm;
  constexpr int ap = shift == 0 ? d_yp : d_zp;
  for (int r = 1; r < count; ++r) {
    if (rows[r].across[am] != rows[r - 1].v[am] || rows[r - 1].across[ap] != rows[r].v[ap]) {
      return false;
    }
  }
  return true;
}

// The forward quotient num / pivot, rounded to 32 bits and widened again:
// the very division of the straightforward kernel.
VAREK_INLINE D quotient(const float* c, D num) {
  const D pivot = Ops::load_wide(c + r_pivot);
  return Ops::rounded(Ops::div(num, pivot));
}

template <bool full>
VAREK_INLINE D rhs_of(const RowVector& rv, const float* c, int end) {
  if constexpr (full) {
    (void)rv;
    (void)end;
    return Ops::load_wide(c + r_rhs);
  } else {
    (void)c;
    return Ops::load_wide(rv.rhs_ends + end * lanes);
  }
}

// How many elements ahead the forward pass asks for the data it streams in
// (records, own pressures, the plus-side neighbours, last touched a sweep
// ago); the minus-side neighbours were written one step earlier.
constexpr int prefetch_distance = 8;

template <bool full, bool masked, bool has_y, bool has_z, int shift, bool given>
VAREK_INLINE void forward_element(Row<full, masked>& row, int k, D rhs, double* out,
                                  const Neighbours& near) {
  constexpr int rf = record_floats<full>();
  const float* c = row.rv->rec + k * rf;
  // A record is two and a half (compact) or four (full) cache lines.
#pragma GCC unroll 4
  for (int line = 0; line < rf; line += 16) __builtin_prefetch(c + prefetch_distance * rf + line);
  __builtin_prefetch(row.rv->p + (k + prefetch_distance) * lanes);
  if constexpr (has_y) __builtin_prefetch(row.rv->v[d_yp] + (k + prefetch_distance) * lanes);
  if constexpr (has_z) __builtin_prefetch(row.rv->v[d_zp] + (k + prefetch_distance) * lanes);
  const D lr = line_rhs<full, masked, has_y, has_z, shift, given>(row, k, c, rhs, near);
  const D num = Ops::sub(lr, Ops::mul(Ops::load_wide(c + r_sub), row.carry));
  row.carry = quotient(c, num);
  Ops::store_d(out, row.carry);
}

template <bool full, bool masked>
VAREK_INLINE void backward_element(Row<full, masked>& row, int k, D fwd, bool last, D relax,
                                   D w1) {
  constexpr int rf = record_floats<full>();
  RowVector& rv = *row.rv;
  if (last) {
    row.carry = fwd;
  } else {
    const float* c = rv.rec + k * rf;
    row.carry =
        Ops::rounded(Ops::sub(fwd, Ops::mul(Ops::load_wide(c + r_ratio), row.carry)));
  }
  const F old_f = Ops::load_f(rv.p + k * lanes);
  const D old = Ops::load_wide(rv.p + k * lanes);
  const F fresh = Ops::narrow(Ops::add(Ops::mul(row.carry, relax), Ops::mul(w1, old)));
  // The change as the straightforward kernel takes it: the 32-bit difference.
  F moved = Ops::abs_f(Ops::sub_f(fresh, old_f));
  if constexpr (masked) {
    moved = Ops::keep_f(moved, row.active);
    Ops::store_f(rv.p + k * lanes, Ops::select_f(row.active, fresh, old_f));
  } else {
    Ops::store_f(rv.p + k * lanes, fresh);
  }
  if constexpr (!full) row.bad_f = Ops::or_f(row.bad_f, Ops::is_nan_f(moved));
  row.change = Ops::max_f(moved, row.change);
}

template <bool full, bool masked, bool has_y, bool has_z, int shift, bool given, int N>
void update_rows(RowVector* rows, int nx, float relaxation, float w1, double* scratch) {
  Row<full, masked> row[N];
#pragma GCC unroll 4
  for (int r = 0; r < N; ++r) row[r].init(&rows[r]);
  const D relax = Ops::broadcast(relaxation);
  const D w1d = Ops::broadcast(w1);
  constexpr int rf = record_floats<full>();

  // Forward: the row right-hand sides and the forward substitution. The
  // right-hand sides do not depend on the substitution, so the pipeline
  // overlaps them with the chains of the N rows.
  D before{}, after_next{};
  Neighbours near{};
#pragma GCC unroll 4
  for (int r = 0; r < N; ++r) {
    const float* c = rows[r].rec;
    if constexpr (given) near = next_neighbours<shift, N>(rows, r, 0, before, after_next);
    const D lr = line_rhs<full, masked, has_y, has_z, shift, given>(
        row[r], 0, c, rhs_of<full>(rows[r], c, 0), near);
    row[r].carry = quotient(c, lr);
    Ops::store_d(scratch + (r * nx) * lanes, row[r].carry);
  }
  for (int k = 1; k + 1 < nx; ++k) {
#pragma GCC unroll 4
    for (int r = 0; r < N; ++r) {
      D rhs;
      if constexpr (full) {
        rhs = Ops::load_wide(rows[r].rec + k * rf + r_rhs);
      } else {
        rhs = Ops::zero_d();  // 0.0 inside the rows of an assembled system
      }
      if constexpr (given) near = next_neighbours<shift, N>(rows, r, k, before, after_next);
      forward_element<full, masked, has_y, has_z, shift, given>(
          row[r], k, rhs, scratch + (r * nx + k) * lanes, near);
    }
  }
  if (nx >= 2) {
#pragma GCC unroll 4
    for (int r = 0; r < N; ++r) {
      const int k = nx - 1;
      if constexpr (given) near = next_neighbours<shift, N>(rows, r, k, before, after_next);
      forward_element<full, masked, has_y, has_z, shift, given>(
          row[r], k, rhs_of<full>(rows[r], rows[r].rec + k * rf, 1),
          scratch + (r * nx + k) * lanes, near);
    }
  }

  // Backward: the back substitution, the over-relaxation and the changes.
#pragma GCC unroll 4
  for (int r = 0; r < N; ++r) {
    backward_element(row[r], nx - 1, Ops::load_d(scratch + (r * nx + nx - 1) * lanes), true,
                     relax, w1d);
  }
  for (int k = nx - 2; k >= 0; --k) {
#pragma GCC unroll 4
    for (int r = 0; r < N; ++r) {
      backward_element(row[r], k, Ops::load_d(scratch + (r * nx + k) * lanes), false, relax,
                       w1d);
    }
  }
  for (int r = 0; r < N; ++r) {
    Ops::store_change(rows[r].change, row[r].change);
    if constexpr (!full) {
      // A change is finite exactly when both pressures are, except that the
      // difference of two large ones may overflow: then full records are
      // used needlessly, but with the same result.
      rows[r].not_finite = Ops::any_f(Ops::or_f(row[r].bad_f, Ops::is_inf_f(row[r].change)));
    }
  }
}

// More row vectors than the instruction set's registers hold at once
// (Ops::most_rows) are updated in parts: the rows are independent, so any
// split gives the same bits, and parts of consecutive groups are
// consecutive groups.
template <bool full, bool masked, bool has_y, bool has_z, int shift, bool given>
void update_count(RowVector* rows, int count, int nx, float relaxation, float w1,
                  double* scratch) {
  if (count > Ops::most_rows) {
    const int first = std::min(Ops::most_rows, (count + 1) / 2);
    update_count<full, masked, has_y, has_z, shift, given>(rows, first, nx, relaxation, w1,
                                                           scratch);
    update_count<full, masked, has_y, has_z, shift, given>(rows + first, count - first, nx,
                                                           relaxation, w1, scratch);
    return;
  }
  switch (count) {
    case 1: update_rows<full, masked, has_y, has_z, shift, given, 1>(rows, nx, relaxation, w1, scratch); break;
    case 2:
      if constexpr (Ops::most_rows >= 2) {
        update_rows<full, masked, has_y, has_z, shift, given, 2>(rows, nx, relaxation, w1, scratch);
      }
      break;
    default:
      if constexpr (Ops::most_rows >= 4) {
        if (count == 3) {
          update_rows<full, masked, has_y, has_z, shift, given, 3>(rows, nx, relaxation, w1, scratch);
        } else {
          update_rows<full, masked, has_y, has_z, shift, given, 4>(rows, nx, relaxation, w1, scratch);
        }
      }
      break;
  }
}

template <bool full, bool masked, bool has_y, bool has_z, int shift>
void update_batch(RowVector* rows, int count, int nx, float relaxation, float w1,
                  double* scratch) {
  if constexpr (shift >= 0) {
    if (consecutive<shift>(rows, count)) {
      update_count<full, masked, has_y, has_z, shift, true>(rows, count, nx, relaxation, w1,
                                                            scratch);
      return;
    }
  }
  update_count<full, masked, has_y, has_z, shift, false>(rows, count, nx, relaxation, w1,
                                                         scratch);
}

template <bool full, bool masked>
void fill_table(KernelTable& t) {
  t.kernel[full][masked][0][0] = &update_batch<full, masked, false, false, -1>;
  t.kernel[full][masked][0][1] = &update_batch<full, masked, false, true, -1>;
  t.kernel[full][masked][1][0] = &update_batch<full, masked, true, false, -1>;
  t.kernel[full][masked][1][1] = &update_batch<full, masked, true, true, -1>;
  t.shifted[full][masked][0] = &update_batch<full, masked, true, true, 1>;
  t.shifted[full][masked][1] = &update_batch<full, masked, true, true, 0>;
}

inline KernelTable make_table() {
  KernelTable t{};
  fill_table<false, false>(t);
  fill_table<false, true>(t);
  fill_table<true, false>(t);
  fill_table<true, true>(t);
  return t;
}

#undef VAREK_INLINE

}  // namespace kernel_body
