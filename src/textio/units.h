// The unit numbers of the text units: the number a unit carries is the one
// its fatal lines show ("..., unit 1, file perm.out"), so each file keeps the
// number it has always been read or written through.
#pragma once

namespace varek::textio::units {

// The parameter file, read first; the permeability data file is read through
// the same unit once the parameter file is closed.
inline constexpr int parameter_file = 1;
inline constexpr int data_file = 1;
// The training-image file, as the run writes it (and the tools that write one
// as the run would).
inline constexpr int training_image = 2;
// The blank parameter template written when the default parameter file is
// missing.
inline constexpr int parameter_template = 99;
// The console: the one answer line read when no parameter file was named, and
// every progress line.
inline constexpr int console_input = 5;
inline constexpr int console_output = 6;
// A file or a text that a tool reads through the run's readers (a training
// image, a threshold written on the command line).
inline constexpr int tool_input = 1;

}  // namespace varek::textio::units
