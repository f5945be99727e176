/*
 * Copies a name and masks it byte by byte, keeping its length.
 */
#include "shown_name.h"

namespace varek::textio {

std::string shown_name(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) c = shown_char(c);
  return shown;
}

}  // namespace varek::textio
