// How an operation of the picture tool ended: ok, or a message that names the
// file and says what went wrong, ready for the tool's one line on standard
// error. Every reading and writing of the picture tool reports this way;
// nothing throws and nothing ends the process but the text layer's own fatal
// conditions.
#pragma once

#include <string>
#include <utility>

namespace varek::picture {

struct Outcome {
  bool ok = false;
  std::string message;  // empty when ok

  static Outcome success() { return {true, {}}; }
  static Outcome failure(std::string message) { return {false, std::move(message)}; }
};

}  // namespace varek::picture
