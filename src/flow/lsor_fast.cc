// The fast line solver: layout, schedule, threads and the undoing of
// speculative sweeps. The arithmetic of a row lives in lsor_fast_rows.h.
//
// Rows are named (a, b): a along the "lane axis" (y or z), b along the other.
//
// Layout. Row (a, b) of sweep s is solved at step (s - 1) * period +
// phase(a, b) and kept in slot phase mod period:
//   - both y and z have more than one block: phase = a + b, period = the
//     count along b; group m holds rows 4m .. 4m + 3 along a, lane j row
//     4m + j, with one row vector per slot. The b neighbours of a row sit in
//     the same lane of the slot before or after its own; its a neighbours in
//     the lane before or after, of the same slot before or after, the lane
//     before lane 0 (after lane 3) being lane 3 (lane 0) of the group before
//     (after). The kernels take the a neighbours of four rows from two row
//     vectors, shifted by one lane.
//   - one of y and z has a single block: phase = a, period = the band length;
//     the rows along a are cut into bands, the row vectors are sets of four
//     bands (lane j band j), the slots the positions within the bands; at
//     the ends of the bands a neighbour comes from the lane before or after
//     (copied, shifted by one lane, for the step).
// In both cases the a-1 and b-1 neighbours of a row were solved one step
// earlier in the same sweep, the a+1 and b+1 neighbours one step later in the
// previous sweep, and the rows of one step are independent.
//
// Threads. The groups are cut into runs of consecutive ones. Any thread may
// take the next step of a run once the run before it has finished the step
// before and the run after it the step period - 1 steps before. So the runs
// form a chain in which each may drift up to period - 2 steps ahead of the
// next, which absorbs the short delays of one thread (a cache miss, an
// interrupt, a processor shared with other work). Each thread owns a share
// of the runs and keeps to it, so that their data stay in its caches; only a
// thread that has waited long (the owner it waits for has probably lost its
// processor) takes a ready run of another.
//
// Division. The chain moves at the pace of its slowest run, and the threads
// of one machine are not equally fast (a processor shared with other work,
// a core of its own or not). So with lanes along a every run times its
// steps, and every thousand steps or so all runs pause at the same step while
// the first thread moves the borders between the runs: each gets as many
// groups as its owner's pace allows in the time the slowest needs. A group's
// rows and state go with it; all runs being at the same step, every
// neighbour is as far as before.
//
// Speculation. Rows of sweeps not yet known to be needed are solved up to K
// sweeps ahead of the last sweep known to be needed. Every row writes its
// values of sweeps K, 2K, 3K, ... into two alternating kept states (the
// initial pressures stand for sweep 0). When sweep S turns out to be the last
// one (dmax <= tolerance), the state of sweep floor(S / K) * K is restored and
// the sweeps after it are solved again up to S, leaving the rows of later
// sweeps alone. No row runs more than K sweeps ahead of the last needed sweep,
// so that kept state is still intact. A solve that reaches the iteration
// limit never solves a row beyond it, so its last state needs no restoring.
#include "lsor_fast.h"
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <vector>

#include "lsor_fast_buffer.h"
#include "lsor_fast_kernel.h"
#include "lsor_fast_pace.h"
#include "lsor_fast_plan.h"
#include "lsor_fast_threads.h"

