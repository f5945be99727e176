// One step of a stretch (see lsor_fast_step.h).
#include "lsor_fast_step.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace varek::flow::lsor_fast_detail {

void place_lanes(GroupState& g, std::int64_t t, int period) {
  for (int l = 0; l < lanes; ++l) {
    const std::int64_t rel = t - g.rows.origin[l];
    const std::int64_t s = floor_div(rel, period) + 1;
    g.sweep[l] = static_cast<std::int32_t>(s);
    g.pos[l] = static_cast<std::int32_t>(rel - (s - 1) * period);
    g.change[l] = 0.0f;
  }
}

namespace {

// Where a step reads and writes: the slot it solves and those on either
// side, the strides of a row vector's pressures and records, the arrays'
// addresses, and which neighbour directions lie along a and along b. Copied
// out of the plan and the arrays once per step: the row vectors a step
// fills hold pointers and lane masks, which the compiler cannot tell apart
// from the plan's counts or the buffers' addresses, and it would otherwise
// read those again for every group.
struct StepFrame {
  StepFrame(const RowArrays& rows, KeptStates& kept_states, const Plan& pl, std::int64_t t)
      : groups(pl.groups),
        q(static_cast<int>(t % pl.period)),
        q_prev(q == 0 ? pl.period - 1 : q - 1),
        q_next(q == pl.period - 1 ? 0 : q + 1),
        rf(pl.record_floats()),
        rv_p(static_cast<std::size_t>(pl.nx) * lanes),
        rv_rec(static_cast<std::size_t>(pl.nx) * static_cast<std::size_t>(rf)),
        p(rows.p.data()),
        rec(rows.rec.data()),
        rhs_ends(rows.rhs_ends.data()),
        kept{kept_states.state(0), kept_states.state(1)},
        face_records(rows.face_records.data()),
        am(pl.lanes_along_y ? d_ym : d_zm),
        ap(pl.lanes_along_y ? d_yp : d_zp),
        bm(pl.lanes_along_y ? d_zm : d_ym),
        bp(pl.lanes_along_y ? d_zp : d_yp),
        a_side(pl.lanes_along_y ? 0 : 1),
        b_side(1 - a_side),
        a_field(pl.lanes_along_y ? r_yp : r_zp),
        b_field(pl.lanes_along_y ? r_zp : r_yp) {}

  // Plan::row_vector, with the group count at hand.
  std::size_t row_vector(int m, int slot) const {
    return static_cast<std::size_t>(slot) * static_cast<std::size_t>(groups) +
           static_cast<std::size_t>(m);
  }
  float* row_p(int m, int slot) const { return p + row_vector(m, slot) * rv_p; }
  const float* row_rec(int m, int slot) const { return rec + row_vector(m, slot) * rv_rec; }

