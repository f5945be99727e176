// Input that the program itself refuses, or warns about: not a failure of
// reading or writing, so no error number. The line goes to standard error as
// "varek: <message>" after every output unit has been flushed, so that it
// follows the console lines written before it.
#pragma once

#include <string>
#include <string_view>

namespace varek::textio {

void report_problem(std::string_view message);

// A file name as every message shows it: a control character (a byte below
// 0x20, or 0x7F) becomes '?', so that a name holding a carriage return, a line
// feed or an escape sequence cannot overwrite, split or recolour the line that
// names it on a terminal. Every other byte is the name's own.
inline char shown_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f ? '?' : c;
}
std::string shown_name(std::string_view name);

}  // namespace varek::textio
