#include "fatal.h"

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fatal_flush.h"
#include "file_beside.h"
#include "shown_name.h"

namespace varek::textio {

namespace {

// Who the fatal line names and how the process ends (set_fatal_identity);
// 0 ends with the error number itself.
const char* fatal_program = "varek";
int fatal_exit_status = 0;

// The text of an error before its ", unit %d, file %s" part.
const char* message_head(Fatal error) {
  switch (error) {
    case Fatal::refused_input: return "refused";
    case Fatal::permission_denied: return "permission to access file denied";
    case Fatal::end_of_file: return "end-of-file during read";
    case Fatal::file_not_found: return "file not found";
    case Fatal::open_failure: return "open failure";
    case Fatal::write_error: return "error during write";
    case Fatal::read_error: return "error during read";
    case Fatal::insufficient_memory: return "insufficient virtual memory";
    case Fatal::file_name_error: return "file name specification error";
    case Fatal::syntax_error: return "list-directed I/O syntax error";
    case Fatal::conversion_error: return "input conversion error";
  }
  return "unknown error";
}

void write_all_to_stderr(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to say anything
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The file name in its shown form (problem.h), a piece at a time through a
// buffer on the stack.
void write_shown_name_to_stderr(std::string_view file_name) {
  char piece[256];
  std::size_t n = 0;
  for (const char c : file_name) {
    piece[n++] = shown_char(c);
    if (n == sizeof piece) {
      write_all_to_stderr(piece, n);
      n = 0;
    }
  }
  write_all_to_stderr(piece, n);
}

// The end of every fatal condition. Nothing here allocates, so that it serves
// the end for want of memory as well. The line is written in pieces straight to
// the standard error stream, after everything the C streams hold, and the
// process ends without unwinding: no later destructor may write again. A file
// being written beside the one it is to replace is removed, so the earlier
// file stays as it was.
[[noreturn]] void end_run(Fatal error, const char* head, std::size_t head_length,
                          std::string_view file_name) {
  // The parts of a job run on several threads at once and may meet the same
  // condition together (want of memory, most often): the first to come here
  // writes its line and ends the process, and the others wait for that end,
  // so that the run ends with one line.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  detail::flush_output_units_at_fatal_end();
  detail::remove_unfinished_files();
  std::fflush(nullptr);
  write_all_to_stderr(head, head_length);
  write_shown_name_to_stderr(file_name);
  write_all_to_stderr("\n", 1);
  std::_Exit(fatal_exit_status != 0 ? fatal_exit_status : static_cast<int>(error));
}

}  // namespace

std::string_view message_words(Fatal error) { return message_head(error); }

std::string message_text(Fatal error, int unit, std::string_view file_name) {
  std::string text = message_head(error);
  if (error != Fatal::insufficient_memory) {
    text += ", unit ";
    text += std::to_string(unit);
    text += ", file ";
    text += shown_name(file_name);
  }
  return text;
}

void fatal(Fatal error, int unit, std::string_view file_name) {
  if (error == Fatal::insufficient_memory) fatal_out_of_memory();
  detail::hand_back_if_caught(error, unit, file_name);
  char head[160];
  const int n = std::snprintf(head, sizeof head, "%s: severe (%d): %s, unit %d, file ",
                              fatal_program, static_cast<int>(error), message_head(error), unit);
  end_run(error, head, static_cast<std::size_t>(n), file_name);
}

void fatal_out_of_memory() {
  detail::hand_back_if_caught(Fatal::insufficient_memory, 0, {});
  char head[80];
  const int n = std::snprintf(head, sizeof head, "%s: severe (%d): %s",
                              fatal_program, static_cast<int>(Fatal::insufficient_memory),
                              message_head(Fatal::insufficient_memory));
  end_run(Fatal::insufficient_memory, head, static_cast<std::size_t>(n), {});
}

void refuse_input(int unit, std::string_view file_name, std::string_view message) {
  detail::hand_back_refusal_if_caught(unit, file_name, message);
  char head[80];
  const int n = std::snprintf(head, sizeof head, "%s: ", fatal_program);
  // The message goes out as a name does: a control character becomes '?'.
  end_run(Fatal::refused_input, head, static_cast<std::size_t>(n), message);
}

void set_fatal_identity(const char* program, int exit_status) {
  // Precondition: a literal of a tool's name, a status a process can end with.
  assert(program != nullptr && exit_status >= 1 && exit_status <= 255);
  fatal_program = program;
  fatal_exit_status = exit_status;
}

}  // namespace varek::textio
