// The warning that goes with a training image written again at another
// threshold: the run's estimate of its flows holds at any threshold, but the
// blocks whose indicators it puts at risk depend on the threshold, so a
// threshold that the run's own did not warn about may deserve one.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "convergence_file.h"

namespace varek::ti {

// The warning's text (without the program's name) when, at `threshold`, the
// blocks at risk under `record`'s uncertainty are worth one; else empty.
// `ti_file` is the training image the flows were read from.
std::optional<std::string> flows_at_risk_warning(const std::string& ti_file,
                                                 std::span<const float> flows,
                                                 const convergence::ConvergenceRecord& record,
                                                 float threshold);

}  // namespace varek::ti
