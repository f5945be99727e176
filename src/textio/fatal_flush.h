// The work of a fatal end that text units do, shared by fatal.cc and
// text_unit.cc only.
#pragma once

namespace varek::textio::detail {

// Writes out what every registered output unit holds, passing over units whose
// write fails: the run is already ending on another condition, and that is
// the line that must be shown.
void flush_output_units_at_fatal_end() noexcept;

}  // namespace varek::textio::detail
