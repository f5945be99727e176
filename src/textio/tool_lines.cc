/*
 * Composes each console message as one string and hands it to write_whole on the raw descriptor.
 * The output methods return an error number, which help and version turn into a refusal and its
 * exit status. The run method prepares the process, answers the informational options itself and
 * otherwise passes control to the body.
 */
#include "tool_lines.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "fatal.h"
#include "standard_streams.h"
#include "whole_write.h"

namespace varek::textio {

int ToolLines::refuse(const std::string& message) const {
  const std::string line = std::string(program_) + ": " + message + "\n";
  textio::write_whole(STDERR_FILENO, line);
  return 1;
}

int ToolLines::refuse_standard_output(int error) const {
  return refuse(std::string("standard output: cannot write (") + std::strerror(error) + ")");
}

int ToolLines::wrong_command_line(const std::string& message) const {
  std::string text;
  if (!message.empty()) text = std::string(program_) + ": " + message + "\n";
  text += usage_;
  textio::write_whole(STDERR_FILENO, text);
  return 2;
}

int ToolLines::help() const {
  const int e = write(usage_);
  return e == 0 ? 0 : refuse_standard_output(e);
}

int ToolLines::version() const {
  const int e = write_line(std::string(program_) + " " + VAREK_VERSION);
  return e == 0 ? 0 : refuse_standard_output(e);
}

int ToolLines::write(std::string_view text) { return textio::write_whole(STDOUT_FILENO, text); }

int ToolLines::write_line(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  return write(bytes);
}

int ToolLines::run(int argc, char** argv,
                   const std::function<int(int, char**)>& body) const {
  // Both calls come before the options are looked at, so that --help and --version also write from
  // the prepared process.
  textio::start_program();
  textio::set_fatal_identity(program_, 1);
  // Only a lone option is answered here: with `--help x` argc is 3, and the body receives both
  // arguments.
  if (argc == 2) {
    const std::string_view a = argv[1];
    if (a == "-h" || a == "--help") return help();
    if (a == "--version") return version();
  }
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
}

}  // namespace varek::textio
