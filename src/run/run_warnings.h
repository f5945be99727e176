// What a finished run says on standard error about values that ran but that
// a user would want to know about: permeabilities that are no rock's (a
// no-data value, a number that is not one) and flows that are not numbers.
// Neither changes the run's files or its exit status.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "grid.h"

namespace varek::run {

struct PermeabilityCounts {
  std::size_t negative = 0;
  std::size_t not_a_number = 0;
};
PermeabilityCounts count_unusual_permeabilities(const core::Field& permeability);

// Flows that are not a number or are infinite.
std::size_t count_non_finite(const core::Field& block_flow);

// The warning lines, or nothing when every value is an ordinary one.
std::optional<std::string> permeability_warning(const PermeabilityCounts& counts,
                                                std::string_view data_file, float floor);
std::optional<std::string> flow_warning(std::size_t non_finite, std::string_view ti_file);

}  // namespace varek::run
