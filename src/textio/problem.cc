#include "problem.h"

#include <cstdio>
#include <string>

#include "caught.h"
#include "fatal.h"

namespace varek::textio {

void report_problem(std::string_view message) {
  if (detail::problem_collected(message)) return;
  flush_output_units();
  std::string line = "varek: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace varek::textio
