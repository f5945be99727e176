// The report of a check: a few console lines that tell a geoscientist
// whether the training image follows the rock or the line solver's stopping
// rule. Figures of the line solver come first, the converged solve's after
// "against"; relative differences are in percent of the converged value.
//
//   varek-check: contrast.par, 200 x 200 x 12 blocks, threshold 1.5000000E-05
//   solve along x (its pressures give the block flows): line solver 2500 sweeps (stopped at the
//     limit; last change 0.00662), converged solve 19 iterations
//     pressure residual (relative) 5.11e-03 against 4.44e-12; largest ...
//     mass balance 383736 in, 1.18959e+06 out (210 % apart) against ...
//     effective permeability 655.554 against 310.038 (111 % apart)
//   block flows: largest relative difference ..., median 27.1 %
//   indicators at 1.5000000E-05: 26953 of 480000 blocks differ (5.62 %), ...
//   no threshold from ... up to (not including) ... gives the two ... alike
//   verdict: ...
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "converged_flows.h"
#include "grid.h"
#include "model_check.h"

namespace varek::check {

struct ReportInputs {
  std::string parameter_file;            // as the user named it
  core::Grid grid;
  float threshold = 0.0f;
  float inlet_pressure = 100.0f, outlet_pressure = 0.0f;
  std::optional<std::string> given_ti;   // the line solver's flows came from this file
};

// The report's lines, each without its line end.
std::vector<std::string> report_lines(const ReportInputs& in, const ModelCheck& check);

// The lines of varek-check --converged-only, each without its line end:
//   varek-check: contrast.par, 200 x 200 x 12 blocks, converged solve only
//   solve along x (its pressures give the block flows): 19 iterations,
//     relative residual 4.44e-12
//     mass balance 372055 in, 372036 out (0.00514 % apart)
//     effective permeability 310.038
std::vector<std::string> converged_report_lines(const std::string& parameter_file,
                                                const core::Grid& grid,
                                                const ConvergedFlows& flows);

// Why a converged solution with these figures cannot stand as the
// reference (trusted_reference, converged_flows.h), in words, or empty when
// it can.
std::string untrusted_reason(bool converged, const FaceFlows& flows);

// A 32-bit value as a free-format record writes it, without the blanks
// around it: the digits the training-image file shows.
std::string shown_value(float v);

}  // namespace varek::check
