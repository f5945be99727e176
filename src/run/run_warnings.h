// What a finished run says on standard error about values that ran but that
// a user would want to know about: permeabilities that are no rock's (a
// no-data value, a number that is not one), and block flows that are not
// finite. The first is a warning; the second makes the run a failure with a
// status of its own (the training image is still written, so that nothing
// of the run is lost).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "grid.h"

namespace varek::run {

// A run whose training image holds flows that are not finite ends with this
// status, after its diagnosis on standard error. Not 1, which means refused
// input: this input was run, and the image written.
inline constexpr int non_finite_flow_status = 3;

struct PermeabilityCounts {
  std::size_t negative = 0;
  std::size_t not_a_number = 0;
};
PermeabilityCounts count_unusual_permeabilities(const core::Field& permeability);

// Flows that are not a number or are infinite.
std::size_t count_non_finite(const core::Field& block_flow);

// Why some block flows are not finite.
struct NonFiniteFlows {
  std::size_t blocks = 0;  // flows that are not finite
  // The first solve's pressures (those the flows come from) that are not
  // finite: when there are any, that solve stopped being finite; else the
  // flows did, from the permeabilities as read.
  std::size_t pressures = 0;
  char axis = 'x';    // the axis of that solve
  std::string cause;  // in words, e.g. "the solve permeabilities span ..."
};

// The diagnosis of block_flow, or nothing when every flow is finite.
// `floor` is the least permeability the solves take; `axis` that of the
// solve whose pressures `pressure` holds. Precondition: the fields have the
// grid's extents.
std::optional<NonFiniteFlows> diagnose_non_finite_flows(const core::Grid& grid,
                                                        const core::Field& permeability,
                                                        const core::Field& pressure,
                                                        const core::Field& block_flow,
                                                        float floor, char axis);

// The warning lines, or nothing when every value is an ordinary one.
std::optional<std::string> permeability_warning(const PermeabilityCounts& counts,
                                                std::string_view data_file, float floor);
// What is not finite and why, in words: "2 blocks have a flow that ...".
std::string non_finite_flow_text(const NonFiniteFlows& flows);
// The run's line for flows that are not finite, naming the training image
// written.
std::string non_finite_flow_line(const NonFiniteFlows& flows, std::string_view ti_file);

}  // namespace varek::run
