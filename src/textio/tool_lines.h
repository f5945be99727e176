// The lines of the project's companion tools (the picture tool, the
// re-thresholding tool, the check): a refusal is one line on standard error
// that begins with the tool's name, and what a tool prints goes to standard
// output whole, a failure of which is a refusal like any other (a reader
// that went away, a full disk).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varek::textio {

class ToolLines {
 public:
  // `program` is a literal, the tool's name; `usage` its usage text, lines
  // ending in line feeds.
  ToolLines(const char* program, std::string_view usage) : program_(program), usage_(usage) {}

  const char* program() const { return program_; }

  // "<program>: <message>" on standard error; the status 1.
  int refuse(const std::string& message) const;
  // The refusal of standard output that cannot be written; the status 1.
  int refuse_standard_output(int error) const;
  // "<program>: <message>" (when there is one) and the usage on standard
  // error; the status 2.
  int wrong_command_line(const std::string& message = {}) const;
  // The usage (for --help), or "<program> <version>" (for --version), on
  // standard output; the status 0, or that of its refusal.
  int help() const;
  int version() const;

  // Text, or a line (its line feed added), on standard output, whole: 0, or
  // the error number of the write that failed.
  static int write(std::string_view text);
  static int write_line(std::string_view line);

  // A tool's main: the process started as every program is
  // (textio::start_program), so that a write to standard output that goes
  // away, or one past a limit on file size, is an error reported like any
  // other, not a silent end by a signal; a file that cannot
  // be read or written ends the tool with its own name on the line and
  // status 1, whatever the text layer's error number; a lone --help (-h) or
  // --version answers at once; otherwise body(argc, argv) runs, want of
  // memory inside it being the fatal condition 41.
  int run(int argc, char** argv, const std::function<int(int, char**)>& body) const;

 private:
  const char* program_;
  std::string_view usage_;
};

}  // namespace varek::textio
