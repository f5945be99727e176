#include "run_convergence.h"

#include <algorithm>
#include <cmath>

#include "convergence_file.h"
#include "problem.h"

namespace varek::run {

std::optional<RunConvergence> report_convergence(const model::RunParameters& params,
                                                 std::string_view parameter_file,
                                                 std::span<const flow::AxisOutcome> solves,
                                                 const core::Field& permeability,
                                                 const core::Field& pressure,
                                                 const core::Field& block_flow) {
  const std::span<const float> flows = block_flow.values;
  if (solves.empty() ||
      !std::all_of(flows.begin(), flows.end(), [](float f) { return std::isfinite(f); })) {
    return std::nullopt;
  }
  RunConvergence c;
  c.estimate = convergence::estimate_run(params.grid, solves.front(), permeability, pressure,
                                         flow::standard_solver_settings(),
                                         flow::solve_permeability_floor);
  c.at_risk = convergence::indicators_at_risk(flows, params.threshold,
                                              c.estimate.flow_uncertainty);
  c.warned = convergence::warrants_warning(c.at_risk, flows.size());
  // The estimate goes beside the training image, for the tools that read
  // only it, when it is worth a warning, or when the flows are uncertain
  // enough for another threshold to find blocks at risk: any other run's
  // training image stands alone, as it always has (and an earlier run's
  // estimate of that name goes). A folder that takes no other file leaves
  // the training image without it.
  const std::string_view ti_file = model::file_name(params.ti_file);
  if (c.warned || c.estimate.flow_uncertainty >= convergence::calibration.file_uncertainty) {
    convergence::write_convergence_file(ti_file,
                                        convergence::convergence_record(flows, c.estimate));
  } else {
    convergence::remove_convergence_file(ti_file);
  }
  if (c.warned) {
    textio::report_problem(
        convergence::convergence_warning(c.estimate, c.at_risk, flows.size(), parameter_file));
  }
  return c;
}

}  // namespace varek::run
