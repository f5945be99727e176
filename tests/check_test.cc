// The check of a training image (src/check, varek-check): the converged solve
// against models whose answers are known by hand, the comparison of two sets
// of block flows on hand-made cases, a model whose line solve stops at the
// sweep limit, and the program's command line, report and files.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_report.h"
#include "converged_flows.h"
#include "data_file.h"
#include "converged_solve.h"
#include "face_flows.h"
#include "flow_comparison.h"
#include "flow_simulation.h"
#include "model_check.h"
#include "pressure_assembly.h"
#include "test_support.h"
#include "training_image_reader.h"
#include "worker_pool.h"

namespace {

using varek::testing::run_named_program;
using varek::testing::run_program;
using varek::testing::TempFolder;
using varek::testing::grid_of;
namespace check = varek::check;
namespace core = varek::core;
namespace flow = varek::flow;

constexpr float inf = std::numeric_limits<float>::infinity();

// A field whose block (ix, iy, iz), 0-based, holds k(ix, iy, iz).
template <typename K>
core::Field field_of(const core::Grid& g, K k) {
  core::Field f = core::make_field(g);
  for (int iz = 0; iz < g.nz; ++iz) {
    for (int iy = 0; iy < g.ny; ++iy) {
      for (int ix = 0; ix < g.nx; ++ix) {
        f(static_cast<std::size_t>(ix) + 1, static_cast<std::size_t>(iy) + 1,
          static_cast<std::size_t>(iz) + 1) = k(ix, iy, iz);
      }
    }
  }
  return f;
}

// The flux across one face by the block-flow formula, in double throughout:
// (p1 - p2) * xsize * (k1 k2 / (k1 + k2)) / 100000 / 9.81.
double hand_flux(double dp, double k1, double k2, int xsize) {
  return std::fabs(dp) * xsize * (k1 * k2 / (k1 + k2)) / 100000.0 / 9.81;
}

void expect_relative(double got, double want, double rel, const std::string& what) {
  EXPECT_NEAR(got, want, std::fabs(want) * rel) << what;
}

// --- The converged figures of models with known answers ----------------

// Layers across the flow along x (k by ix), the same in every row: along x
// the layers are in series, along y and z in parallel.
struct LayerCase {
  const char* name;
  std::vector<float> k;  // by ix
  int ny, nz, xsize, ysize, zsize;
  // How close the block flows come to the hand's: they are the program's,
  // from the pressures rounded to 32 bits, and the contrast of the layers
  // weighs those roundings unevenly. The effective permeabilities and the
  // mass balance come from the double equations and match to 1e-9.
  double rel;
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class SeriesLayers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(SeriesLayers, HarmonicMeanAlongTheFlowArithmeticMeanAcrossIt) {
  const LayerCase& c = GetParam();
  const int nx = static_cast<int>(c.k.size());
  const core::Grid g = grid_of(nx, c.ny, c.nz, c.xsize, c.ysize, c.zsize);
  const core::Field perm = field_of(g, [&](int ix, int, int) { return c.k[ix]; });
  core::WorkerPool pool(2);
  const check::ModelCheck m = check::check_model(g, perm, 1e-5f, flow::SolverSettings{}, pool);
  ASSERT_EQ(m.axes.size(), static_cast<std::size_t>(1 + (c.ny > 1) + (c.nz > 1)));

  // By hand: the resistances of the half blocks add up along a row, so
  // k_eff = nx / sum(1/k); across the layers the rows carry flows in
  // proportion to k, so k_eff = sum(k) / nx.
  double inverse_sum = 0.0, sum = 0.0;
  for (float k : c.k) {
    inverse_sum += 1.0 / k;
    sum += k;
  }
  const double harmonic = nx / inverse_sum, arithmetic = sum / nx;
  expect_relative(m.axes[0].converged_effective_permeability, harmonic, 1e-9, "along x");
  for (std::size_t a = 1; a < m.axes.size(); ++a) {
    expect_relative(m.axes[a].converged_effective_permeability, arithmetic, 1e-9,
                    std::string("along ") + m.axes[a].axis);
  }
  // Mass balance: what enters leaves, to the residual of the solve.
  for (const check::AxisCheck& a : m.axes) {
    EXPECT_TRUE(a.converged);
    expect_relative(a.converged_flows.outflow, a.converged_flows.inflow, 1e-9, "balance");
  }

  // The pressures along a row, face to face: each step drops Q times the
  // resistance between the two centres, Q = 100 / (dx sum(1/k)) per unit of
  // face area (dy dz cancels), and the block flows follow from them.
  const double dx = c.xsize;
  const double q = 100.0 / (dx * inverse_sum);
  std::vector<double> p(nx);
  p[0] = 100.0 - q * dx / (2.0 * c.k[0]);
  for (int ix = 1; ix < nx; ++ix) {
    p[ix] = p[ix - 1] - q * dx / 2.0 * (1.0 / c.k[ix - 1] + 1.0 / c.k[ix]);
  }
  EXPECT_NEAR(p[nx - 1] - q * dx / (2.0 * c.k[nx - 1]), 0.0, 1e-9) << "the outlet face";
  for (int iz = 0; iz < c.nz; ++iz) {
    for (int iy = 0; iy < c.ny; ++iy) {
      for (int ix = 0; ix < nx; ++ix) {
        double want = 0.0;
        if (ix + 1 < nx) want += hand_flux(p[ix] - p[ix + 1], c.k[ix], c.k[ix + 1], c.xsize);
        if (ix > 0) want += hand_flux(p[ix] - p[ix - 1], c.k[ix], c.k[ix - 1], c.xsize);
        const std::size_t i = static_cast<std::size_t>(ix + nx * (iy + c.ny * iz));
        expect_relative(m.converged_flows[i], want, 2.0 * c.rel, "block flow " + std::to_string(i));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesLayers,
    ::testing::Values(
        // one row: only x solves
        LayerCase{"OneRow", {1.0f, 4.0f, 0.5f, 8.0f, 2.0f, 16.0f}, 1, 1, 1, 1, 1, 1e-6},
        // a slab: x and y
        LayerCase{"Slab", {3.0f, 0.25f, 12.0f, 1.0f}, 4, 1, 2, 1, 1, 1e-6},
        // a block with uneven sizes: x, y and z, a contrast of 250
        LayerCase{"Block", {5.0f, 0.2f, 50.0f, 2.5f, 0.7f}, 3, 4, 3, 2, 5, 2e-5},
        // a contrast of 5000 weighs the roundings more
        LayerCase{"HighContrast", {5.0f, 0.01f, 50.0f, 2.5f, 0.7f}, 3, 4, 3, 2, 5, 1e-4},
        // a contrast of 1e6 with unequal block sizes, where the 32-bit
        // equations leak a visible share of the through-flow
        LayerCase{"Contrast1e6", {1000.0f, 0.001f, 1.0f, 1000.0f, 0.01f, 500.0f}, 3, 2, 7, 3, 2,
                  1e-3},
        // uniform: every mean is the permeability
        LayerCase{"Uniform", {7.0f, 7.0f, 7.0f}, 3, 2, 1, 1, 1, 1e-6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelLayers, ArithmeticMeanAlongTheLayersHarmonicAcrossThem) {
  // k by iy and iz, a contrast of 4e6: every row carries its own linear
  // pressure along x.
  const std::vector<float> ky = {2000.0f, 0.002f, 30.0f};
  const std::vector<float> kz = {1.0f, 4.0f};
  const core::Grid g = grid_of(5, 3, 2, 2, 1, 3);
  const core::Field perm = field_of(g, [&](int, int iy, int iz) { return ky[iy] * kz[iz]; });
  core::WorkerPool pool(1);
  const check::ModelCheck m = check::check_model(g, perm, 1e-5f, flow::SolverSettings{}, pool);
  ASSERT_EQ(m.axes.size(), 3u);
  // Along x: every row has the same area, so the arithmetic mean of all six.
  double sum = 0.0;
  for (float a : ky) {
    for (float b : kz) sum += static_cast<double>(a) * b;
  }
  expect_relative(m.axes[0].converged_effective_permeability, sum / 6.0, 1e-9, "along x");
  expect_relative(m.axes[0].converged_flows.inflow,
                  sum / 6.0 * 100.0 * (3 * 1 * 2 * 3) / (5 * 2), 1e-9, "inflow along x");
  // Block flows along x: a drop of 100/5 across each x face of the row.
  for (int iz = 0; iz < 2; ++iz) {
    for (int iy = 0; iy < 3; ++iy) {
      const double k = static_cast<double>(ky[iy]) * kz[iz];
      for (int ix = 0; ix < 5; ++ix) {
        const int faces = (ix > 0) + (ix < 4);
        const std::size_t i = static_cast<std::size_t>(ix + 5 * (iy + 3 * iz));
        expect_relative(m.converged_flows[i], faces * hand_flux(20.0, k, k, 2), 2e-6,
                        "block flow " + std::to_string(i));
      }
    }
  }
}

// --- The program's own 32-bit equations against the reference -----------

// Layers across x of 1 and 1000, in blocks 1000 long in x and 1 wide: the
// links sideways are a million times those along the flow, so the 32-bit
// centre coefficients' rounding (a few parts in 10^8 of their links) is a
// sink of the same size as the flow itself. The reference is the harmonic
// mean all the same; the report says how far the 32-bit equations are off.
TEST(SingleEquations, TheReportSaysWhereTheyAreOffTheReference) {
  const core::Grid g = grid_of(6, 4, 1, 1000, 1, 1);
  const core::Field perm = field_of(g, [](int ix, int, int) { return ix % 2 == 0 ? 1.0f : 1000.0f; });
  core::WorkerPool pool(2);
  const check::ModelCheck m = check::check_model(g, perm, 1e-5f, flow::SolverSettings{}, pool);
  ASSERT_FALSE(m.axes.empty());
  const check::AxisCheck& x = m.axes[0];
  const double harmonic = 6.0 / (3.0 / 1.0 + 3.0 / 1000.0);
  // Rows whose terms are a million times their right-hand side: double
  // precision holds the flows to a few parts in 10^9 here.
  expect_relative(x.converged_effective_permeability, harmonic, 1e-8, "reference along x");
  EXPECT_TRUE(x.trusted);
  // The 32-bit equations' own solution, where they are solvable, is off by
  // more than a tenth of a percent.
  if (x.single_converged) {
    EXPECT_GT(std::fabs(x.single_effective_permeability - harmonic), 1e-3 * harmonic);
  }
  check::ReportInputs in;
  in.parameter_file = "layers.par";
  in.grid = g;
  in.threshold = 1e-5f;
  const std::vector<std::string> lines = check::report_lines(in, m);
  const auto has = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("the program's 32-bit equations")) << lines[2];
  EXPECT_TRUE(has("beyond what 32-bit equations hold"));
  EXPECT_FALSE(has("cannot be trusted"));

  // A uniform model of cubes: the 32-bit equations agree with the
  // reference, and the report says nothing of them.
  const core::Grid cubes = grid_of(6, 4, 1);
  const core::Field uniform = field_of(cubes, [](int, int, int) { return 3.0f; });
  const check::ModelCheck u =
      check::check_model(cubes, uniform, 1e-5f, flow::SolverSettings{}, pool);
  expect_relative(u.axes[0].converged_effective_permeability, 3.0, 1e-9, "uniform");
  const std::vector<std::string> quiet = check::report_lines(in, u);
  EXPECT_TRUE(std::none_of(quiet.begin(), quiet.end(), [](const std::string& l) {
    return l.find("32-bit equations") != std::string::npos;
  }));
}

TEST(TrustedReference, ConvergedAndInflowEqualToOutflow) {
  struct Case {
    const char* what;
    bool converged;
    check::FaceFlows flows;
    bool trusted;
  };
  const Case cases[] = {
      {"balanced", true, {100.0, 100.0}, true},
      {"a leak just within a millionth", true, {100.0, 100.0 - 0.99e-4}, true},
      {"a leak of two millionths", true, {100.0, 100.0 - 2e-4}, false},
      {"short of its residual", false, {100.0, 100.0}, false},
      {"no flow at all", true, {0.0, 0.0}, false},
      {"flows that are not numbers", true, {NAN, NAN}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::trusted_reference(c.converged, c.flows), c.trusted) << c.what;
    EXPECT_EQ(check::untrusted_reason(c.converged, c.flows).empty(), c.trusted) << c.what;
  }
}

// --- The comparison of two sets of block flows --------------------------

TEST(ThresholdAgreement, Cases) {
  struct Case {
    const char* why;
    std::vector<float> a, b;
    float t;
    bool agree;
    float low, high;
  };
  const std::vector<Case> cases = {
      {"identical flows agree everywhere", {1, 2, 3}, {1, 2, 3}, 2.5f, true, -inf, inf},
      {"one block 2 against 3: they differ on [2, 3)", {1, 2}, {1, 3}, 5.0f, true, 3.0f, inf},
      {"below that run", {1, 2}, {1, 3}, 1.0f, true, -inf, 2.0f},
      {"at its start", {1, 2}, {1, 3}, 2.0f, false, 2.0f, 3.0f},
      {"at its end they agree again", {1, 2}, {1, 3}, 3.0f, true, 3.0f, inf},
      {"runs that touch join", {2, 3}, {3, 4}, 3.5f, false, 2.0f, 4.0f},
      {"a gap between runs", {2, 5}, {3, 6}, 4.0f, true, 3.0f, 5.0f},
      {"NaN is never vein, like -inf", {NAN, 1}, {2, 1}, 1.5f, false, -inf, 2.0f},
      {"NaN against NaN agrees", {NAN}, {NAN}, 0.0f, true, -inf, inf},
  };
  for (const Case& c : cases) {
    const check::ThresholdAgreement r = check::threshold_agreement(c.a, c.b, c.t);
    EXPECT_EQ(r.agree_at_threshold, c.agree) << c.why;
    EXPECT_EQ(r.low, c.low) << c.why;
    EXPECT_EQ(r.high, c.high) << c.why;
  }
}

TEST(CompareFlows, DifferencesIndicatorsAndTheSpanningCluster) {
  // 4 x 2 x 1, threshold 1. The converged image has the row iy = 1 all vein
  // (a spanning cluster) and block (1, 2) vein, joined to it; the line
  // solver's lost block (3, 1) and gained block (4, 2).
  //   converged  iy=1: 2 2 2 2   iy=2: 2 0.5 0.5 0.5
  //   line       iy=1: 2 2 0.8 2 iy=2: 2 0.5 0.5 1.5
  const std::vector<float> converged = {2, 2, 2, 2, 2, 0.5f, 0.5f, 0.5f};
  const std::vector<float> line = {2, 2, 0.8f, 2, 2, 0.5f, 0.5f, 1.5f};
  const check::FlowComparison c = check::compare_flows({4, 2, 1}, line, converged, 1.0f);
  EXPECT_EQ(c.blocks, 8u);
  EXPECT_EQ(c.compared, 8u);
  EXPECT_DOUBLE_EQ(c.largest_relative, 2.0);  // (1.5 - 0.5) / 0.5
  EXPECT_EQ(c.largest_at, 7u);
  EXPECT_DOUBLE_EQ(c.median_relative, 0.0);  // six of eight are equal
  EXPECT_EQ(c.vein_converged, 5u);
  EXPECT_EQ(c.vein_line, 5u);
  EXPECT_EQ(c.indicators_differ, 2u);
  // (3, 1) is vein on the converged image's spanning row; (4, 2) is vein in
  // the line image, joined through (4, 1) to (1, 1), (2, 1), (1, 2), which
  // reach the inlet only: the line image has no spanning cluster.
  EXPECT_EQ(c.differ_on_spanning, 1u);
  EXPECT_TRUE(c.converged_spans);
  EXPECT_FALSE(c.line_spans);
  EXPECT_FALSE(c.agreement.agree_at_threshold);
  // [0.8, 2) at block (3, 1) and [0.5, 1.5) at (4, 2) make one run.
  EXPECT_EQ(c.agreement.low, 0.5f);
  EXPECT_EQ(c.agreement.high, 2.0f);
}

TEST(CompareFlows, ClustersJoinTheFacesOfTheFlowsAxis) {
  // The case above with x and y swapped (2 x 4 x 1) and compared along y:
  // the same figures. Along x every row whose two blocks are vein joins the
  // x faces: the line image's first row and its last, (1, 4) and (2, 4),
  // where the gained block lies.
  const std::vector<float> converged = {2, 2, 2, 0.5f, 2, 0.5f, 2, 0.5f};
  const std::vector<float> line = {2, 2, 2, 0.5f, 0.8f, 0.5f, 2, 1.5f};
  const check::FlowComparison y =
      check::compare_flows({2, 4, 1}, line, converged, 1.0f, core::Axis::y);
  EXPECT_EQ(y.indicators_differ, 2u);
  EXPECT_EQ(y.differ_on_spanning, 1u);
  EXPECT_TRUE(y.converged_spans);
  EXPECT_FALSE(y.line_spans);
  const check::FlowComparison x = check::compare_flows({2, 4, 1}, line, converged, 1.0f);
  EXPECT_TRUE(x.line_spans);
  EXPECT_EQ(x.differ_on_spanning, 2u);
}

TEST(CompareFlows, BlocksWithoutAConvergedFlowAreLeftOutOfTheDifferences) {
  const std::vector<float> converged = {0.0f, 4.0f, NAN, 1.0f};
  const std::vector<float> line = {0.0f, 5.0f, 1.0f, 1.5f};
  const check::FlowComparison c = check::compare_flows({4, 1, 1}, line, converged, 10.0f);
  EXPECT_EQ(c.compared, 2u);
  EXPECT_DOUBLE_EQ(c.largest_relative, 0.5);
  EXPECT_DOUBLE_EQ(c.median_relative, 0.25);  // rank ceil(2/2) = 1 of {0.25, 0.5}
}

TEST(Report, LinesOfAHandMadeCheck) {
  // One axis whose line solve stopped at the limit, and the flows of the
  // hand-made case above: every figure is written here as the report lays
  // it out.
  check::ModelCheck m;
  check::AxisCheck a;
  a.axis = 'x';
  a.line_solved = true;
  a.line = {2500, 0.0066f, false};
  a.line_residual = 5.11e-3;
  a.largest_pressure_difference = 19.8;
  a.line_flows = {100.0, 300.0};
  a.line_effective_permeability = 2.0;
  // Flows whose own 55 % reaches the threshold 1: the four of 2 (by 1.1),
  // 0.8 (by 0.44) and 1.5; not the two of 0.5 (by 0.275).
  a.line_estimate.flow_uncertainty = 0.55;
  a.converged_iterations = 19;
  a.converged_residual = 4.44e-12;
  a.converged = true;
  a.converged_flows = {200.0, 200.0};
  a.converged_effective_permeability = 1.0;
  m.axes.push_back(a);
  m.line_flows = {2, 2, 0.8f, 2, 2, 0.5f, 0.5f, 1.5f};
  m.converged_flows = {2, 2, 2, 2, 2, 0.5f, 0.5f, 0.5f};
  m.comparison = check::compare_flows({4, 2, 1}, m.line_flows, m.converged_flows, 1.0f);
  check::ReportInputs in;
  in.parameter_file = "run.par";
  in.grid = grid_of(4, 2, 1);
  in.threshold = 1.0f;
  const std::vector<std::string> want = {
      "varek-check: run.par, 4 x 2 x 1 blocks, threshold 1.000000",
      "  (line solver as the program runs it; the converged solve's figures follow \"against\")",
      "solve along x (its pressures give the block flows): line solver 2500 sweeps (stopped at "
      "the limit; last change 0.0066), converged solve 19 iterations",
      "  pressure residual (relative) 5.11e-03 against 4.44e-12; largest pressure difference "
      "19.8 of the 100 between the faces",
      "  mass balance 100 in, 300 out (200 % apart) against 200 in, 200 out (equal)",
      "  effective permeability 2 against 1 (100 % apart)",
      "  the program's own estimate: about 75 % of the indicators (6 blocks) may differ from "
      "the converged training image (flows uncertain by about 55 %)",
      "block flows: largest relative difference 200 % (block (4, 2, 1)), median 0 %",
      "indicators at 1.000000: 2 of 8 blocks differ (25 %), 1 of them on a cluster joining "
      "inlet and outlet; vein blocks 5 against 5",
      "no threshold from 0.5000000 up to (not including) 2.000000 gives the two training "
      "images alike",
      "verdict: 2 blocks take their indicators from where the line solver stopped, not from "
      "the rock, some on the flow path across the model",
  };
  EXPECT_EQ(check::report_lines(in, m), want);

  // Flows from a training image: the converged figures alone.
  in.given_ti = "run.out";
  m.axes[0].line_solved = false;
  const std::vector<std::string> lines = check::report_lines(in, m);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "  (line solver: the flows of run.out; the converged solve's figures "
                      "follow \"against\")");
  EXPECT_EQ(lines[2], "solve along x (its pressures give the block flows): converged solve 19 "
                      "iterations, pressure residual (relative) 4.44e-12");
  EXPECT_EQ(lines[3], "  mass balance 200 in, 200 out (equal); effective permeability 1");
}

// --- A model whose line solve stops at the sweep limit -------------------

// A log-normal field of 100 x 100 blocks, smoothed over about 12 blocks,
// with a spread (sigma 3.5 of the logarithm) wide enough that the line
// solver's standard settings reach 2500 sweeps. The tests' own generator, so
// that the field is the same everywhere.
core::Field rough_field(const core::Grid& g, std::uint64_t seed, double sigma = 3.5) {
  varek::testing::Random rng(seed);
  const int nx = g.nx, ny = g.ny;
  std::vector<double> v(static_cast<std::size_t>(nx * ny));
  for (double& x : v) x = rng.normal();
  const int w = 6;
  auto smooth = [&](bool along_x) {
    std::vector<double> out(v.size());
    for (int iy = 0; iy < ny; ++iy) {
      for (int ix = 0; ix < nx; ++ix) {
        double s = 0.0;
        int n = 0;
        for (int d = -w; d <= w; ++d) {
          const int jx = along_x ? ix + d : ix, jy = along_x ? iy : iy + d;
          if (jx < 0 || jx >= nx || jy < 0 || jy >= ny) continue;
          s += v[static_cast<std::size_t>(jx + nx * jy)];
          ++n;
        }
        out[static_cast<std::size_t>(ix + nx * iy)] = s / n;
      }
    }
    v = out;
  };
  smooth(true);
  smooth(false);
  const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  double var = 0.0;
  for (double x : v) var += (x - mean) * (x - mean);
  const double sd = std::sqrt(var / static_cast<double>(v.size()));
  return field_of(g, [&](int ix, int iy, int) {
    return static_cast<float>(100.0 * std::exp(sigma * (v[static_cast<std::size_t>(ix + nx * iy)] - mean) / sd));
  });
}

// A seed whose field reaches the limit (2500 sweeps, the last change
// 0.0079); most others stop short of it.
constexpr std::uint64_t sweep_limit_seed = 8;

TEST(SweepLimit, TheReportShowsADifferenceThatShrinksWhenTheSolveConverges) {
  const core::Grid g = grid_of(100, 100, 1);
  core::WorkerPool pool(2);
  const flow::SolverSettings standard;
  const check::ModelCheck stopped =
      check::check_model(g, rough_field(g, sweep_limit_seed), 1.5e-5f, standard, pool);
  const check::AxisCheck& a = stopped.axes[0];
  ASSERT_EQ(a.line.sweeps, 2500) << "the model no longer reaches the sweep limit";
  ASSERT_FALSE(a.line.converged);
  EXPECT_TRUE(a.converged);

  // The same field with half the spread of its logarithm: the line solver
  // converges on it. (Letting it run longer on the first does not help: its
  // largest change hovers about 1e-3 for tens of thousands of sweeps, the
  // rounding of its 32-bit pressures.)
  const check::ModelCheck settled =
      check::check_model(g, rough_field(g, sweep_limit_seed, 1.75), 1.5e-5f, standard, pool);
  const check::AxisCheck& b = settled.axes[0];
  ASSERT_TRUE(b.line.converged);
  EXPECT_TRUE(b.converged);

  auto gap = [](double x, double y) { return std::fabs(x - y) / std::fabs(y); };
  struct Figure {
    const char* what;
    double stopped, settled;
  };
  const std::vector<Figure> figures = {
      {"pressure residual", a.line_residual, b.line_residual},
      {"largest pressure difference", a.largest_pressure_difference,
       b.largest_pressure_difference},
      {"largest relative flow difference", stopped.comparison.largest_relative,
       settled.comparison.largest_relative},
      {"median relative flow difference", stopped.comparison.median_relative,
       settled.comparison.median_relative},
      {"mass imbalance", gap(a.line_flows.outflow, a.line_flows.inflow),
       gap(b.line_flows.outflow, b.line_flows.inflow)},
      {"effective permeability", gap(a.line_effective_permeability, a.converged_effective_permeability),
       gap(b.line_effective_permeability, b.converged_effective_permeability)},
  };
  for (const Figure& f : figures) {
    EXPECT_GT(f.stopped, 0.0) << f.what;
    EXPECT_LT(f.settled, f.stopped / 5.0) << f.what;
  }
  EXPECT_GT(stopped.comparison.indicators_differ, 0u);
}

// --- The program ---------------------------------------------------------

std::string data_text(const core::Field& k) {
  std::ostringstream out;
  out << "generated model\n1\npermeability\n";
  out.precision(9);
  for (std::size_t i = 0; i < k.values.size(); ++i) out << k.values[i] << "\n";
  return out.str();
}


varek::testing::ProgramRun run_check(const TempFolder& dir, const std::string& args) {
  return run_named_program(dir, VAREK_CHECK_PROGRAM, args);
}

// The lines of `text` that begin with `start`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) out.push_back(line);
  }
  return out;
}

varek::ti::TrainingImage read_image(const TempFolder& dir, const std::string& name) {
  varek::ti::TrainingImage image;
  const varek::textio::Outcome o =
      varek::ti::read_training_image((dir.path() / name).string(), image);
  EXPECT_TRUE(o.ok) << o.message;
  return image;
}

// The first `n` records of a file.
std::string head_records(const std::string& bytes, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) {
    at = bytes.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return bytes.substr(0, at);
}

class CheckProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("run.dat", data_text(rough_field(grid_, sweep_limit_seed)));
    dir_.write("run.par", varek::testing::parameter_file("run.dat", "1", "run.out", "100 100 1",
                                                          "0.5 0.5 0.5", "1 1 1", "0.000015"));
    // The permeability as the program reads it.
    perm_ = core::make_field(grid_);
    core::WorkerPool pool(1);
    varek::model::read_data_file((dir_.path() / "run.dat").string(), 1, perm_, pool);
  }
  const core::Grid grid_ = grid_of(100, 100, 1);
  core::Field perm_;
  TempFolder dir_;
};

TEST_F(CheckProgram, TheLineSolverIsTheProgramsBitForBit) {
  ASSERT_EQ(run_program(dir_, "run.par").status, 0);
  const varek::ti::TrainingImage image = read_image(dir_, "run.out");
  core::WorkerPool pool(3);
  const check::ModelCheck m =
      check::check_model(grid_, perm_, 1.5e-5f, flow::SolverSettings{}, pool);
  // The file holds each flow to the digits of a free-format record.
  ASSERT_EQ(image.flow.size(), m.line_flows.size());
  for (std::size_t i = 0; i < image.flow.size(); ++i) {
    ASSERT_EQ(check::shown_value(image.flow[i]), check::shown_value(m.line_flows[i]))
        << "block " << i;
  }

  // The report from the training image tells the same of the block flows.
  const auto in_memory = run_check(dir_, "run.par");
  const auto from_file = run_check(dir_, "run.par --ti run.out");
  ASSERT_EQ(in_memory.status, 0) << in_memory.err;
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  for (const char* start : {"block flows:", "indicators at", "verdict"}) {
    const auto a = lines_starting(in_memory.out, start);
    ASSERT_EQ(a.size(), 1u) << start;
    EXPECT_EQ(a, lines_starting(from_file.out, start)) << start;
  }
  // The thresholds around this one: where the images agree, or where none
  // makes them alike.
  for (const char* start : {"the two training images agree", "no threshold from"}) {
    EXPECT_EQ(lines_starting(in_memory.out, start), lines_starting(from_file.out, start)) << start;
  }
  EXPECT_EQ(lines_starting(in_memory.out, "the two training images agree").size() +
                lines_starting(in_memory.out, "no threshold from").size(),
            1u)
      << in_memory.out;
  // Stopped at the limit, and said so, with a difference that is not 0.
  EXPECT_EQ(lines_starting(in_memory.out,
                           "solve along x (its pressures give the block flows): line solver 2500 sweeps "
                           "(stopped at the limit; last change ")
                .size(),
            1u)
      << in_memory.out;
  EXPECT_EQ(lines_starting(in_memory.out, "block flows: largest relative difference 0 %").size(),
            0u);
  EXPECT_EQ(lines_starting(from_file.out, "solve along x (its pressures give the block flows): converged solve ")
                .size(),
            1u)
      << from_file.out;
}

TEST_F(CheckProgram, TheConvergedTrainingImageIsWrittenAsTheProgramWritesItsOwn) {
  ASSERT_EQ(run_program(dir_, "run.par").status, 0);
  const auto r = run_check(dir_, "run.par --write-ti converged.out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(head_records(dir_.read("converged.out"), 4), head_records(dir_.read("run.out"), 4));
  const varek::ti::TrainingImage image = read_image(dir_, "converged.out");
  core::WorkerPool pool(2);
  const check::ModelCheck m =
      check::check_model(grid_, perm_, 1.5e-5f, flow::SolverSettings{}, pool);
  ASSERT_EQ(image.flow.size(), m.converged_flows.size());
  for (std::size_t i = 0; i < image.flow.size(); ++i) {
    ASSERT_EQ(check::shown_value(image.flow[i]), check::shown_value(m.converged_flows[i]))
        << "block " << i;
    ASSERT_EQ(image.indicator[i], m.converged_flows[i] > 1.5e-5f ? 1 : 0) << "block " << i;
  }
}

TEST_F(CheckProgram, ConvergedOnlyWritesTheFullChecksConvergedImage) {
  // The same double equations and the same solve along x, without the line
  // solver: the same file, byte for byte, and the x solve's figures.
  const auto full = run_check(dir_, "run.par --write-ti full.out");
  ASSERT_EQ(full.status, 0) << full.err;
  const auto only = run_check(dir_, "run.par --converged-only --write-ti only.out");
  ASSERT_EQ(only.status, 0) << only.err;
  EXPECT_EQ(only.err, "");
  EXPECT_EQ(dir_.read("only.out"), dir_.read("full.out"));
  core::WorkerPool pool(2);
  const check::ConvergedFlows c =
      check::converged_block_flows(grid_, perm_, flow::SolverSettings{}, pool);
  ASSERT_TRUE(c.solve);
  std::string want;
  for (const std::string& line : check::converged_report_lines("run.par", grid_, c)) {
    want += line + "\n";
  }
  EXPECT_EQ(only.out, want);
  EXPECT_EQ(only.out.rfind("varek-check: run.par, 100 x 100 x 1 blocks, converged solve only\n"
                           "solve along x (its pressures give the block flows): ", 0), 0u)
      << only.out;
  EXPECT_NE(only.out.find("  mass balance "), std::string::npos);
  EXPECT_NE(only.out.find("  effective permeability "), std::string::npos);
}

TEST_F(CheckProgram, NeverWritesOverAnInput) {
  ASSERT_EQ(run_program(dir_, "run.par").status, 0);
  const std::string par = dir_.read("run.par"), dat = dir_.read("run.dat"),
                    ti = dir_.read("run.out");
  struct Case {
    std::string args, message;
  };
  const std::vector<Case> cases = {
      {"run.par --write-ti run.par", "varek-check: run.par is the parameter file itself"},
      {"run.par --write-ti ./run.dat", "varek-check: ./run.dat is the data file"},
      {"run.par --ti run.out --write-ti run.out",
       "varek-check: run.out is the training image given with --ti"},
  };
  for (const Case& c : cases) {
    const auto r = run_check(dir_, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
  EXPECT_EQ(dir_.read("run.par"), par);
  EXPECT_EQ(dir_.read("run.dat"), dat);
  EXPECT_EQ(dir_.read("run.out"), ti);
}

TEST(CheckProgramLine, HelpVersionAndWrongCommandLines) {
  TempFolder dir;
  const auto help = run_check(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: varek-check PARAMETER_FILE", 0), 0u) << help.out;
  const auto version = run_check(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varek-check " VAREK_VERSION "\n");
  for (const char* args : {"", "a.par b.par", "--frobnicate a.par", "a.par --ti",
                           "a.par --write-ti", "a.par --ti x --ti y", "--help a.par",
                           "a.par --converged-only --ti x", "a.par --converged-only --converged-only"}) {
    const auto r = run_check(dir, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("usage: varek-check"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

TEST(CheckProgramLine, FilesThatCannotBeUsed) {
  TempFolder dir;
  const auto missing = run_check(dir, "nope.par");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("varek-check: parameter file nope.par: ", 0), 0u) << missing.err;

  dir.write("run.par", varek::testing::parameter_file("gone.dat", "1", "run.out", "3 2 1",
                                                       "0.5 0.5 0.5", "1 1 1", "0.000015"));
  const auto no_data = run_check(dir, "run.par");
  EXPECT_EQ(no_data.status, 1);
  EXPECT_EQ(no_data.err.rfind("varek-check: data file gone.dat: ", 0), 0u) << no_data.err;

  dir.write("gone.dat", "t\n1\nk\n1\n2\n3\n4\n5\n6\n");
  dir.write("other.out", "TI\n2 2 2 1\nA\nB\n0 1.0\n0 1.0\n0 1.0\n0 1.0\n");
  const auto other = run_check(dir, "run.par --ti other.out");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "varek-check: parameter file run.par: the grid is 3 x 2 x 1 blocks, the "
                       "training image other.out holds 2 x 2 x 1\n");

  dir.write("zero.par", varek::testing::parameter_file("gone.dat", "1", "run.out", "3 2 1",
                                                        "0.5 0.5 0.5", "1 0 1", "0.000015"));
  const auto zero = run_check(dir, "zero.par");
  EXPECT_EQ(zero.status, 1);
  EXPECT_NE(zero.err.find("value line 6"), std::string::npos) << zero.err;
}

TEST(CheckProgramLine, AGridOfOneBlockThickInXSolvesAlongY) {
  // The flow stage's first solve is then the one along y, and its pressures
  // give the block flows; the report says which.
  TempFolder dir;
  dir.write("run.dat", "t\n1\nk\n1\n2\n3\n4\n");
  dir.write("run.par", varek::testing::parameter_file("run.dat", "1", "run.out", "1 4 1",
                                                       "0.5 0.5 0.5", "1 1 1", "0.000015"));
  const auto r = run_check(dir, "run.par");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_starting(r.out, "solve along y (its pressures give the block flows): line solver ").size(), 1u)
      << r.out;
  ASSERT_EQ(run_program(dir, "run.par").status, 0);
  const auto from_file = run_check(dir, "run.par --ti run.out");
  EXPECT_EQ(lines_starting(r.out, "block flows:"), lines_starting(from_file.out, "block flows:"));
}

}  // namespace
