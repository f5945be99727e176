// What a finished run says about how far its training image may be from
// the converged one (src/estimate/convergence_estimate.h): the estimate
// of its first solve and, when enough indicators are at risk, one warning
// line on standard error naming the command that gives the converged image,
// and the estimate left beside the training image in TI_FILE.convergence
// (src/convergence/convergence_file.h). Neither changes the run's console,
// its training image or its exit status.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "convergence_estimate.h"
#include "flow_simulation.h"
#include "grid.h"
#include "parameter_file.h"

namespace varek::run {

struct RunConvergence {
  convergence::ConvergenceEstimate estimate;
  std::size_t at_risk = 0;  // indicators at the run's threshold
  bool warned = false;
};

// After the training image is written. Nothing when no solve ran or a flow
// is not finite (which a warning of its own reports); the file beside the
// training image is then left as it was.
std::optional<RunConvergence> report_convergence(const model::RunParameters& params,
                                                 std::string_view parameter_file,
                                                 std::span<const flow::AxisOutcome> solves,
                                                 const core::Field& permeability,
                                                 const core::Field& pressure,
                                                 const core::Field& block_flow);

}  // namespace varek::run
