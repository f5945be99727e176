// How every message of the program shows a file name.
#pragma once

#include <string>
#include <string_view>

namespace varek::textio {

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
