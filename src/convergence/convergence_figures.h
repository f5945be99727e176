// The figures of a convergence estimate and what they say at a threshold,
// apart from how they are made (convergence_estimate.h, from a solve): the
// blocks at risk, whether they warrant a warning, and the estimate in words.
// Nothing here needs the solver, so that the tools which only read a
// training image and the file beside it (convergence_file.h) stand on the
// text layer and the core alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varek::convergence {

// The estimate's constants, named once.
struct EstimateCalibration {
  std::int32_t rate_window = 100;    // sweeps over which rho is fitted
  double pressure_factor = 1.0;      // flow_uncertainty per pressure_error / drop
  double spread_factor = 1.0 / 6.0;  // flow_uncertainty per imbalance
  double warning_share = 0.003;      // of the blocks at risk (0.3 %), to warn
  // And at least this many: a threshold on a block's own flow (as one
  // chosen for a share of vein blocks is) puts that block and its equals at
  // risk whatever the solver did, which on a small grid alone would pass
  // the share.
  std::size_t warning_blocks = 5;
  // Flows uncertain by this much or more leave their estimate beside the
  // training image even when few blocks are at risk at the run's own
  // threshold: at another (varek-threshold) many may be.
  double file_uncertainty = 0.01;
};
inline constexpr EstimateCalibration calibration{};

struct ConvergenceEstimate {
  std::int32_t sweeps = 0;
  bool stopped_at_limit = false;
  double rate = 0.0;            // rho; 0 when fewer than two sweeps
  double pressure_error = 0.0;  // pressure units; infinite when dmax did not shrink
  double imbalance = 0.0;       // the balance's spread
  double flow_uncertainty = 0.0;  // relative, 0 to 1
};

// The blocks whose finite flow f is within its relative uncertainty u of
// the threshold t, |f - t| <= u * |f|: those whose converged flow may lie on
// the other side of t. An uncertainty of 1 (100 %) is no bound: every
// block with a finite flow is at risk.
std::size_t indicators_at_risk(std::span<const float> flows, float threshold,
                               double flow_uncertainty);

// Whether `at_risk` of `blocks` is worth a warning.
bool warrants_warning(std::size_t at_risk, std::size_t blocks);

// "about 6 % of the indicators (600 blocks) may differ ...; flows uncertain
// by about 4 %": the estimate in words, for the report of a check and the
// summary of a picture.
std::string estimate_text(double flow_uncertainty, std::size_t at_risk, std::size_t blocks);

// "for the converged image run: varek-check NAME --converged-only --write-ti
// FILE", the command a warning ends with, for the parameter file as shown.
std::string converged_image_hint(std::string_view parameter_file);

}  // namespace varek::convergence