  const int groups;
  const int q, q_prev, q_next;
  const int rf;
  const std::size_t rv_p, rv_rec;
  float* const p;
  const float* const rec;
  const float* const rhs_ends;
  float* const kept[2];
  const float* const face_records;
  // Directions of the a and b neighbours, the side (0: y, 1: z) of each, and
  // the plus field whose values the minus neighbour lends.
  const int am, ap, bm, bp;
  const int a_side, b_side;
  const int a_field, b_field;
};

// The lanes of a group's row vector in this step, as masks (bit j = lane j).
struct LaneMasks {
  unsigned active = 0;               // rows of the pass's sweeps, not padding
  unsigned a_first = 0, a_last = 0;  // the first and last row along a
  unsigned b_first = 0, b_last = 0;  // consecutive rows: b = 0 and b = n_b - 1
  unsigned keep = 0;                 // deciding: ends a sweep K, 2K, ...
  int kept_index = 0;                // the kept state they go to
};

LaneMasks lane_masks(const Plan& pl, const GroupState& gs, const Pass& pass) {
  const bool bands = pl.bands();
  const int n_a = pl.n_a;
  const int period = pl.period;
  const int kk = pl.kept_interval;
  unsigned active = 0, a_first = 0, a_last = 0, b_first = 0, b_last = 0, keep = 0;
  int kept_index = 0;
  for (int l = 0; l < lanes; ++l) {
    const std::int32_t s = gs.sweep[l];
    const int pos = gs.pos[l];
    const std::int64_t a = bands ? gs.rows.a0[l] + pos : gs.rows.a0[l];
    if (a >= n_a || s < pass.s_begin || s > pass.s_end) continue;
    const unsigned bit = 1u << l;
    active |= bit;
    if (a == 0) a_first |= bit;
    if (a == n_a - 1) a_last |= bit;
    if (!bands) {
      if (pos == 0) b_first |= bit;
      if (pos == period - 1) b_last |= bit;
    }
    if (pass.deciding && s % kk == 0) {
      // K exceeds the sweeps between the lanes of a group, so the lanes
      // kept in one step are all of one sweep.
      assert(keep == 0 || kept_index == kept_buffer(s, kk));
      keep |= bit;
      kept_index = kept_buffer(s, kk);
    }
  }
  return LaneMasks{active, a_first, a_last, b_first, b_last, keep, kept_index};
}

// Row vector (m, q) itself, with every neighbour the row vector itself until
// linked, and the faces along a.
void start_row_vector(RowVector& rv, const StepFrame& f, int m, const LaneMasks& masks) {
  const std::size_t own = f.row_vector(m, f.q);
  rv.p = f.p + own * f.rv_p;
  rv.rec = f.rec + own * f.rv_rec;
  rv.rhs_ends = f.rhs_ends + own * 2 * lanes;
  rv.active = masks.active;
  rv.not_finite = false;
  rv.keep = masks.keep;
  rv.kept_p = f.kept[masks.kept_index] + own * f.rv_p;
  for (int d = 0; d < direction_count; ++d) {
    rv.v[d] = rv.p;
    rv.across[d] = rv.p;
    rv.face[d] = 0;
  }
  rv.face[f.am] = masks.a_first;
  rv.face[f.ap] = masks.a_last;
}

// Consecutive rows along a: lane j's a - 1 neighbour is lane j - 1 of the
// slot before (lane 0's: the last lane of the group before), its a + 1
// neighbour lane j + 1 of the slot after (the last lane's: lane 0 of the
// group after). Beyond the first and the last group lie faces; any finite
// values stand in there, and the face coefficient +0.0. The b neighbours:
// the slot before or after, same lane.
void link_consecutive_rows(RowVector& rv, const StepFrame& f, int m, const LaneMasks& masks) {
  const int groups = f.groups;
  rv.v[f.am] = f.row_p(m, f.q_prev);
  rv.across[f.am] = f.row_p(m > 0 ? m - 1 : m, f.q_prev);
  rv.v[f.ap] = f.row_p(m, f.q_next);
  rv.across[f.ap] = f.row_p(m + 1 < groups ? m + 1 : m, f.q_next);
  rv.minus_coef[f.a_side] = f.row_rec(m, f.q_prev) + f.a_field;
  rv.minus_coef_across = m > 0 ? f.row_rec(m - 1, f.q_prev) + f.a_field : f.face_records;
  rv.v[f.bm] = f.row_p(m, f.q_prev);
  rv.v[f.bp] = f.row_p(m, f.q_next);
  rv.minus_coef[f.b_side] = f.row_rec(m, f.q_prev) + f.b_field;
  rv.face[f.bm] = masks.b_first;
  rv.face[f.bp] = masks.b_last;
}

// Copies row vector v shifted up by one lane (lane j takes lane j - 1, lane 0
// takes the last lane of u), pressures and, when asked, the coefficient field
// that stands for the minus-side coefficient. Where lane 0 is the first row
// of all (u is v then), its coefficient is the face coefficient +0.0.
void shift_up(float* dst_p, float* dst_c, const float* v, const float* u, const float* vc,
              const float* uc, int rf, int nx, bool lane0_face) {
  for (int k = 0; k < nx; ++k) {
    const float* vk = v + k * lanes;
    const float* uk = u + k * lanes;
    float* d = dst_p + k * lanes;
    d[0] = uk[lanes - 1];
    for (int l = 1; l < lanes; ++l) d[l] = vk[l - 1];
  }
  if (dst_c != nullptr) {
    for (int k = 0; k < nx; ++k) {
      const float* vk = vc + k * rf;
      const float* uk = uc + k * rf;
      float* d = dst_c + k * rf;
      d[0] = lane0_face ? 0.0f : uk[lanes - 1];
      for (int l = 1; l < lanes; ++l) d[l] = vk[l - 1];
    }
  }
}

// Lane j takes lane j + 1 of v, the last lane takes lane 0 of u.
void shift_down(float* dst_p, const float* v, const float* u, int nx) {
  for (int k = 0; k < nx; ++k) {
    const float* vk = v + k * lanes;
    const float* uk = u + k * lanes;
    float* d = dst_p + k * lanes;
    for (int l = 0; l + 1 < lanes; ++l) d[l] = vk[l + 1];
    d[lanes - 1] = uk[0];
  }
}

// Bands: the a neighbours are the band positions before and after in the
// same lane or, at the ends of the bands, the other end of the lane before
// or after, copied shifted by a lane into the thread's buffers (`shifted`
// of them used so far in this batch; returns the new count).
int link_band_ends(RowVector& rv, StepScratch& local, const Plan& pl, const StepFrame& f, int m,
                   int shifted) {
  if (!pl.has_y && !pl.has_z) return shifted;
  const int period = pl.period;
  const int nx = pl.nx;
  const bool am_shift = f.q == 0;
  const bool ap_shift = f.q == period - 1;
  const int am_slot = am_shift ? period - 1 : f.q - 1;
  const int am_u = am_shift && m > 0 ? m - 1 : m;
  const int ap_slot = ap_shift ? 0 : f.q + 1;
  const int ap_u = ap_shift && m + 1 < pl.groups ? m + 1 : m;
  if (am_shift) {
    // Precondition: the plan leaves room for the shifted copies of a step.
    assert(shifted < max_shifted);
    float* sp = local.shifted_p.data() + static_cast<std::size_t>(shifted) * f.rv_p;
    float* sc = local.shifted_coef.data() + static_cast<std::size_t>(shifted) *
                                                static_cast<std::size_t>(nx) *
                                                compact_record_floats;
    ++shifted;
    shift_up(sp, pl.full ? nullptr : sc, f.row_p(m, am_slot), f.row_p(am_u, am_slot),
             f.row_rec(m, am_slot) + f.a_field, f.row_rec(am_u, am_slot) + f.a_field, f.rf, nx,
             am_u == m);
    rv.v[f.am] = sp;
    rv.minus_coef[f.a_side] = sc;
  } else {
    rv.v[f.am] = f.row_p(m, am_slot);
    rv.minus_coef[f.a_side] = f.row_rec(m, am_slot) + f.a_field;
  }
  if (ap_shift) {
    assert(shifted < max_shifted);
    float* sp = local.shifted_p.data() + static_cast<std::size_t>(shifted) * f.rv_p;
    ++shifted;
    shift_down(sp, f.row_p(m, ap_slot), f.row_p(ap_u, ap_slot), nx);
    rv.v[f.ap] = sp;
  } else {
    rv.v[f.ap] = f.row_p(m, ap_slot);
  }
  return shifted;
}

// The split of `count` row vectors into kernel calls of at most max_batch,
// avoiding a lone row vector where possible (its elimination chain would have
// no company).
int next_batch(int remaining) {
  int b = std::min(remaining, max_batch);
  if (remaining - b == 1 && b > 2) --b;
  return b;
}

// Row vectors whose lanes are all updated first, then the others
// (padding lanes, rows outside the sweeps being solved); returns how many
// are of the first kind.
int put_unmasked_first(RowVector* batch, std::int32_t* batch_group, int count) {
  int unmasked = 0;
  for (int i = 0; i < count; ++i) {
    if (batch[i].active == all_lanes) {
      if (i != unmasked) {  // a row vector is large: no copies for nothing
        std::swap(batch[i], batch[unmasked]);
        std::swap(batch_group[i], batch_group[unmasked]);
      }
      ++unmasked;
    }
  }
  return unmasked;
}

// Solves the `count` row vectors gathered, each with its kernel, writes the
// lanes to keep, and folds each lane's change into its group's. Returns
// whether a kernel met a value that is not finite.
bool solve_batch(const StepInputs& c, StepScratch& local, GroupState* groups, int count) {
  const Plan& pl = c.plan;
  RowVector* batch = local.batch.data();
  std::int32_t* batch_group = local.batch_group.data();
  const float relaxation = c.relaxation;
  const float w1 = static_cast<float>(1.0 - static_cast<double>(relaxation));
  const int unmasked = put_unmasked_first(batch, batch_group, count);
  for (int masked = 0; masked < 2; ++masked) {
    const RowKernel kernel = pl.bands() ? c.kernels.kernel[pl.full][masked][pl.has_y][pl.has_z]
                                        : c.kernels.shifted[pl.full][masked][pl.lanes_along_y];
    const int begin = masked ? unmasked : 0, end = masked ? count : unmasked;
    for (int i = begin; i < end;) {
      const int b = next_batch(end - i);
      kernel(batch + i, b, pl.nx, relaxation, w1, local.kernel_scratch.data());
      i += b;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (batch[i].keep != 0) write_kept_lanes(batch[i], pl.nx);
  }
  bool not_finite = false;
  for (int i = 0; i < count; ++i) {
    GroupState& g = groups[batch_group[i]];
    for (int l = 0; l < lanes; ++l) {
      if (batch[i].change[l] > g.change[l]) g.change[l] = batch[i].change[l];
    }
    not_finite = not_finite || batch[i].not_finite;
  }
  return not_finite;
}

// Lanes that have finished their part of a sweep fold their largest change
// into the sweep maximum; then every lane moves on one step.
void advance_lanes(GroupState* groups, const Plan& pl, const StretchGroups& part,
                   const Pass& pass) {
  const int period = pl.period;
  float* ring = part.ring;
  for (int m = part.m0; m < part.m1; ++m) {
    GroupState& gs = groups[m];
    for (int l = 0; l < lanes; ++l) {
      if (gs.pos[l] == period - 1) {
        const std::int32_t s = gs.sweep[l];
        if (pass.deciding && gs.rows.a0[l] < pl.n_a && s >= pass.s_begin && s <= pass.s_end) {
          float& most = ring[s % pl.ring];
          if (gs.change[l] > most) most = gs.change[l];
        }
        gs.change[l] = 0.0f;
        gs.pos[l] = 0;
        gs.sweep[l] = s + 1;
      } else {
        ++gs.pos[l];
      }
    }
  }
}

// Asks, as a step starts, for what the stretch's next step reads and this
// one does not: the records and own pressures of the next slot, the
// pressures of the slot after it (the plus-side neighbours, last written a
// sweep ago), those of the group after the stretch, in the stretch after
// it, and, when the stretch before is known to have finished this step
// (`before_done`), the row vector of its last group that the next step
// reads. A step of short rows
// is over before the processor has found these streams by itself, and a
// neighbour's row vector comes from another core's cache. Only the start of
// each row vector: the row kernels ask for the rest as they go.
void prefetch_next_step(const StepFrame& f, const Plan& pl, int m0, int m1, bool before_done) {
  constexpr std::size_t line_floats = 16;
  constexpr std::size_t most_floats = 8 * line_floats;
  const int q1 = f.q_next;
  const int q2 = q1 == pl.period - 1 ? 0 : q1 + 1;
  const std::size_t rec_floats = std::min(f.rv_rec, most_floats);
  const std::size_t p_floats = std::min(f.rv_p, most_floats);
  const int last = m1 < pl.groups ? m1 : m1 - 1;
  if (before_done && m0 > 0) {
    const float* before = f.row_p(m0 - 1, f.q);
    for (std::size_t i = 0; i < p_floats; i += line_floats) __builtin_prefetch(before + i);
  }
  for (int m = m0; m <= last; ++m) {
    if (m < m1) {
      const float* rec = f.row_rec(m, q1);
      for (std::size_t i = 0; i < rec_floats; i += line_floats) __builtin_prefetch(rec + i);
      const float* own = f.row_p(m, q1);
      for (std::size_t i = 0; i < p_floats; i += line_floats) __builtin_prefetch(own + i);
    }
    const float* after = f.row_p(m, q2);
    for (std::size_t i = 0; i < p_floats; i += line_floats) __builtin_prefetch(after + i);
  }
}

}  // namespace

void StepState::reserve(int threads, int group_capacity, std::size_t row_capacity) {
  group_capacity_ = group_capacity;
  groups_.allocate(static_cast<std::size_t>(group_capacity));
  scratch_ = std::make_unique<StepScratch[]>(static_cast<std::size_t>(threads));
  for (int k = 0; k < threads; ++k) {
    StepScratch& l = scratch_[static_cast<std::size_t>(k)];
    l.kernel_scratch.allocate(static_cast<std::size_t>(max_batch) * row_capacity * lanes);
    l.shifted_p.allocate(static_cast<std::size_t>(max_shifted) * row_capacity * lanes);
    l.shifted_coef.allocate(static_cast<std::size_t>(max_shifted) * row_capacity *
                            compact_record_floats);
    l.batch.assign(static_cast<std::size_t>(group_capacity), RowVector{});
    l.batch_group.assign(static_cast<std::size_t>(group_capacity), 0);
  }
}

void StepState::arrange(const Plan& plan) {
  assert(plan.groups <= group_capacity_);
  GroupState* gs = groups_.data();
  for (int m = 0; m < plan.groups; ++m) gs[m].rows = group_rows(plan, m);
}

void StepState::place_lanes(int m0, int m1, std::int64_t t, int period) {
  for (int m = m0; m < m1; ++m) lsor_fast_detail::place_lanes(groups_.data()[m], t, period);
}

bool StepState::take(const StepInputs& c, int k, const StretchGroups& part, std::int64_t t,
                     const Pass& pass, bool before_done) {
  // A copy of its own, which no store through a row vector can touch (see
  // StepFrame).
  const Plan pl = c.plan;
  StepScratch& local = scratch_[static_cast<std::size_t>(k)];
  GroupState* const states = groups_.data();
  const int m0 = part.m0;
  const int m1 = part.m1;
  const StepFrame f(c.rows, c.kept, pl, t);
  if (!pl.bands()) prefetch_next_step(f, pl, m0, m1, before_done);

  // Gather the stretch's row vectors of slot q, and solve them whenever the
  // batch list is full (or, for bands, the shifted copies would be used up).
  RowVector* const batch = local.batch.data();
  std::int32_t* const batch_group = local.batch_group.data();
  const int capacity = group_capacity_;
  bool not_finite = false;
  int shifted = 0;
  int count = 0;
  for (int m = m0; m < m1; ++m) {
    const LaneMasks masks = lane_masks(pl, states[m], pass);
    if (masks.active == 0) continue;
    RowVector& rv = batch[count];
    batch_group[count] = m;
    ++count;
    start_row_vector(rv, f, m, masks);
    if (!pl.bands()) {
      link_consecutive_rows(rv, f, m, masks);
      if (count == capacity) {
        not_finite = solve_batch(c, local, states, count) || not_finite;
        count = 0;
      }
      continue;
    }
    shifted = link_band_ends(rv, local, pl, f, m, shifted);
    if (shifted + 2 > max_shifted || count == capacity) {
      // Solve what is gathered before the shifted copies are needed again.
      not_finite = solve_batch(c, local, states, count) || not_finite;
      count = 0;
      shifted = 0;
    }
  }
  if (count > 0) not_finite = solve_batch(c, local, states, count) || not_finite;
  advance_lanes(states, pl, part, pass);
  return not_finite;
}

}  // namespace varek::flow::lsor_fast_detail
