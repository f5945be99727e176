// The one way a run ends on a failure of reading or writing that its caller did
// not ask to have returned: one line on standard error, then the process ends.
//
// The line is "varek: severe (N): " followed by the message of error N with the
// unit number and file name filled in, for example
//   varek: severe (29): file not found, unit 1, file perm.out
// Records already written to open units are flushed first, so nothing that was
// written is lost, and a file that was being written beside the one it is to
// replace (TextUnit::create_replacing) is removed. A control character in the
// file name is shown as '?' (shown_name, problem.h). The exit status is the error number itself (the low byte of
// the condition code 0xC0000000 + N).
//
// A companion tool that goes through the same layer may name itself in that
// line instead and end with one status of its own (set_fatal_identity).
#pragma once

#include <string>
#include <string_view>

namespace varek::textio {

// The error numbers the program can meet.
enum class Fatal : int {
  // Not an error of reading: a file read to the end of a stage's needs but
  // refused for what it holds (a model file whose counts disagree with the
  // grid), ended with the status of the run's other refusals.
  refused_input = 1,
  permission_denied = 9,
  end_of_file = 24,
  file_not_found = 29,
  open_failure = 30,
  write_error = 38,
  read_error = 39,
  insufficient_memory = 41,
  file_name_error = 43,
  syntax_error = 59,
  conversion_error = 64,
};

// The words of an error's message, without its unit and file,
// e.g. "file not found".
std::string_view message_words(Fatal error);

// The message text of an error with its placeholders filled in,
// e.g. "file not found, unit 1, file perm.out".
std::string message_text(Fatal error, int unit, std::string_view file_name);

// Writes the fatal line and ends the process with status int(error); inside
// catch_fatal (caught.h) the condition is handed back instead.
[[noreturn]] void fatal(Fatal error, int unit, std::string_view file_name);
// For "insufficient virtual memory", which names no unit.
[[noreturn]] void fatal_out_of_memory();

// Input refused part way through a stage: the line "varek: <message>" (the
// message names the file and what is wrong), files written beside the ones
// they are to replace removed, as for every fatal end, and exit status 1
// (Fatal::refused_input), or the tool's own status. Inside catch_fatal the
// condition comes back with `message`.
[[noreturn]] void refuse_input(int unit, std::string_view file_name, std::string_view message);

// From now on the fatal line begins "<program>: severe (N): " and the process
// ends with `exit_status` whatever N is. Called once, at a tool's start,
// before any unit is made. Precondition: `program` is a string literal (it is
// kept, not copied, so that a fatal end allocates nothing) and exit_status is
// in 1..255.
void set_fatal_identity(const char* program, int exit_status);

// The console output and every file created for writing are known to the text
// layer from the moment they are made until they are closed, so that a fatal
// end flushes them.
//
// Flushes every such output unit (used before the console is read, so a
// question is on the screen before the answer; fatal 38 when a write fails).
// A fatal end flushes them too, and there a failing write is passed over so
// that the line that is shown is the one of the condition that ended the run.
void flush_output_units();

namespace detail {

// Called by fatal() before it ends the process: hands the condition to the
// catch_fatal (caught.h) running on this thread, if any (it does not return
// then). Defined with catch_fatal, in caught.cc.
void hand_back_if_caught(Fatal error, int unit, std::string_view file_name);
// The same for refuse_input.
void hand_back_refusal_if_caught(int unit, std::string_view file_name, std::string_view message);

}  // namespace detail

}  // namespace varek::textio
