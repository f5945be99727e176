// Fatal conditions handed back instead of ending the process, for a tool that
// reads the program's own files through the program's own readers but ends
// its own way (the picture tool reads a run's parameter and data files).
//
// While catch_fatal runs its body, a fatal condition that the body meets on
// the calling thread writes nothing and ends nothing: it ends the body, whose
// locals are destroyed on the way out (the text units it opened are closed,
// a file written beside the one it is to replace is removed), and comes back
// as a FatalCondition. Problems the body reports (report_problem, problem.h)
// can be collected instead of written. Outside catch_fatal, and on every other
// thread, fatal conditions and problems end and are written as always, so
// the program itself, which never calls it, behaves as it always has.
//
// Precondition for the body: no condition may meet it inside a destructor
// (an output unit whose last write fails when it goes out of scope) or inside
// the parts that a PartRunner (plain_records.h) runs at the same time; the
// readers of the parameter file, the data file and the training image meet
// theirs in ordinary statements only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fatal.h"

namespace varek::textio {

struct FatalCondition {
  Fatal error = Fatal::read_error;
  int unit = 0;  // 0 for insufficient memory, which names no unit
  std::string file_name;
  // For Fatal::refused_input: the whole message, which names the file.
  std::string message;
};

// Runs body; the condition that ended it, or nothing when it finished.
// `problems`, when given, receives the message of every problem reported
// meanwhile (without the "varek: " that the program's own lines begin with),
// and none is written; without it they are written as always.
std::optional<FatalCondition> catch_fatal(const std::function<void()>& body,
                                          std::vector<std::string>* problems = nullptr);

namespace detail {


// Called by report_problem: true when a catch_fatal running on this thread
// collected the message (it was given a list), which is then not written.
bool problem_collected(std::string_view message);

}  // namespace detail

}  // namespace varek::textio
