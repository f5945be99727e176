// The parameter file: where a run's data are, which column to use, where the
// training image goes, the grid, and which flow counts as high.
//
// Layout as read: header lines up to and including the first whose first four
// characters are "STAR", then seven value lines:
//   1 data file name (its first 40 characters)   5 xmin ymin zmin (reals)
//   2 permeability column (integer)              6 xsize ysize zsize (integers)
//   3 training-image file name (first 40)        7 threshold (real)
//   4 nx ny nz (integers)
// The numeric lines are free-format reads, so text after the values (the
// template's comments) is ignored and a line holding too few values
// continues on the next. Most values are echoed on the console as read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "grid.h"

namespace varek::textio {
class TextUnit;
}

namespace varek::model {

// File names are blank-padded buffers of this many characters: the width at
// which the console echoes them, whole, trailing blanks included (a label and
// 512 characters make eight records of the 80-column console).
inline constexpr std::size_t name_length = 512;
// Only this many leading characters of a name line of the parameter file are
// read; the rest of the buffer stays blank.
inline constexpr std::size_t name_field_width = 40;
// trim_name works on at most this many leading characters of a buffer: the
// widest name field it has ever been given, a whole 132-column line; the
// program's own callers pass name_field_width.
inline constexpr int trim_name_limit = 132;
using NameBuffer = std::array<char, name_length>;

// The name a buffer stands for: the buffer with its trailing blanks dropped.
std::string_view file_name(const NameBuffer& buffer);
// A buffer holding `text` (at most name_length characters), blank-padded.
NameBuffer name_buffer(std::string_view text);

struct RunParameters {
  NameBuffer data_file = name_buffer("");
  std::int32_t perm_column = 0;
  NameBuffer ti_file = name_buffer("");
  core::Grid grid;
  float threshold = 0.0f;
};

// How reading the parameter file ended.
struct ParameterReadResult {
  enum class Status { ok, no_header, malformed_line };
  Status status = Status::ok;
  int line = 0;  // for malformed_line: which of the seven value lines (1..7)
};

// Reads `name` into `params`, echoing on `console`. End of file within the
// value lines, and a file that cannot be opened, are fatal (unit 1).
ParameterReadResult read_parameters(std::string_view name, RunParameters& params,
                                    textio::TextUnit& console);

// What value line `line` (1..7) holds, for messages.
std::string_view value_line_description(int line);

// The problem of a read that did not end ok, in the words every program
// uses: "parameter file run.par has no line beginning with "STAR" to end its
// header", "parameter file run.par, value line 4: cannot read nx ny nz
// (integers)"; empty for a read that ended ok.
std::string parameter_read_problem(std::string_view name, const ParameterReadResult& read);

// Cleans the first n characters of a name read from the file (n <= trim_name_limit): drops
// leading blanks (position n itself is not examined) and cuts at the first
// blank among positions 1..n-1. Characters after the n-th are untouched.
void trim_name(char* buffer, int n);

// The name of the default parameter file and of the blank template.
inline constexpr std::string_view default_parameter_file = "Varek.par";

// Creates (or replaces) "Varek.par" in the current directory with the blank
// template: example values a user fills in. Fatal (unit 99) when it cannot.
void write_parameter_template();

}  // namespace varek::model
