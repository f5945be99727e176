// Input that the program itself refuses, or warns about: not a failure of
// reading or writing, so no error number. The line goes to standard error as
// "varek: <message>" after every output unit has been flushed, so that it
// follows the console lines written before it.
#pragma once

#include <string>
#include <string_view>

#include "shown_name.h"

namespace varek::textio {

void report_problem(std::string_view message);


}  // namespace varek::textio
