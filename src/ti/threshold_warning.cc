/*
 * Decides whether an image rewritten at a given threshold deserves a warning, and words it. The
 * blocks at risk are counted from the flows and the record's uncertainty, and that one count
 * serves both the decision and the estimate in the text.
 */
#include "threshold_warning.h"

#include "convergence_figures.h"
#include "problem.h"

namespace varek::ti {

std::optional<std::string> flows_at_risk_warning(const std::string& ti_file,
                                                 std::span<const float> flows,
                                                 const convergence::ConvergenceRecord& record,
                                                 float threshold) {
  const std::size_t at_risk =
      convergence::indicators_at_risk(flows, threshold, record.flow_uncertainty);
  if (!convergence::warrants_warning(at_risk, flows.size())) return std::nullopt;
  return "warning: the flows of " + textio::shown_name(ti_file) +
         " are those of a line solver stopped before they converged: at this threshold " +
         convergence::estimate_text(record.flow_uncertainty, at_risk, flows.size()) + "; " +
         convergence::converged_image_hint("PARAMETER_FILE");
}

}  // namespace varek::ti
