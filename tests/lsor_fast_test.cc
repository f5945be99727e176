// The fast line solver against the straightforward one, bit for bit: the
// pressures, the sweep count, the last dmax, the converged flag and every
// (sweep, dmax) pair handed to on_sweep, on many generated systems.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "edited.h"
#include "lsor.h"
#include "lsor_fast.h"
#include "lsor_solve.h"
#include "models.h"
#include "pressure_assembly.h"
#include "text_unit.h"

namespace textio = varek::textio;

namespace varek::flow {
namespace {

using varek::testing::log_uniform_permeability;
using varek::testing::Random;

struct Case {
  int nx, ny, nz;
  std::int32_t max_iterations = 2500;
  float tolerance = 0.006f;
  double decades = 3.0;
  std::uint64_t seed = 1;
};

std::string describe(const Case& c) {
  return std::to_string(c.nx) + "x" + std::to_string(c.ny) + "x" + std::to_string(c.nz) +
         " limit " + std::to_string(c.max_iterations) + " tol " + std::to_string(c.tolerance) +
         " seed " + std::to_string(c.seed);
}

// The x, y and z face permeabilities of a case, each of their own.
struct FacePermeabilities {
  std::vector<float> kx, ky, kz;
};

FacePermeabilities face_permeabilities(const Case& c) {
  Random rng(c.seed);
  const std::size_t cells = static_cast<std::size_t>(c.nx) * c.ny * c.nz;
  FacePermeabilities k;
  k.kx = log_uniform_permeability(cells, c.decades, rng);
  k.ky = log_uniform_permeability(cells, c.decades, rng);
  k.kz = log_uniform_permeability(cells, c.decades, rng);
  return k;
}

// The system the program would assemble for this case.
PressureSystem assembled(const Case& c) {
  const FacePermeabilities k = face_permeabilities(c);
  PressureSystem s;
  s.reserve_cells(k.kx.size());
  const OrientedGrid g{c.nx, c.ny, c.nz, 1.0f, 1.0f, 1.0f};
  assemble_pressure_system(g, k.kx.data(), k.ky.data(), k.kz.data(), SolverSettings{}, s);
  return s;
}

using Reports = std::vector<std::pair<std::int32_t, std::uint32_t>>;

std::uint32_t bits(float v) {
  std::uint32_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct Result {
  LsorOutcome outcome;
  std::vector<float> p;
  Reports reports;
};

Result run_reference(PressureSystem s, const OrientedGrid& g, const LsorControls& base) {
  Result r;
  LsorControls c = base;
  c.on_sweep = [&r](std::int32_t sweep, float dmax) { r.reports.emplace_back(sweep, bits(dmax)); };
  LineWorkspace ws;
  ws.reserve_row(static_cast<std::size_t>(g.nx));
  r.outcome = lsor_reference(s, g, c, ws);
  r.p = s.p;
  return r;
}

Result run_fast(PressureSystem s, const OrientedGrid& g, const LsorControls& base,
                LsorFastWorkspace& ws, const LsorFastOptions& options) {
  Result r;
  LsorControls c = base;
  c.on_sweep = [&r](std::int32_t sweep, float dmax) { r.reports.emplace_back(sweep, bits(dmax)); };
  r.outcome = lsor_fast(s, g, c, ws, options);
  r.p = s.p;
  return r;
}

// Bit-for-bit equality of two results, with the first differing block named.
::testing::AssertionResult same_bits(const Result& want, const Result& got) {
  if (want.outcome.sweeps != got.outcome.sweeps) {
    return ::testing::AssertionFailure()
           << "sweeps " << got.outcome.sweeps << ", want " << want.outcome.sweeps;
  }
  if (bits(want.outcome.dmax) != bits(got.outcome.dmax)) {
    return ::testing::AssertionFailure()
           << "dmax " << got.outcome.dmax << ", want " << want.outcome.dmax;
  }
  if (want.outcome.converged != got.outcome.converged) {
    return ::testing::AssertionFailure() << "converged " << got.outcome.converged;
  }
  if (want.reports != got.reports) {
    return ::testing::AssertionFailure()
           << got.reports.size() << " sweep reports, want " << want.reports.size()
           << " (or a differing one)";
  }
  for (std::size_t i = 0; i < want.p.size(); ++i) {
    if (bits(want.p[i]) != bits(got.p[i])) {
      return ::testing::AssertionFailure()
             << "block " << i << ": p " << got.p[i] << ", want " << want.p[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The instruction sets this machine has.
std::vector<LsorIsa> isas() {
  std::vector<LsorIsa> v{LsorIsa::portable};
  if (lsor_avx2_available()) v.push_back(LsorIsa::avx2);
  if (lsor_avx512_available()) v.push_back(LsorIsa::avx512);
  return v;
}

// The most threads a random trial asks for.
constexpr int workspace_threads = 4;
// The most threads a test asks for: the machine's cores, as a run has them.
constexpr int most_threads = 15;

class LsorFast : public ::testing::Test {
 protected:
  // One pool and one workspace for all solves of a test, as in a run.
  core::WorkerPool pool{most_threads};
  LsorFastWorkspace ws;
  void SetUp() override { ws.reserve(64 * 64 * 16, 400, pool.team()); }

  void expect_same(const Case& c, const PressureSystem& s, const LsorFastOptions& options) {
    const OrientedGrid g{c.nx, c.ny, c.nz, 1.0f, 1.0f, 1.0f};
    LsorControls controls;
    controls.max_iterations = c.max_iterations;
    controls.tolerance = c.tolerance;
    const Result want = run_reference(s, g, controls);
    const Result got = run_fast(s, g, controls, ws, options);
    EXPECT_TRUE(same_bits(want, got))
        << describe(c) << ", threads " << options.threads << ", isa "
        << static_cast<int>(options.isa) << ", interval " << options.kept_interval
        << ", full " << options.full_records << ", rebalance " << options.rebalance_interval;
  }
};

// Shapes of every kind: rows of two blocks, one-block y or z, single rows,
// long thin grids, grids whose lane padding is uneven, both lane axes; and
// along the lane axis 1, 7, 8, 9, 15, 16 and 17 rows (one group less a
// lane, one, one and a lane, ...), in both layouts, and enough groups for
// every thread.
TEST_F(LsorFast, ShapesMatchTheReference) {
  const std::vector<Case> cases = {
      {2, 1, 1},   {2, 2, 2},   {2, 9, 1},   {2, 1, 9},   {2, 5, 3},   {3, 4, 4},
      {7, 5, 6},   {20, 6, 5},  {13, 17, 3}, {9, 2, 33},  {3, 40, 2},  {5, 1, 7},
      {12, 9, 1},  {30, 1, 1},  {64, 1, 1},  {60, 2, 1},  {40, 1, 3},  {4, 61, 1},
      {4, 1, 61},  {6, 23, 2},  {6, 2, 23},  {11, 8, 8},  {16, 16, 4}, {5, 30, 11},
      {24, 3, 16}, {8, 37, 5},  {40, 17, 6}, {3, 64, 12},
      // Consecutive rows with 7, 8, 9, 15, 16, 17 rows along the lane axis
      // (the other axis shorter, so that the lanes lie along this one).
      {5, 7, 2},   {4, 2, 7},   {6, 8, 3},   {4, 3, 9},   {6, 9, 2},   {5, 15, 3},
      {3, 2, 15},  {7, 16, 2},  {4, 3, 16},  {5, 17, 2},  {3, 2, 17},
      // Bands with 1, 7, 8, 9, 15, 16, 17 rows.
      {9, 1, 1},   {7, 7, 1},   {6, 1, 8},   {5, 8, 1},   {4, 1, 9},   {5, 15, 1},
      {6, 1, 15},  {3, 16, 1},  {7, 1, 16},  {4, 17, 1},  {5, 1, 17},
      // Groups for 15 threads: 130 rows are 17 groups; 400 rows in bands
      // of two, 25 groups.
      {3, 130, 2}, {2, 2, 130}, {2, 400, 1}, {3, 1, 400},
  };
  std::uint64_t seed = 100;
  for (Case c : cases) {
    c.seed = seed++;
    const PressureSystem s = assembled(c);
    for (LsorIsa isa : isas()) {
      for (int threads : {1, 2, 3, 4, 5, most_threads}) {
        LsorFastOptions o;
        o.threads = threads;
        o.isa = isa;
        expect_same(c, s, o);
      }
    }
  }
}

// Random shapes, permeability contrasts up to 10^6, several limits and
// tolerances: solves that converge, that converge on their first sweeps and
// that stop at a lowered limit.
TEST_F(LsorFast, RandomSystemsMatchTheReference) {
  Random rng(2024);
  for (int trial = 0; trial < 60; ++trial) {
    Case c;
    c.nx = rng.between(2, 24);
    c.ny = rng.between(1, 3) == 1 ? 1 : rng.between(2, 20);
    c.nz = rng.between(1, 3) == 1 ? 1 : rng.between(2, 12);
    c.decades = rng.between(0, 1) ? 6.0 : 2.0;
    const int limit_kind = rng.between(0, 3);
    c.max_iterations = limit_kind == 0 ? rng.between(1, 7) : limit_kind == 1 ? rng.between(8, 60) : 2500;
    const int tol_kind = rng.between(0, 4);
    c.tolerance = tol_kind == 0 ? 1.0e4f : tol_kind == 1 ? 5.0f : 0.006f;
    c.seed = 5000 + static_cast<std::uint64_t>(trial);
    const PressureSystem s = assembled(c);
    LsorFastOptions o;
    o.threads = rng.between(1, workspace_threads);
    o.isa = isas()[static_cast<std::size_t>(trial) % isas().size()];
    expect_same(c, s, o);
  }
}

// The kept states every K sweeps: the last sweep a multiple of K (restore
// only), not a multiple (restore and solve again), before the first kept
// state, and intervals far beyond any solve.
TEST_F(LsorFast, KeptStatesAndRepeatsMatchTheReference) {
  Case c{10, 12, 5};
  c.seed = 77;
  const PressureSystem s = assembled(c);
  const OrientedGrid g{c.nx, c.ny, c.nz, 1.0f, 1.0f, 1.0f};
  LsorControls controls;
  const Result want = run_reference(s, g, controls);
  ASSERT_TRUE(want.outcome.converged);
  const int last = want.outcome.sweeps;
  for (int interval : {1, 2, 3, 7, last, last - 1, last + 1, 4 * last, 100000}) {
    for (int threads : {1, 2, 4}) {
      LsorFastOptions o;
      o.threads = threads;
      o.kept_interval = interval;
      EXPECT_TRUE(same_bits(want, run_fast(s, g, controls, ws, o)))
          << "interval " << interval << ", threads " << threads;
    }
  }
}

// The rows divided anew among the threads, by their measured pace, at pauses
// from every step to every few dozen: whatever division the timings give,
// the bits are those of the reference, for solves that converge and solves
// that stop at a lowered limit.
TEST_F(LsorFast, RowsDividedAnewMatchTheReference) {
  const std::vector<Case> shapes = {{10, 40, 5}, {6, 23, 9}, {12, 33, 4}, {5, 64, 12}, {3, 9, 40}};
  std::uint64_t seed = 900;
  for (Case c : shapes) {
    c.seed = seed++;
    c.decades = 6.0;
    for (std::int32_t limit : {37, 2500}) {
      c.max_iterations = limit;
      const PressureSystem s = assembled(c);
      for (int interval : {1, 2, 5, 13, 40}) {
        for (int threads : {2, 3, 4}) {
          LsorFastOptions o;
          o.threads = threads;
          o.rebalance_interval = interval;
          expect_same(c, s, o);
        }
      }
    }
  }
}

// Every sweep limit from 0 up past the converging sweep, on both layouts.
TEST_F(LsorFast, EverySweepLimitMatchesTheReference) {
  for (Case c : {Case{6, 9, 4}, Case{8, 13, 1}}) {
    c.seed = 31;
    const PressureSystem s = assembled(c);
    for (std::int32_t limit = 0; limit <= 45; ++limit) {
      c.max_iterations = limit;
      LsorFastOptions o;
      o.threads = 1 + limit % 3;
      expect_same(c, s, o);
    }
  }
}

TEST_F(LsorFast, NoSweepAllowedLeavesThePressuresAlone) {
  Case c{5, 4, 3};
  c.max_iterations = 0;
  PressureSystem s = assembled(c);
  const std::vector<float> before = s.p;
  const OrientedGrid g{c.nx, c.ny, c.nz, 1.0f, 1.0f, 1.0f};
  LsorControls controls;
  controls.max_iterations = 0;
  bool reported = false;
  controls.on_sweep = [&reported](std::int32_t, float) { reported = true; };
  const LsorOutcome out = lsor_fast(s, g, controls, ws);
  EXPECT_EQ(out.sweeps, 0);
  EXPECT_EQ(bits(out.dmax), bits(0.0f));
  EXPECT_FALSE(out.converged);
  EXPECT_FALSE(reported);
  EXPECT_EQ(s.p, before);
}

// A system not in assembled form: coefficients of any sign and size, a
// right-hand side everywhere, minus and plus couplings unrelated. The fast
// kernel then keeps every coefficient, including the nonzero ones towards
// the faces that the straightforward kernel multiplies by the block's own
// pressure.
PressureSystem arbitrary(int nx, int ny, int nz, std::uint64_t seed) {
  Random rng(seed);
  const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
  PressureSystem s;
  s.reserve_cells(cells);
  auto off = [&rng] { return static_cast<float>(-0.9 * rng.uniform()); };
  for (std::size_t i = 0; i < cells; ++i) {
    s.xminus[i] = off();
    s.xplus[i] = off();
    s.yminus[i] = off();
    s.yplus[i] = off();
    s.zminus[i] = off();
    s.zplus[i] = off();
    s.diag[i] = static_cast<float>(6.0 + rng.uniform());
    s.rhs[i] = static_cast<float>(100.0 * rng.uniform() - 50.0);
    s.p[i] = static_cast<float>(10.0 * rng.uniform());
  }
  return s;
}

TEST_F(LsorFast, ArbitrarySystemsMatchTheReference) {
  const std::vector<std::array<int, 3>> shapes = {
      {1, 1, 1}, {1, 5, 5}, {1, 7, 1}, {3, 1, 1}, {4, 6, 1}, {4, 1, 6}, {6, 5, 4}, {9, 14, 3}};
  std::uint64_t seed = 900;
  for (const auto& sh : shapes) {
    Case c{sh[0], sh[1], sh[2]};
    c.max_iterations = 300;
    const PressureSystem s = arbitrary(sh[0], sh[1], sh[2], seed++);
    for (LsorIsa isa : isas()) {
      for (int threads : {1, 3}) {
        LsorFastOptions o;
        o.threads = threads;
        o.isa = isa;
        expect_same(c, s, o);
      }
    }
  }
}

// Full coefficient records asked for on an assembled system give the same bits.
TEST_F(LsorFast, FullRecordsMatchTheReference) {
  for (Case c : {Case{12, 10, 6}, Case{9, 1, 20}, Case{15, 18, 1}}) {
    c.seed = 4242;
    const PressureSystem s = assembled(c);
    for (LsorIsa isa : isas()) {
      LsorFastOptions o;
      o.threads = 2;
      o.isa = isa;
      o.full_records = true;
      expect_same(c, s, o);
    }
  }
}

// The zero terms towards a face, kept: with a right-hand side of -0.0 and a
// negative own pressure, (-0.0 - 0.0 * p) is +0.0, where a kernel that drops
// the term would keep -0.0; with an infinite own pressure it is NaN.
TEST_F(LsorFast, ZeroFaceTermsAreKept) {
  for (float own : {-3.0f, std::numeric_limits<float>::infinity()}) {
    Case c{2, 2, 2};
    c.max_iterations = 3;
    PressureSystem s = assembled(c);
    for (std::size_t i = 0; i < 8; ++i) s.rhs[i] = -0.0f;
    s.p[0] = own;  // the block (1, 1, 1): every y and z term towards a face
    s.p[7] = own;
    for (LsorIsa isa : isas()) {
      LsorFastOptions o;
      o.isa = isa;
      expect_same(c, s, o);
    }
  }
}

// An assembled-form system whose iteration diverges (a diagonal far too
// small): its pressures overflow, the fast kernel notices and solves again
// keeping the face terms, and reports each sweep once.
TEST_F(LsorFast, DivergingSolvesMatchTheReference) {
  Case c{6, 7, 5};
  c.max_iterations = 400;
  PressureSystem s = assembled(c);
  for (std::size_t i = 0; i < s.diag.size(); ++i) s.diag[i] = s.diag[i] * 0.05f;
  const OrientedGrid g{c.nx, c.ny, c.nz, 1.0f, 1.0f, 1.0f};
  LsorControls controls;
  controls.max_iterations = c.max_iterations;
  const Result want = run_reference(s, g, controls);
  ASSERT_FALSE(std::isfinite(want.p[0]) && std::isfinite(want.p[100]))
      << "the system was meant to diverge";
  for (LsorIsa isa : isas()) {
    for (int threads : {1, 3}) {
      LsorFastOptions o;
      o.isa = isa;
      o.threads = threads;
      EXPECT_TRUE(same_bits(want, run_fast(s, g, controls, ws, o))) << "threads " << threads;
    }
  }
}

// The workspace serves solves of different shapes one after the other, as
// the x, y and z solves of a run; nothing of one leaks into the next.
TEST_F(LsorFast, OneWorkspaceServesManyShapes) {
  std::uint64_t seed = 60;
  for (const Case& shape : {Case{20, 15, 6}, Case{6, 15, 20}, Case{15, 20, 1}, Case{2, 3, 64},
                            Case{20, 15, 6}}) {
    Case c = shape;
    c.seed = seed++;
    LsorFastOptions o;
    o.threads = 3;
    expect_same(c, assembled(c), o);
  }
}

// The program's entry: a solve that reaches its limit ends with the same
// outcome, and so the same console message, with either kernel.
TEST(LsorSolve, FastAndReferenceWriteTheSameMessage) {
  Case c{12, 8, 4};
  const FacePermeabilities k = face_permeabilities(c);
  const std::size_t cells = k.kx.size();
  const OrientedGrid g{c.nx, c.ny, c.nz, 1.0f, 1.0f, 1.0f};
  SolverSettings settings;
  settings.max_iterations = 25;
  auto solve = [&](LsorKernel kernel, std::vector<float>& p) {
    core::WorkerPool pool(2);
    LsorWorkspace ws;
    const std::size_t rows[] = {12};
    ws.reserve(cells, 12, rows, kernel, pool.team(), true);
    const DirectionalSolve solves[] = {
        {PressureRows(g, k.kx.data(), k.ky.data(), k.kz.data(), settings), 'x'}};
    SolveProgress progress(false);
    p.assign(cells, 0.0f);
    const std::vector<LsorOutcome> outcomes = solve_directions(solves, settings, ws, progress, p);
    textio::TextUnit console = textio::TextUnit::memory_output(6, false);
    for (const LsorOutcome& o : outcomes) {
      if (!o.converged) write_nonconvergence(console, o, settings.tolerance);
    }
    return console.contents();
  };
  std::vector<float> p_fast, p_ref;
  const std::string fast = solve(LsorKernel::fast, p_fast);
  const std::string ref = solve(LsorKernel::reference, p_ref);
  EXPECT_EQ(fast, ref);
  EXPECT_NE(ref.find("CONVERGENCE(LSOR) WAS NOT REACHED IN   25ITERATIONS"), std::string::npos)
      << ref;
  EXPECT_EQ(p_fast, p_ref);
}

}  // namespace
}  // namespace varek::flow