namespace varek::flow {

namespace {

using lsor_fast_detail::AlignedBuffer;
using lsor_fast_detail::Backoff;
using lsor_fast_detail::compact_record_floats;
using lsor_fast_detail::cpu_relax;
using lsor_fast_detail::d_ym;
using lsor_fast_detail::d_yp;
using lsor_fast_detail::d_zm;
using lsor_fast_detail::d_zp;
using lsor_fast_detail::direction_count;
using lsor_fast_detail::full_record_floats;
using lsor_fast_detail::choose_plan;
using lsor_fast_detail::floor_div;
using lsor_fast_detail::GroupRows;
using lsor_fast_detail::KernelTable;
using lsor_fast_detail::lanes;
using lsor_fast_detail::max_batch;
using lsor_fast_detail::PhaseExtent;
using lsor_fast_detail::Plan;
using lsor_fast_detail::plan_counts_fit;
using lsor_fast_detail::r_ratio;
using lsor_fast_detail::r_pivot;
using lsor_fast_detail::r_rhs;
using lsor_fast_detail::r_sub;
using lsor_fast_detail::r_ym;
using lsor_fast_detail::r_yp;
using lsor_fast_detail::r_zm;
using lsor_fast_detail::r_zp;
using lsor_fast_detail::RowPlace;
using lsor_fast_detail::RowVector;
using lsor_fast_detail::step_never;
using lsor_fast_detail::SweepThreads;

// Row vectors a run may need shifted copies of in one step (lines).
constexpr int max_shifted = 4;

// The fewest sweeps between kept states, unless asked otherwise.
constexpr int min_checkpoint_interval = 16;

std::uint32_t bits_of(float v) {
  std::uint32_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The split of `count` row vectors into kernel calls of at most max_batch,
// avoiding a lone row vector where possible (its elimination chain would run
// without company).
int next_batch(int remaining) {
  int b = std::min(remaining, max_batch);
  if (remaining - b == 1 && b > 2) --b;
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------

struct LsorFastWorkspace::Impl {
  std::size_t capacity = 0;  // cells of the interleaved arrays
  std::size_t row_capacity = 0;
  int ring_capacity = 0;
  int group_capacity = 0;

  AlignedBuffer<float> p;
  AlignedBuffer<float> kept[2];
  AlignedBuffer<float> rec, rhs_ends;
  // Compact records of a row vector that are all +0.0: the minus-side
  // coefficients beyond the first row of all, a face's. Every minus-side
  // coefficient is then read at the same distance from the next, which the
  // kernels know.
  AlignedBuffer<float> face_records;

  // A run of groups: the threads take turns at it, one step at a time.
  struct alignas(64) RunSync {
    std::atomic<std::int64_t> progress{0};  // steps finished (step_never: all)
    std::atomic<bool> busy{false};          // a thread is at it
    std::atomic<std::int32_t> sweeps_done{0};
    // Set when the phase starts, by the thread at it, or when the rows are
    // divided anew (while every run is held); read by any thread looking for
    // work.
    std::atomic<std::int64_t> phase_min{0}, t_last{0}, phase_end{0};
    std::int32_t published = 0;
    float* ring = nullptr;  // sweep maxima of its lanes, by sweep mod ring
    // Time spent in its steps since the rows were last divided, by the
    // thread at it.
    std::int64_t busy_ns = 0, timed_steps = 0;
    double ns_per_group = 0.0;  // its owner's measured pace, smoothed
  };
  struct alignas(64) ThreadLocal {
    AlignedBuffer<double> scratch;
    AlignedBuffer<float> shifted_p;  // max_shifted row vectors
    AlignedBuffer<float> shifted_coef;
    std::vector<RowVector> batch;     // row vectors of one step
    std::vector<std::int32_t> batch_group;
  };
  std::unique_ptr<RunSync[]> runs;
  AlignedBuffer<float> rings;
  std::unique_ptr<ThreadLocal[]> local;
  std::vector<std::int32_t> first_group;  // per run, and one past the last
  std::vector<double> pace;  // per run, for dividing the rows anew
  std::vector<int> count;
  alignas(64) std::atomic<int> runs_left{0};

  // Per group: where its lanes are, and their current sweep, position within
  // it and largest change so far in it.
  struct GroupState {
    GroupRows info;
    std::int32_t sweep[lanes];
    std::int32_t pos[lanes];
    float change[lanes];
  };
  AlignedBuffer<GroupState> group_state;

  alignas(64) std::atomic<std::int32_t> decided{0};
  // No run starts this step until the rows are divided anew (step_never: no
  // such pause).
  alignas(64) std::atomic<std::int64_t> pause_at{0};
  alignas(64) std::atomic<bool> stop{false};
  std::atomic<bool> not_finite{false};  // compact records met a value that is not finite

  SweepThreads pool;
  int threads = 1;

  // The solve lsor_fast_prepare laid out.
  Plan plan;
  const KernelTable* kernels = nullptr;
  bool prepared = false;
  std::int32_t reported = 0;  // sweeps reported by an attempt that must be done again
};

LsorFastWorkspace::LsorFastWorkspace() : impl_(std::make_unique<Impl>()) {}
LsorFastWorkspace::~LsorFastWorkspace() = default;

int LsorFastWorkspace::threads() const { return impl_->threads; }

void LsorFastWorkspace::reserve(std::size_t cells, std::size_t row_capacity, int threads) {
  // Precondition: at least the calling thread works.
  assert(threads >= 1);
  Impl& w = *impl_;
  row_capacity = std::max<std::size_t>(row_capacity, 1);
  // Lane padding at most doubles a grid whose lane axis has two or more rows;
  // the bands of a thin grid take at most 8 rows of the longest side.
  w.capacity = 2 * cells + 8 * row_capacity;
  w.row_capacity = row_capacity;
  w.ring_capacity = static_cast<int>(2 * row_capacity + 32);
  w.group_capacity = static_cast<int>(row_capacity + 8);
  const std::size_t row_vectors = w.capacity / lanes + 1;
  w.p.allocate(w.capacity);
  w.kept[0].allocate(w.capacity);
  w.kept[1].allocate(w.capacity);
  w.rec.allocate(w.capacity / lanes * full_record_floats);
  w.rhs_ends.allocate(row_vectors * 2 * lanes);
  w.face_records.allocate(row_capacity * compact_record_floats);
  std::fill(w.face_records.data(), w.face_records.data() + row_capacity * compact_record_floats,
            0.0f);
  w.threads = threads;
  w.runs = std::make_unique<Impl::RunSync[]>(static_cast<std::size_t>(w.group_capacity));
  w.rings.allocate(static_cast<std::size_t>(w.group_capacity) *
                   static_cast<std::size_t>(w.ring_capacity));
  for (int r = 0; r < w.group_capacity; ++r) {
    w.runs[static_cast<std::size_t>(r)].ring =
        w.rings.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w.ring_capacity);
  }
  w.local = std::make_unique<Impl::ThreadLocal[]>(static_cast<std::size_t>(threads));
  for (int k = 0; k < threads; ++k) {
    Impl::ThreadLocal& l = w.local[static_cast<std::size_t>(k)];
    l.scratch.allocate(static_cast<std::size_t>(max_batch) * row_capacity * lanes);
    l.shifted_p.allocate(static_cast<std::size_t>(max_shifted) * row_capacity * lanes);
    l.shifted_coef.allocate(static_cast<std::size_t>(max_shifted) * row_capacity *
                            compact_record_floats);
    l.batch.assign(static_cast<std::size_t>(w.group_capacity), RowVector{});
    l.batch_group.assign(static_cast<std::size_t>(w.group_capacity), 0);
  }
  w.first_group.assign(static_cast<std::size_t>(w.group_capacity) + 1, 0);
  w.pace.assign(static_cast<std::size_t>(w.group_capacity), 0.0);
  w.count.assign(static_cast<std::size_t>(w.group_capacity), 0);
  w.group_state.allocate(static_cast<std::size_t>(w.group_capacity));
  w.pool.start(threads);
}

// Every allocation of reserve above, with the same sizes; what a solve
// writes follows its layout (lsor_fast_prepare, Solve::arrange and
// Solve::load): the interleaved arrays up to the row vectors it uses, with
// compact records (full ones, taken only when a value stops being finite,
// write up to 12 bytes more per block), a sweep-maximum ring per run, a
// state per group, and the row buffers of its threads as long as its rows.
StorageNeed LsorFastWorkspace::storage_need(std::size_t cells, std::size_t row_capacity,
                                            int threads, std::span<const OrientedGrid> solves) {
  using Bytes = std::uint64_t;
  const Bytes rc = std::max<Bytes>(row_capacity, 1);
  const Bytes capacity = saturating_add(saturating_mul(2, cells), saturating_mul(8, rc));
  const Bytes ring_capacity = saturating_add(saturating_mul(2, rc), 32);
  const Bytes group_capacity = saturating_add(rc, 8);
  const Bytes row_vectors = saturating_add(capacity / lanes, 1);
  const Bytes workers = static_cast<Bytes>(std::max(threads, 1));

  Bytes p_written = 0, rec_written = 0, ends_written = 0, rings_written = 0, groups_written = 0;
  // Per solve, its rows' length and the threads that work on them.
  std::vector<std::pair<Bytes, Bytes>> rows_and_threads;
  bool every_byte = false;
  for (const OrientedGrid& g : solves) {
    if (!plan_counts_fit(g)) {
      every_byte = true;
      break;
    }
    const Plan pl = choose_plan(g, static_cast<int>(workers), false);
    const Bytes nx = static_cast<Bytes>(g.nx);
    p_written = std::max<Bytes>(p_written, pl.used_cells());
    rec_written = std::max(rec_written, pl.row_vectors() * nx * compact_record_floats);
    ends_written = std::max<Bytes>(ends_written, pl.row_vectors() * 2 * lanes);
    rings_written =
        std::max(rings_written, saturating_mul(static_cast<Bytes>(pl.runs), ring_capacity));
    groups_written = std::max(groups_written, static_cast<Bytes>(pl.groups));
    rows_and_threads.emplace_back(nx, static_cast<Bytes>(pl.threads));
  }
  if (every_byte) {
    p_written = rec_written = ends_written = rings_written = groups_written =
        std::numeric_limits<Bytes>::max();
    rows_and_threads.assign(1, {rc, workers});
  }

  StorageNeed need = written_array(1, sizeof(Impl));
  need += AlignedBuffer<float>::need(capacity, p_written) * 3;  // p and the two kept states
  need += AlignedBuffer<float>::need(saturating_mul(capacity / lanes, full_record_floats),
                                     rec_written);
  need += AlignedBuffer<float>::need(saturating_mul(row_vectors, 2 * lanes), ends_written);
  const Bytes face_floats = saturating_mul(rc, compact_record_floats);
  need += AlignedBuffer<float>::need(face_floats, face_floats);
  need += written_array(group_capacity, sizeof(Impl::RunSync));
  need += AlignedBuffer<float>::need(saturating_mul(group_capacity, ring_capacity),
                                     rings_written);
  // Each thread's own: row buffers, written by the threads a solve uses, and
  // the batch lists, written when reserved.
  const auto row_buffers = [&](Bytes written_row) {
    const Bytes row = std::min(written_row, rc);
    return AlignedBuffer<double>::need(saturating_mul(rc, max_batch * lanes),
                                       saturating_mul(row, max_batch * lanes)) +
           AlignedBuffer<float>::need(saturating_mul(rc, max_shifted * lanes),
                                      saturating_mul(row, max_shifted * lanes)) +
           AlignedBuffer<float>::need(saturating_mul(rc, max_shifted * compact_record_floats),
                                      saturating_mul(row, max_shifted * compact_record_floats)) +
           written_array(group_capacity, sizeof(RowVector) + sizeof(std::int32_t));
  };
  need += written_array(workers, sizeof(Impl::ThreadLocal));
  for (Bytes k = 0; k < workers; ++k) {
    Bytes row = 0;  // the longest rows thread k works on
    for (const auto& [length, used] : rows_and_threads) {
      if (k < used) row = std::max(row, length);
    }
    need += row_buffers(row);
  }
  need += written_array(saturating_add(group_capacity, 1), sizeof(std::int32_t));  // first_group
  need += written_array(group_capacity, sizeof(double) + sizeof(int));             // pace, count
  need += AlignedBuffer<Impl::GroupState>::need(group_capacity, groups_written);
  need += thread_storage_need() * (workers - 1);
  return need;
}

// One rule for the run's thread count, shared with the other per-block work.
int lsor_threads_from_environment() { return worker_threads(); }

bool lsor_avx2_available() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

namespace {

// One solve in progress.
class Solve {
 public:
  Solve(LsorFastWorkspace::Impl& w, Plan& plan, const KernelTable& kernels,
        const LsorControls& controls)
      : w_(w), plan_(plan), kernels_(kernels), controls_(controls) {}

  // Lays the rows out in groups and runs and chooses K.
  void arrange(int requested_interval);
  void load(const PressureSystem& system, bool allow_compact);
  void store(float* p) const;
  LsorOutcome run();
  // Whether a value that is not finite turned up with compact records; the
  // solve must then be done again with full records.
  bool needs_full_records() const { return restart_; }
  // Sweeps already reported through on_sweep (not reported again).
  std::int32_t reported() const { return reported_; }
  void skip_reports_up_to(std::int32_t sweep) { reported_ = sweep; }

 private:
  struct Phase {
    std::int32_t s_begin = 1, s_end = 1;
    bool deciding = false;  // the first pass: gates, kept states, sweep maxima
  };

  void locate(int iy, int iz, std::size_t& rv, int& lane) const;
  void run_phase(const Phase& phase);
  void work(int k, const Phase& phase);
  bool ready(int r, std::int64_t t, const Phase& phase) const;
  void step(int k, int r, std::int64_t t, const Phase& phase);
  void run_batch(int k, RowVector* batch, std::int32_t* batch_group, int count);
  void coordinate();
  void rebalance(const Phase& phase);
  void set_run_extent(int r, const Phase& phase);
  // The first step and the last phase of the live lanes of groups m0 .. m1 - 1
  // (phase_end < 0: padding only).
  void groups_extent(int m0, int m1, std::int64_t& phase_min, std::int64_t& phase_end) const;

  LsorFastWorkspace::Impl& w_;
  Plan& plan_;
  const KernelTable& kernels_;
  const LsorControls& controls_;

  // Decisions, made by the calling thread (worker 0).
  std::int32_t next_sweep_ = 1;
  bool found_ = false;
  std::int32_t last_sweep_ = 0;
  float last_dmax_ = 0.0f;
  bool converged_ = false;
  bool restart_ = false;
  std::int32_t reported_ = 0;
  std::exception_ptr error_;

};

void Solve::arrange(int requested_interval) {
  Plan& pl = plan_;
  LsorFastWorkspace::Impl::GroupState* gs = w_.group_state.data();
  std::int64_t last_phase = 0;  // the latest phase at which a lane ends a sweep
  for (int m = 0; m < pl.groups; ++m) {
    GroupRows& info = gs[m].info;
    info = lsor_fast_detail::group_rows(pl, m);
    for (int l = 0; l < lanes; ++l) {
      if (info.a0[l] < pl.n_a) {
        last_phase = std::max<std::int64_t>(last_phase, info.origin[l] + pl.period - 1);
      }
    }
  }
  // Runs of consecutive groups, as even as possible.
  lsor_fast_detail::divide_evenly(pl.groups, pl.runs, w_.first_group.data());

  // No row may run so far ahead that the sweep decided next cannot finish.
  const int k_min = static_cast<int>(1 + last_phase / pl.period);
  // Keeping a state copies every row; repeating after the last sweep costs
  // on average half the interval in sweeps. At least 16 keeps the copies a
  // small part of the work when few sweeps are in flight (one thread).
  int kk = std::max(k_min + std::max(2, k_min / 4), min_checkpoint_interval);
  if (requested_interval > 0) kk = std::max(k_min, requested_interval);
  kk = std::min(kk, w_.ring_capacity - 2);
  // Precondition of the schedule: the ring holds a sweep maximum per sweep in flight.
  assert(kk >= k_min);
  pl.kept_interval = kk;
  pl.ring = kk + 2;
}

void Solve::locate(int iy, int iz, std::size_t& rv, int& lane) const {
  const RowPlace place = lsor_fast_detail::locate(plan_, iy, iz);
  rv = place.row_vector;
  lane = place.lane;
}

void Solve::load(const PressureSystem& system, bool allow_compact) {
  Plan& pl = plan_;
  const std::size_t nx = static_cast<std::size_t>(pl.nx);
  const std::size_t ny = static_cast<std::size_t>(pl.ny);
  const std::size_t nxy = nx * ny;
  const std::size_t cells = nxy * static_cast<std::size_t>(pl.nz);
  const float* diag = system.diag.data();
  const float* xplus = system.xplus.data();
  const float* xminus = system.xminus.data();
  const float* yplus = system.yplus.data();
  const float* yminus = system.yminus.data();
  const float* zplus = system.zplus.data();
  const float* zminus = system.zminus.data();
  const float* rhs = system.rhs.data();

  // The copy is spread over the solve's threads, in parts of their own (a
  // large grid's copy is a few per cent of a fast solve).
  const int parts = static_cast<int>(std::clamp<std::size_t>(cells / 32768, 1, static_cast<std::size_t>(w_.threads)));
  auto in_parts = [&](std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::function<void(int)> job = [&](int k) {
      body(n * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts),
           n * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(parts));
    };
    w_.pool.run(parts, job);
  };

  // Compact records need the assembled form, compared bit for bit: the
  // minus-side coefficients are the plus-side ones of the neighbour, the
  // coefficients towards a face are +0.0, the right-hand side is +0.0 inside
  // the rows and never -0.0 at their ends, and the pressures are finite
  // (see lsor_fast_rows.h).
  std::atomic<bool> compact{allow_compact};
  if (allow_compact) {
    in_parts(cells, [&](std::size_t begin, std::size_t end) {
      bool ok = true;
      for (std::size_t i = begin; ok && i < end; ++i) {
        const std::size_t ix = i % nx, iy = (i / nx) % ny, iz = i / nxy;
        if (pl.has_y) {
          if (bits_of(yminus[i]) != (iy == 0 ? 0u : bits_of(yplus[i - nx]))) ok = false;
          if (iy + 1 == ny && bits_of(yplus[i]) != 0u) ok = false;
        }
        if (pl.has_z) {
          if (bits_of(zminus[i]) != (iz == 0 ? 0u : bits_of(zplus[i - nxy]))) ok = false;
          if (iz + 1 == static_cast<std::size_t>(pl.nz) && bits_of(zplus[i]) != 0u) ok = false;
        }
        if (ix != 0 && ix + 1 != nx && bits_of(rhs[i]) != 0u) ok = false;
        if (bits_of(rhs[i]) == 0x80000000u) ok = false;
        if (!std::isfinite(system.p[i])) ok = false;
      }
      if (!ok) compact.store(false, std::memory_order_relaxed);
    });
  }
  pl.full = !compact.load(std::memory_order_relaxed);
  const std::size_t rf = static_cast<std::size_t>(pl.record_floats());

  // Padding lanes get an equation of their own that keeps every value a
  // plain 1 (pivot 1, sub-diagonal -1, right-hand side 1 in the first
  // element): no quotient near zero, no value that is not finite.
  const std::size_t used = pl.used_cells();
  float* p = w_.p.data();
  float* rec = w_.rec.data();
  float* ends_all = w_.rhs_ends.data();
  in_parts(pl.row_vectors(), [&](std::size_t begin, std::size_t end) {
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

  // Rows by their number iz * ny + iy; each writes its own lane.
  in_parts(static_cast<std::size_t>(pl.nz) * ny, [&](std::size_t begin, std::size_t end) {
    for (std::size_t row = begin; row < end; ++row) {
      const int iy = static_cast<int>(row % ny), iz = static_cast<int>(row / ny);
      const std::size_t r0 = row * nx;
      std::size_t rv = 0;
      int lane = 0;
      locate(iy, iz, rv, lane);
      float* pr = p + rv * nx * lanes + lane;
      float* cr = rec + rv * nx * rf;
      float* ends = w_.rhs_ends.data() + rv * 2 * lanes + lane;
      ends[0] = rhs[r0];
      ends[lanes] = rhs[r0 + nx - 1];
      // The elimination of the row matrix, once for the whole solve: the
      // same operations as solve_tridiagonal's, so the same pivots and ratios.
      float pivot = diag[r0];
      for (std::size_t k = 0; k < nx; ++k) {
        const std::size_t i = r0 + k;
        float* c = cr + k * rf;
        pr[k * lanes] = system.p[i];
        c[r_pivot + lane] = pivot;
        c[r_sub + lane] = xminus[i];
        c[r_yp + lane] = yplus[i];
        c[r_zp + lane] = zplus[i];
        if (pl.full) {
          c[r_ym + lane] = yminus[i];
          c[r_zm + lane] = zminus[i];
          c[r_rhs + lane] = rhs[i];
        }
        if (k + 1 < nx) {
          const float ratio = elimination_ratio(xplus[i], pivot);
          c[r_ratio + lane] = ratio;
          pivot = next_pivot(diag[i + 1], xminus[i + 1], ratio);
        }
      }
    }
  });
  // The initial pressures stand for sweep 0.
  float* kept0 = w_.kept[0].data();
  in_parts(used, [&](std::size_t begin, std::size_t end) {
    std::copy(p + begin, p + end, kept0 + begin);
  });
}

void Solve::store(float* out) const {
  const Plan& pl = plan_;
  const std::size_t nx = static_cast<std::size_t>(pl.nx);
  const float* p = w_.p.data();
  for (int iz = 0; iz < pl.nz; ++iz) {
    for (int iy = 0; iy < pl.ny; ++iy) {
      const std::size_t r0 =
          (static_cast<std::size_t>(iz) * static_cast<std::size_t>(pl.ny) +
           static_cast<std::size_t>(iy)) * nx;
      std::size_t rv = 0;
      int lane = 0;
      locate(iy, iz, rv, lane);
      const float* pr = p + rv * nx * lanes + lane;
      for (std::size_t k = 0; k < nx; ++k) out[r0 + k] = pr[k * lanes];
    }
  }
}

void Solve::coordinate() {
  const int runs = plan_.runs;
  while (!found_) {
    const std::int32_t s = next_sweep_;
    for (int r = 0; r < runs; ++r) {
      if (w_.runs[static_cast<std::size_t>(r)].sweeps_done.load(std::memory_order_acquire) < s) {
        return;
      }
    }
    if (w_.not_finite.load(std::memory_order_relaxed)) {
      // Every row of this sweep is done, and one of them (or of a later
      // sweep) met a value that is not finite: this sweep is not reported.
      found_ = true;
      restart_ = true;
      w_.stop.store(true, std::memory_order_release);
      return;
    }
    // The largest change of the sweep: a maximum of non-negative values, the
    // same whichever run found which part of it.
    float dmax = 0.0f;
    const std::size_t slot = static_cast<std::size_t>(s % plan_.ring);
    for (int r = 0; r < runs; ++r) {
      float& v = w_.runs[static_cast<std::size_t>(r)].ring[slot];
      if (v > dmax) dmax = v;
      v = 0.0f;
    }
    if (controls_.on_sweep && s > reported_) {
      reported_ = s;
      try {
        controls_.on_sweep(s, dmax);
      } catch (...) {
        error_ = std::current_exception();
        found_ = true;
        w_.stop.store(true, std::memory_order_release);
        return;
      }
    }
    const bool converged = dmax <= controls_.tolerance;
    if (converged || s >= controls_.max_iterations) {
      found_ = true;
      last_sweep_ = s;
      last_dmax_ = dmax;
      converged_ = converged;
      w_.stop.store(true, std::memory_order_release);
      return;
    }
    w_.decided.store(s, std::memory_order_release);
    ++next_sweep_;
  }
}

// Copies row vector v shifted up by one lane (lane j takes lane j - 1, lane 0
// takes lane 3 of u), pressures and, when asked, the coefficient field that
// stands for the minus-side coefficient. Where lane 0 is the first row of all
// (u is v then), its coefficient is the face coefficient +0.0.
void shift_up(float* dst_p, float* dst_c, const float* v, const float* u, const float* vc,
              const float* uc, int rf, int nx, bool lane0_face) {
  for (int k = 0; k < nx; ++k) {
    const float* vk = v + k * lanes;
    const float* uk = u + k * lanes;
    float* d = dst_p + k * lanes;
    d[0] = uk[3];
    d[1] = vk[0];
    d[2] = vk[1];
    d[3] = vk[2];
  }
  if (dst_c != nullptr) {
    for (int k = 0; k < nx; ++k) {
      const float* vk = vc + k * rf;
      const float* uk = uc + k * rf;
      float* d = dst_c + k * rf;
      d[0] = lane0_face ? 0.0f : uk[3];
      d[1] = vk[0];
      d[2] = vk[1];
      d[3] = vk[2];
    }
  }
}

// Lane j takes lane j + 1 of v, lane 3 takes lane 0 of u.
void shift_down(float* dst_p, const float* v, const float* u, int nx) {
  for (int k = 0; k < nx; ++k) {
    const float* vk = v + k * lanes;
    const float* uk = u + k * lanes;
    float* d = dst_p + k * lanes;
    d[0] = vk[1];
    d[1] = vk[2];
    d[2] = vk[3];
    d[3] = uk[0];
  }
}

void Solve::run_batch(int k, RowVector* batch, std::int32_t* batch_group, int count) {
  const Plan& pl = plan_;
  LsorFastWorkspace::Impl::ThreadLocal& local = w_.local[static_cast<std::size_t>(k)];
  const float relaxation = controls_.relaxation_factor;
  const float w1 = static_cast<float>(1.0 - static_cast<double>(relaxation));
  // Row vectors whose four lanes are all updated first, then the others
  // (padding lanes, rows outside the sweeps being solved), each with its kernel.
  int unmasked = 0;
  for (int i = 0; i < count; ++i) {
    if (batch[i].active == 0xFu) {
      if (i != unmasked) {  // a row vector is large: no copies for nothing
        std::swap(batch[i], batch[unmasked]);
        std::swap(batch_group[i], batch_group[unmasked]);
      }
      ++unmasked;
    }
  }
  for (int masked = 0; masked < 2; ++masked) {
    const lsor_fast_detail::RowKernel kernel =
        pl.bands() ? kernels_.kernel[pl.full][masked][pl.has_y][pl.has_z]
                 : kernels_.shifted[pl.full][masked][pl.lanes_along_y];
    const int begin = masked ? unmasked : 0, end = masked ? count : unmasked;
    for (int i = begin; i < end;) {
      const int b = next_batch(end - i);
      kernel(batch + i, b, pl.nx, relaxation, w1, local.scratch.data());
      i += b;
    }
  }
  // Kept states: the new values of the lanes that end a sweep K, 2K, ...
  for (int i = 0; i < count; ++i) {
    const RowVector& rv = batch[i];
    if (rv.checkpoint == 0) continue;
    if (rv.checkpoint == 0xFu) {
      std::memcpy(rv.checkpoint_p, rv.p,
                  static_cast<std::size_t>(pl.nx) * lanes * sizeof(float));
      continue;
    }
    for (int l = 0; l < lanes; ++l) {
      if ((rv.checkpoint >> l & 1u) == 0) continue;
      for (int e = 0; e < pl.nx; ++e) {
        rv.checkpoint_p[e * lanes + l] = rv.p[e * lanes + l];
      }
    }
  }
  bool not_finite = false;
  for (int i = 0; i < count; ++i) {
    LsorFastWorkspace::Impl::GroupState& g = w_.group_state.data()[batch_group[i]];
    for (int l = 0; l < lanes; ++l) {
      if (batch[i].change[l] > g.change[l]) g.change[l] = batch[i].change[l];
    }
    not_finite = not_finite || batch[i].not_finite;
  }
  if (not_finite) w_.not_finite.store(true, std::memory_order_relaxed);
}

void Solve::step(int k, int r, std::int64_t t, const Phase& phase) {
  const Plan& pl = plan_;
  LsorFastWorkspace::Impl::ThreadLocal& local = w_.local[static_cast<std::size_t>(k)];
  const int m0 = w_.first_group[static_cast<std::size_t>(r)];
  const int m1 = w_.first_group[static_cast<std::size_t>(r) + 1];
  const int period = pl.period;
  const int q = static_cast<int>(t % period);
  const int q_prev = q == 0 ? period - 1 : q - 1;
  const int q_next = q == period - 1 ? 0 : q + 1;
  const int kk = pl.kept_interval;
  const int nx = pl.nx;
  const int rf = pl.record_floats();
  const std::size_t rv_p = static_cast<std::size_t>(nx) * lanes;
  const std::size_t rv_rec = static_cast<std::size_t>(nx) * static_cast<std::size_t>(rf);
  float* p = w_.p.data();
  const float* rec = w_.rec.data();
  auto row_p = [&](int m, int slot) { return p + pl.row_vector(m, slot) * rv_p; };
  auto row_rec = [&](int m, int slot) { return rec + pl.row_vector(m, slot) * rv_rec; };

  // Directions of the a and b neighbours, the side (0: y, 1: z) of each, and
  // the plus field whose values the minus neighbour lends.
  const int am = pl.lanes_along_y ? d_ym : d_zm;
  const int ap = pl.lanes_along_y ? d_yp : d_zp;
  const int bm = pl.lanes_along_y ? d_zm : d_ym;
  const int bp = pl.lanes_along_y ? d_zp : d_yp;
  const int a_side = pl.lanes_along_y ? 0 : 1;
  const int b_side = 1 - a_side;
  const int a_field = pl.lanes_along_y ? r_yp : r_zp;
  const int b_field = pl.lanes_along_y ? r_zp : r_yp;

  RowVector* batch = local.batch.data();
  std::int32_t* batch_group = local.batch_group.data();
  int shifted = 0;
  int count = 0;
  for (int m = m0; m < m1; ++m) {
    LsorFastWorkspace::Impl::GroupState& gs = w_.group_state.data()[m];
    const GroupRows& info = gs.info;
    unsigned active = 0, a_first = 0, a_last = 0, b_first = 0, b_last = 0, keep = 0;
    int keep_buffer = 0;
    for (int l = 0; l < lanes; ++l) {
      const std::int32_t s = gs.sweep[l];
      const int pos = gs.pos[l];
      const std::int64_t a = pl.bands() ? info.a0[l] + pos : info.a0[l];
      if (a >= pl.n_a || s < phase.s_begin || s > phase.s_end) continue;
      const unsigned bit = 1u << l;
      active |= bit;
      if (a == 0) a_first |= bit;
      if (a == pl.n_a - 1) a_last |= bit;
      if (!pl.bands()) {
        if (pos == 0) b_first |= bit;
        if (pos == period - 1) b_last |= bit;
      }
      if (phase.deciding && s % kk == 0) {
        keep |= bit;
        keep_buffer = (s / kk) % 2;
      }
    }
    if (active == 0) continue;
    RowVector& rv = batch[count];
    batch_group[count] = m;
    ++count;
    const std::size_t own = pl.row_vector(m, q);
    rv.p = p + own * rv_p;
    rv.rec = rec + own * rv_rec;
    rv.rhs_ends = w_.rhs_ends.data() + own * 2 * lanes;
    rv.active = active;
    rv.not_finite = false;
    rv.checkpoint = keep;
    rv.checkpoint_p = w_.kept[keep_buffer].data() + own * rv_p;
    for (int d = 0; d < direction_count; ++d) {
      rv.v[d] = rv.p;
      rv.across[d] = rv.p;
      rv.face[d] = 0;
    }
    rv.face[am] = a_first;
    rv.face[ap] = a_last;

    if (!pl.bands()) {
      // Consecutive rows along a: lane j's a - 1 neighbour is lane j - 1 of
      // the slot before (lane 0's: lane 3 of the group before), its a + 1
      // neighbour lane j + 1 of the slot after (lane 3's: lane 0 of the
      // group after). Beyond the first and the last group lie faces; any
      // finite values stand in there, and the face coefficient +0.0.
      rv.v[am] = row_p(m, q_prev);
      rv.across[am] = row_p(m > 0 ? m - 1 : m, q_prev);
      rv.v[ap] = row_p(m, q_next);
      rv.across[ap] = row_p(m + 1 < pl.groups ? m + 1 : m, q_next);
      rv.minus_coef[a_side] = row_rec(m, q_prev) + a_field;
      rv.minus_coef_across =
          m > 0 ? row_rec(m - 1, q_prev) + a_field : w_.face_records.data();
      // The b neighbours: the slot before or after, same lane.
      rv.v[bm] = row_p(m, q_prev);
      rv.v[bp] = row_p(m, q_next);
      rv.minus_coef[b_side] = row_rec(m, q_prev) + b_field;
      rv.face[bm] = b_first;
      rv.face[bp] = b_last;
      if (count == w_.group_capacity) {
        run_batch(k, batch, batch_group, count);
        count = 0;
      }
      continue;
    }

    // Lines: the a neighbours are the band positions before and after in
    // the same lane or, at the ends of the bands, the other end of the lane
    // before or after.
    const bool am_shift = q == 0;
    const bool ap_shift = q == period - 1;
    const int am_m = m;
    const int am_slot = am_shift ? period - 1 : q - 1;
    const int am_u = am_shift && m > 0 ? m - 1 : m;
    const int ap_m = m;
    const int ap_slot = ap_shift ? 0 : q + 1;
    const int ap_u = ap_shift && m + 1 < pl.groups ? m + 1 : m;
    if (pl.has_y || pl.has_z) {
      if (am_shift) {
        // Precondition: the plan leaves room for the shifted copies of a step.
        assert(shifted < max_shifted);
        float* sp = local.shifted_p.data() + static_cast<std::size_t>(shifted) * rv_p;
        float* sc = local.shifted_coef.data() + static_cast<std::size_t>(shifted) *
                                                    static_cast<std::size_t>(nx) *
                                                    compact_record_floats;
        ++shifted;
        shift_up(sp, pl.full ? nullptr : sc, row_p(am_m, am_slot), row_p(am_u, am_slot),
                 row_rec(am_m, am_slot) + a_field, row_rec(am_u, am_slot) + a_field, rf, nx,
                 am_u == am_m);
        rv.v[am] = sp;
        rv.minus_coef[a_side] = sc;
      } else {
        rv.v[am] = row_p(am_m, am_slot);
        rv.minus_coef[a_side] = row_rec(am_m, am_slot) + a_field;
      }
      if (ap_shift) {
        assert(shifted < max_shifted);
        float* sp = local.shifted_p.data() + static_cast<std::size_t>(shifted) * rv_p;
        ++shifted;
        shift_down(sp, row_p(ap_m, ap_slot), row_p(ap_u, ap_slot), nx);
        rv.v[ap] = sp;
      } else {
        rv.v[ap] = row_p(ap_m, ap_slot);
      }
    }
    if (shifted + 2 > max_shifted || count == w_.group_capacity) {
      // Run what is gathered before the shifted copies are needed again.
      run_batch(k, batch, batch_group, count);
      count = 0;
      shifted = 0;
    }
  }
  if (count > 0) run_batch(k, batch, batch_group, count);

  // Lanes that have finished their part of a sweep fold their largest change
  // into the sweep maximum; then every lane moves on one step.
  float* ring = w_.runs[static_cast<std::size_t>(r)].ring;
  for (int m = m0; m < m1; ++m) {
    LsorFastWorkspace::Impl::GroupState& gs = w_.group_state.data()[m];
    for (int l = 0; l < lanes; ++l) {
      if (gs.pos[l] == period - 1) {
        const std::int32_t s = gs.sweep[l];
        if (phase.deciding && gs.info.a0[l] < pl.n_a && s >= phase.s_begin && s <= phase.s_end) {
          float& r = ring[s % pl.ring];
          if (gs.change[l] > r) r = gs.change[l];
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

bool Solve::ready(int r, std::int64_t t, const Phase& phase) const {
  const Plan& pl = plan_;
  const LsorFastWorkspace::Impl::RunSync& run = w_.runs[static_cast<std::size_t>(r)];
  const std::int64_t period = pl.period;
  if (phase.deciding) {
    if (t >= w_.pause_at.load(std::memory_order_acquire)) return false;
    // No row more than K sweeps ahead of the last sweep known to be needed.
    const std::int64_t s_high =
        std::min<std::int64_t>(phase.s_end,
                               floor_div(t - run.phase_min.load(std::memory_order_relaxed),
                                         period) + 1);
    if (w_.decided.load(std::memory_order_acquire) < s_high - pl.kept_interval) {
      return false;
    }
  }
  // The run before must have finished step t - 1, the run after step
  // t + 1 - period; the runs form a chain.
  if (r > 0 &&
      w_.runs[static_cast<std::size_t>(r) - 1].progress.load(std::memory_order_acquire) < t) {
    return false;
  }
  if (r + 1 < pl.runs &&
      w_.runs[static_cast<std::size_t>(r) + 1].progress.load(std::memory_order_acquire) <
          t + 2 - period) {
    return false;
  }
  return true;
}

void Solve::work(int k, const Phase& phase) {
  const Plan& pl = plan_;
  const int runs = pl.runs;
  const std::int64_t period = pl.period;
  // Each thread keeps to runs of its own, so their data stay in its caches.
  // Only when it has waited long (the thread it waits for has probably lost
  // its processor, as on a machine with fewer cores than threads) does it
  // look at the others' runs too.
  const int own_begin = static_cast<int>(static_cast<std::int64_t>(runs) * k / pl.threads);
  const int own_end = static_cast<int>(static_cast<std::int64_t>(runs) * (k + 1) / pl.threads);
  int cursor = own_begin;
  // Steps are timed only for the division of the rows (see rebalance).
  const bool timed = phase.deciding && pl.rebalance_interval > 0 && runs >= 2;
  Backoff backoff;
  for (;;) {
    if (k == 0 && phase.deciding) {
      coordinate();
      rebalance(phase);
    }
    if (w_.stop.load(std::memory_order_acquire)) break;
    if (w_.runs_left.load(std::memory_order_acquire) == 0) break;
    bool worked = false;
    const bool anyone = backoff.long_wait();
    const int first = anyone ? 0 : own_begin;
    const int count = anyone ? runs : own_end - own_begin;
    const int start = cursor >= first && cursor < first + count ? cursor - first : 0;
    for (int i = 0; i < count && !worked; ++i) {
      const int r = first + (start + i) % count;
      LsorFastWorkspace::Impl::RunSync& run = w_.runs[static_cast<std::size_t>(r)];
      if (run.busy.load(std::memory_order_relaxed)) continue;
      std::int64_t t = run.progress.load(std::memory_order_acquire);
      if (t > run.t_last.load(std::memory_order_relaxed) || !ready(r, t, phase)) continue;
      bool idle = false;
      if (!run.busy.compare_exchange_strong(idle, true, std::memory_order_acquire)) continue;
      // Another thread may have taken a step between the look and the claim.
      t = run.progress.load(std::memory_order_relaxed);
      if (t > run.t_last.load(std::memory_order_relaxed) || !ready(r, t, phase)) {
        run.busy.store(false, std::memory_order_release);
        continue;
      }
      if (timed) {
        const auto began = std::chrono::steady_clock::now();
        step(k, r, t, phase);
        run.busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count();
        ++run.timed_steps;
      } else {
        step(k, r, t, phase);
      }
      const std::int64_t done = std::min<std::int64_t>(
          phase.s_end,
          floor_div(t - run.phase_end.load(std::memory_order_relaxed), period) + 1);
      if (done > run.published) {
        run.published = static_cast<std::int32_t>(done);
        run.sweeps_done.store(run.published, std::memory_order_release);
      }
      if (t == run.t_last.load(std::memory_order_relaxed)) {
        run.progress.store(step_never, std::memory_order_release);
        w_.runs_left.fetch_sub(1, std::memory_order_acq_rel);
      } else {
        run.progress.store(t + 1, std::memory_order_release);
      }
      run.busy.store(false, std::memory_order_release);
      cursor = r;
      worked = true;
    }
    if (!worked) backoff.pause();
    else backoff = Backoff{};
  }
  if (k == 0 && phase.deciding) {
    Backoff wait;
    while (!found_) {
      coordinate();
      if (!found_) wait.pause();
    }
  }
}

void Solve::groups_extent(int m0, int m1, std::int64_t& phase_min,
                          std::int64_t& phase_end) const {
  const PhaseExtent e = lsor_fast_detail::phase_extent(plan_, m0, m1);
  phase_min = e.first;
  phase_end = e.last;
}

void Solve::set_run_extent(int r, const Phase& phase) {
  const std::int64_t period = plan_.period;
  LsorFastWorkspace::Impl::RunSync& run = w_.runs[static_cast<std::size_t>(r)];
  std::int64_t phase_min = 0, phase_end = 0;
  groups_extent(w_.first_group[static_cast<std::size_t>(r)],
                w_.first_group[static_cast<std::size_t>(r) + 1], phase_min, phase_end);
  if (phase_end < 0) {
    // Padding only: nothing to do, and never in anybody's way.
    run.phase_min.store(0, std::memory_order_relaxed);
    run.phase_end.store(0, std::memory_order_relaxed);
    run.t_last.store(-1, std::memory_order_relaxed);
    return;
  }
  run.phase_min.store(phase_min, std::memory_order_relaxed);
  run.phase_end.store(phase_end, std::memory_order_relaxed);
  run.t_last.store((phase.s_end - 1) * period + phase_end, std::memory_order_relaxed);
}

void Solve::rebalance(const Phase& phase) {
  const std::int64_t at = w_.pause_at.load(std::memory_order_relaxed);
  if (at == step_never) return;
  const Plan& pl = plan_;
  const int runs = pl.runs;
  for (int r = 0; r < runs; ++r) {
    const std::int64_t p = w_.runs[static_cast<std::size_t>(r)].progress.load(std::memory_order_acquire);
    if (p == step_never) {
      // A run has finished: the solve is nearly done, no more pauses.
      w_.pause_at.store(step_never, std::memory_order_release);
      return;
    }
    if (p < at) return;  // not every run has come to the pause yet
  }
  // Every run has finished the steps before `at` and none may start it;
  // hold them all, so that no thread is at one while the rows move.
  for (int r = 0; r < runs; ++r) {
    std::atomic<bool>& busy = w_.runs[static_cast<std::size_t>(r)].busy;
    bool idle = false;
    while (!busy.compare_exchange_weak(idle, true, std::memory_order_acquire)) {
      idle = false;
      cpu_relax();
    }
  }
  // Each run's pace per group, smoothed, from the steps since the last
  // division.
  std::vector<double>& pace = w_.pace;
  pace.assign(static_cast<std::size_t>(runs), 0.0);
  bool measured = true;
  for (int r = 0; r < runs; ++r) {
    LsorFastWorkspace::Impl::RunSync& run = w_.runs[static_cast<std::size_t>(r)];
    const int groups = w_.first_group[static_cast<std::size_t>(r) + 1] -
                       w_.first_group[static_cast<std::size_t>(r)];
    if (const auto now = lsor_fast_detail::measured_pace(run.busy_ns, run.timed_steps, groups)) {
      run.ns_per_group = lsor_fast_detail::smoothed_pace(run.ns_per_group, *now);
      pace[static_cast<std::size_t>(r)] = run.ns_per_group;
    } else {
      measured = false;
    }
    run.busy_ns = 0;
    run.timed_steps = 0;
  }
  if (measured) {
    // The counts of groups that make the slowest run's step shortest.
    std::vector<int>& count = w_.count;
    lsor_fast_detail::divide_by_pace(
        std::span<const double>(pace.data(), static_cast<std::size_t>(runs)), pl.groups,
        std::span<int>(count.data(), static_cast<std::size_t>(runs)));
    // A run whose new rows have all finished their last sweep would never
    // come to its last step; so near the end the division stays as it is,
    // and there are no more pauses.
    bool keeps_going = true;
    for (int r = 0, m = 0; r < runs && keeps_going; ++r) {
      std::int64_t start = 0, end = 0;
      groups_extent(m, m + count[static_cast<std::size_t>(r)], start, end);
      m += count[static_cast<std::size_t>(r)];
      keeps_going = end >= 0 && (phase.s_end - 1) * static_cast<std::int64_t>(pl.period) + end >= at;
    }
    if (!keeps_going) {
      w_.pause_at.store(step_never, std::memory_order_release);
      for (int r = 0; r < runs; ++r) {
        w_.runs[static_cast<std::size_t>(r)].busy.store(false, std::memory_order_release);
      }
      return;
    }
    int m = 0;
    for (int r = 0; r < runs; ++r) {
      w_.first_group[static_cast<std::size_t>(r)] = m;
      m += count[static_cast<std::size_t>(r)];
    }
    w_.first_group[static_cast<std::size_t>(runs)] = m;
    // Every run is at `at`: its extent, and the sweeps its new rows have
    // finished.
    for (int r = 0; r < runs; ++r) {
      set_run_extent(r, phase);
      LsorFastWorkspace::Impl::RunSync& run = w_.runs[static_cast<std::size_t>(r)];
      const std::int64_t done = std::max<std::int64_t>(
          phase.s_begin - 1,
          std::min<std::int64_t>(
              phase.s_end,
              floor_div(at - 1 - run.phase_end.load(std::memory_order_relaxed), pl.period) + 1));
      run.published = static_cast<std::int32_t>(done);
      run.sweeps_done.store(run.published, std::memory_order_release);
    }
  }
  w_.pause_at.store(at + pl.rebalance_interval, std::memory_order_release);
  for (int r = 0; r < runs; ++r) {
    w_.runs[static_cast<std::size_t>(r)].busy.store(false, std::memory_order_release);
  }
}

void Solve::run_phase(const Phase& phase) {
  const Plan& pl = plan_;
  const std::int64_t period = pl.period;
  int live = 0;
  std::int64_t first_step = step_never;
  for (int r = 0; r < pl.runs; ++r) {
    LsorFastWorkspace::Impl::RunSync& run = w_.runs[static_cast<std::size_t>(r)];
    const int m0 = w_.first_group[static_cast<std::size_t>(r)];
    const int m1 = w_.first_group[static_cast<std::size_t>(r) + 1];
    set_run_extent(r, phase);
    run.busy.store(false, std::memory_order_relaxed);
    run.busy_ns = 0;
    run.timed_steps = 0;
    run.ns_per_group = 0.0;
    std::fill(run.ring, run.ring + pl.ring, 0.0f);
    if (run.t_last.load(std::memory_order_relaxed) < 0) {
      run.progress.store(step_never, std::memory_order_relaxed);
      run.sweeps_done.store(phase.s_end, std::memory_order_relaxed);
      continue;
    }
    ++live;
    // Steps before a run's first one are vacuously finished.
    const std::int64_t phase_min = run.phase_min.load(std::memory_order_relaxed);
    const std::int64_t t_first = (phase.s_begin - 1) * period + phase_min;
    first_step = std::min(first_step, t_first);
    run.published = phase.s_begin - 1;
    run.progress.store(t_first, std::memory_order_relaxed);
    run.sweeps_done.store(phase.s_begin - 1, std::memory_order_relaxed);
    for (int m = m0; m < m1; ++m) {
      LsorFastWorkspace::Impl::GroupState& gs = w_.group_state.data()[m];
      for (int l = 0; l < lanes; ++l) {
        const std::int64_t rel = t_first - gs.info.origin[l];
        const std::int64_t s = floor_div(rel, period) + 1;
        gs.sweep[l] = static_cast<std::int32_t>(s);
        gs.pos[l] = static_cast<std::int32_t>(rel - (s - 1) * period);
        gs.change[l] = 0.0f;
      }
    }
  }
  // Pauses to divide the rows anew only while deciding, with runs enough
  // (the steps are timed under the same condition, see work).
  const bool pauses = phase.deciding && pl.rebalance_interval > 0 && pl.runs >= 2 && live > 0;
  w_.pause_at.store(pauses ? first_step + pl.rebalance_interval : step_never,
                    std::memory_order_relaxed);
  w_.runs_left.store(live, std::memory_order_relaxed);
  w_.decided.store(phase.s_begin - 1, std::memory_order_relaxed);
  w_.stop.store(false, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const std::function<void(int)> job = [this, &phase](int k) { work(k, phase); };
  w_.pool.run(pl.threads, job);
}

LsorOutcome Solve::run() {
  LsorOutcome out;
  const Plan& pl = plan_;
  Phase first;
  first.s_begin = 1;
  first.s_end = controls_.max_iterations;
  first.deciding = true;
  next_sweep_ = 1;
  found_ = false;
  restart_ = false;
  w_.not_finite.store(false, std::memory_order_relaxed);
  run_phase(first);
  if (error_) std::rethrow_exception(error_);
  if (restart_) return out;

  out.sweeps = last_sweep_;
  out.dmax = last_dmax_;
  out.converged = converged_;
  if (!converged_) return out;  // no row went past the iteration limit

  // Rows may have run ahead of the last sweep: back to the last kept state
  // at or before it, and forward again to exactly that sweep.
  const int kk = pl.kept_interval;
  const std::int32_t kept_sweep = (last_sweep_ / kk) * kk;
  const float* kept = w_.kept[(kept_sweep / kk) % 2].data();
  std::copy(kept, kept + pl.used_cells(), w_.p.data());
  if (kept_sweep < last_sweep_) {
    Phase again;
    again.s_begin = kept_sweep + 1;
    again.s_end = last_sweep_;
    again.deciding = false;
    run_phase(again);
  }
  return out;
}

}  // namespace

void lsor_fast_prepare(const PressureSystem& system, const OrientedGrid& grid,
                       LsorFastWorkspace& workspace, const LsorFastOptions& options) {
  LsorFastWorkspace::Impl& w = *workspace.impl_;
  // Precondition: a grid with blocks that fits the reserved workspace.
  assert(grid.nx >= 1 && grid.ny >= 1 && grid.nz >= 1);
  assert(static_cast<std::size_t>(grid.nx) <= w.row_capacity &&
         static_cast<std::size_t>(grid.ny) <= w.row_capacity &&
         static_cast<std::size_t>(grid.nz) <= w.row_capacity);

  const bool fixed = options.threads > 0;
  const int max_threads = fixed ? std::min(options.threads, w.threads) : w.threads;
  w.plan = choose_plan(grid, max_threads, fixed);
  assert(w.plan.used_cells() <= w.capacity && w.plan.groups <= w.group_capacity);
  if (options.rebalance_interval < 0 || w.plan.bands()) {
    w.plan.rebalance_interval = 0;  // bands: several runs per thread, not divided anew
  } else if (options.rebalance_interval > 0) {
    w.plan.rebalance_interval = options.rebalance_interval;
  }

  bool avx2 = false;
  if (options.isa == LsorIsa::automatic || options.isa == LsorIsa::avx2) {
    avx2 = lsor_avx2_available();
  }
#if defined(__x86_64__) || defined(__i386__)
  w.kernels = avx2 ? &lsor_fast_detail::avx2_kernels() : &lsor_fast_detail::portable_kernels();
#else
  (void)avx2;
  w.kernels = &lsor_fast_detail::portable_kernels();
#endif

  // Laying out and loading read no control.
  static const LsorControls no_controls;
  Solve solve(w, w.plan, *w.kernels, no_controls);
  solve.arrange(options.checkpoint_interval);
  solve.load(system, !options.full_records);
  w.prepared = true;
  w.reported = 0;
}

std::optional<LsorOutcome> lsor_fast_solve_prepared(const LsorControls& controls,
                                                    LsorFastWorkspace& workspace, float* p) {
  LsorFastWorkspace::Impl& w = *workspace.impl_;
  // Precondition: a prepared solve, not solved yet.
  assert(w.prepared);
  w.prepared = false;
  Solve solve(w, w.plan, *w.kernels, controls);
  // The limit is tested before a sweep: with none allowed, nothing changes.
  if (controls.max_iterations <= 0) {
    if (p != nullptr) solve.store(p);
    return LsorOutcome{};
  }
  solve.skip_reports_up_to(w.reported);
  const LsorOutcome out = solve.run();
  if (solve.needs_full_records()) {
    w.reported = solve.reported();
    return std::nullopt;
  }
  if (p != nullptr) solve.store(p);
  return out;
}

LsorOutcome lsor_fast(PressureSystem& system, const OrientedGrid& grid,
                      const LsorControls& controls, LsorFastWorkspace& workspace,
                      const LsorFastOptions& options) {
  // The limit is tested before a sweep: with none allowed, nothing changes.
  if (controls.max_iterations <= 0) return LsorOutcome{};
  lsor_fast_prepare(system, grid, workspace, options);
  if (const auto out = lsor_fast_solve_prepared(controls, workspace, system.p.data())) return *out;
  // system.p still holds the initial pressures: the same solve again with
  // full records, reporting only the sweeps not reported yet.
  const std::int32_t reported = workspace.impl_->reported;
  LsorFastOptions full = options;
  full.full_records = true;
  lsor_fast_prepare(system, grid, workspace, full);
  workspace.impl_->reported = reported;
  const auto again = lsor_fast_solve_prepared(controls, workspace, system.p.data());
  // Full records keep every value as the straightforward kernel does.
  assert(again.has_value());
  return *again;
}

}  // namespace varek::flow
