// How an operation of a companion tool ended: ok, or a message that names the
// file and says what went wrong, ready for the tool's one line on standard
// error. Every reading and writing of the companion tools reports this way;
// nothing throws and nothing ends the process but the text layer's own fatal
// conditions.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "problem.h"
#include "replacing_files.h"

namespace varek::textio {

struct Outcome {
  bool ok = false;
  std::string message;  // empty when ok

  static Outcome success() { return {true, {}}; }
  static Outcome failure(std::string message) { return {false, std::move(message)}; }
};

// Puts a set of complete output files in place; a rename that fails names its
// file.
inline Outcome put_in_place(textio::ReplacingFiles& files) {
  std::string failed;
  if (const int e = files.put_in_place(failed); e != 0) {
    return Outcome::failure(textio::shown_name(failed) + ": cannot put the file in place (" +
                            std::strerror(e) + ")");
  }
  return Outcome::success();
}

}  // namespace varek::textio
