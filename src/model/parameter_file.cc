/*
 * Reads the run's parameter file: it skips to the line beginning with STAR, then takes seven value
 * lines in a fixed order into RunParameters, echoing each to the console unit. It also writes a
 * template with its lines in that same order. File names live in fixed-width buffers padded with
 * blanks, which trim_name tidies in place and file_name and name_buffer turn into and out of plain
 * text. A number line that cannot be read comes back as a status with its line number, which
 * parameter_read_problem puts into words.
 */
#include "parameter_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "edited.h"
#include "free_format.h"
#include "problem.h"
#include "text_unit.h"
#include "units.h"

namespace varek::model {

namespace {

constexpr int parameter_unit = textio::units::parameter_file;
constexpr int template_unit = textio::units::parameter_template;

}  // namespace

// The view points into `buffer` and is good only as long as that lives. A buffer of blanks gives
// an empty name.
std::string_view file_name(const NameBuffer& buffer) {
  std::size_t n = buffer.size();
  while (n > 0 && buffer[n - 1] == ' ') --n;
  return {buffer.data(), n};
}

// A text longer than the buffer is cut at its width; a shorter one is filled up with blanks and
// has no closing NUL.
NameBuffer name_buffer(std::string_view text) {
  NameBuffer b;
  b.fill(' ');
  std::copy_n(text.data(), std::min(text.size(), b.size()), b.data());
  return b;
}

std::string parameter_read_problem(std::string_view name, const ParameterReadResult& read) {
  const std::string shown = "parameter file " + textio::shown_name(name);
  switch (read.status) {
    case ParameterReadResult::Status::ok:
      break;
    case ParameterReadResult::Status::no_header:
      return shown + " has no line beginning with \"STAR\" to end its header";
    case ParameterReadResult::Status::malformed_line:
      return shown + ", value line " + std::to_string(read.line) + ": cannot read " +
             std::string(value_line_description(read.line));
  }
  return {};
}

// Leaves the first word of the field at its left edge and blanks the rest, which also drops a
// comment that follows a name. With n = 7, "  ab cd" is shifted to "ab cd  " and then cut to "ab"
// and five blanks.
void trim_name(char* s, int n) {
  // Precondition: a field of the buffer, no wider than trim_name_limit.
  assert(n >= 1 && n <= trim_name_limit);
  // Left-justify on the first non-blank among positions 1..n-1.
  int first = 0;
  while (first < n - 1 && s[first] == ' ') ++first;
  // When the first n-1 positions are all blank nothing is shifted, and the cut below then blanks
  // the last position as well, so a lone character there is lost.
  if (first < n - 1 && first > 0) {
    std::memmove(s, s + first, static_cast<std::size_t>(n - first));
    std::memset(s + (n - first), ' ', static_cast<std::size_t>(first));
  }
  // Cut at the first blank among positions 1..n-1.
  for (int i = 0; i < n - 1; ++i) {
    // If none of the first n-1 positions is blank, the field stays whole, its last character
    // included.
    if (s[i] == ' ') {
      std::memset(s + i + 1, ' ', static_cast<std::size_t>(n - i - 1));
      break;
    }
  }
}

std::string_view value_line_description(int line) {
  switch (line) {
    case 1: return "the data file name";
    case 2: return "the permeability column (one whole number)";
    case 3: return "the training-image file name";
    case 4: return "the numbers of blocks in x, y, z (three whole numbers)";
    case 5: return "the minimum of x, y, z (three numbers)";
    case 6: return "the block sizes in x, y, z (three whole numbers)";
    case 7: return "the threshold (one number)";
    default: return "a value";
  }
}

ParameterReadResult read_parameters(std::string_view name, RunParameters& params,
                                    textio::TextUnit& console) {
  using textio::FreeItem;
  using textio::IoResult;
  using textio::TextField;
  using Status = ParameterReadResult::Status;

  textio::TextUnit in = textio::TextUnit::open_for_reading(parameter_unit, name);

  // Each pass compares the first four characters of a record, so the word must start in the first
  // column and be in capitals. Running out of records is an expected end here and is returned as a
  // status.
  for (;;) {
    std::array<char, 4> head;
    if (textio::read_edited(in, {TextField{head, 4}}, textio::returns_end_of_file) ==
        IoResult::end_of_file) {
      return {Status::no_header, 0};
    }
    if (std::string_view(head.data(), head.size()) == "STAR") break;
  }

  auto read_name = [&](NameBuffer& buffer) {
    textio::read_edited(in, {TextField{buffer, name_field_width}});
    trim_name(buffer.data(), static_cast<int>(name_field_width));
  };
  // Turns a failed read into false, so that each caller below can return its own line number.
  auto numbers = [&](std::initializer_list<textio::FreeTarget> targets) {
    return textio::read_free(in, targets, textio::returns_error) == IoResult::ok;
  };
  // These views are made before the names are read, but they look at the buffers inside params and
  // so show what read_name puts there later.
  const std::string_view data_file(params.data_file.data(), params.data_file.size());
  const std::string_view ti_file(params.ti_file.data(), params.ti_file.size());
  core::Grid& g = params.grid;

  // Each name is echoed at its full 512 characters, trailing blanks and all:
  // after the label's record, the console's 80 columns take it as six
  // records of a blank and 79 characters and one of a blank and the last 38.
  read_name(params.data_file);
  textio::write_free(console, {"data file = ", data_file});
  // The first unreadable line ends the read: params keeps the values taken before it, and the echo
  // stops at the same place.
  if (!numbers({&params.perm_column})) return {Status::malformed_line, 2};
  read_name(params.ti_file);
  textio::write_free(console, {"TI file = ", ti_file});
  if (!numbers({&g.nx, &g.ny, &g.nz})) return {Status::malformed_line, 4};
  textio::write_free(console, {"number of blocks in x, y, z = ", g.nx, g.ny, g.nz});
  if (!numbers({&g.xmin, &g.ymin, &g.zmin})) return {Status::malformed_line, 5};
  textio::write_free(console, {"minimum of x, y, z = ", g.xmin, g.ymin, g.zmin});
  if (!numbers({&g.xsize, &g.ysize, &g.zsize})) return {Status::malformed_line, 6};
  textio::write_free(console, {"block size of x, y, z = ", g.xsize, g.ysize, g.zsize});
  if (!numbers({&params.threshold})) return {Status::malformed_line, 7};
  return {Status::ok, 0};
}

void write_parameter_template() {
  using textio::Edit;
  textio::TextUnit out =
      textio::TextUnit::create_for_writing(template_unit, default_parameter_file);
  // Each value field is 32 characters, followed at once by its comment.
  auto line = [&](std::string_view value, std::string_view comment) {
    // Padding to 32 keeps blanks between value and comment, and trim_name needs one to end a name.
    // A value of 32 characters or more would run into its comment.
    std::string field(value);
    field.resize(32, ' ');
    field.append(comment);
    textio::write_edited(out, {Edit::literal(field)});
  };
  textio::write_edited(out, {Edit::literal("                  Varek Parameters - R & M")});
  textio::write_edited(out, {Edit::literal("                  ***********************")});
  textio::write_edited(out, std::initializer_list<Edit>{});
  // The first four characters here are what read_parameters looks for; the title lines above begin
  // with blanks and so cannot be taken for it.
  textio::write_edited(out, {Edit::literal("START OF PARAMETERS:")});
  line("perm.out", "-Input datafile with permeability values");
  line("1", "-column for permeability");
  line("TI.out", "-TI output file");
  line("50 50 1", "-size of TI : nx, ny, nz");
  line("0.5 0.5 0.5", "-xmin, ymin, zmin of permeablity model");
  line("1 1 1", "-size of permeablity model :xsize, ysize, zsize");
  line("0.000015", "-threshold - vein is flow above this threshold");
  // Closed here rather than on the way out, so that a failing last write is
  // met in an ordinary statement (where catch_fatal can hand it back).
  out.close();
}

}  // namespace varek::model
