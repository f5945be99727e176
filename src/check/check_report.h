// The report of a check: a few console lines that tell a geoscientist
// whether the training image follows the rock or the line solver's stopping
// rule. Figures of the line solver come first, the converged solve's after
// "against"; relative differences are in percent of the converged value.
//
//   varek-check: run.par, 200 x 200 x 12 blocks, threshold 1.5000000E-05
//   solve along x: line solver 2500 sweeps (the limit; last change 0.0101),
//     converged solve 19 iterations
//     pressure residual (relative) 2.1e-04 against 4.4e-12; largest
//     pressure difference 0.812 of the 100 between the faces
//   ...
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// A 32-bit value as a free-format record writes it, without the blanks
// around it: the digits the training-image file shows.
std::string shown_value(float v);

}  // namespace varek::check
