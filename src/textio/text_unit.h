// Text units: the line-oriented streams that every file and console line of a
// run goes through.
//
// A TextUnit is one open stream: the console output, the console input, or a
// file opened by name. Every unit carries a unit number that fatal messages
// show; units.h names the numbers the program uses.
//
// Output records written to a file end in CR LF; console records end in LF.
// Input records end at LF, a CR right before it is dropped (as is a CR that
// ends an unterminated last record), and an input record may be of any length.
//
// Output records are buffered in the unit and reach the operating system when
// the buffer is full, on flush(), when the unit is closed, and at a fatal end;
// console records are passed on as each is written, so that progress lines
// show while a long solve runs. Reading the console input first flushes every
// output unit, so that a question is on the screen before its answer is read.
//
// Failures that the caller did not ask to have returned go through fatal()
// (fatal.h): one line on standard error and the process ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "units.h"

namespace varek::textio {

// What an input statement reports when the caller asked for the condition.
enum class IoResult { ok, end_of_file, error };

// Which conditions an input statement hands back instead of ending the run.
enum Returns : unsigned {
  returns_nothing = 0,
  returns_end_of_file = 1u << 0,
  returns_error = 1u << 1,
};

// Whether two names name the same existing file, however each is spelled
// (relative or absolute, through links); false when either does not exist.
bool same_file(std::string_view a, std::string_view b);

class TextUnit {
 public:
  // The console streams (standard output with LF records, standard input).
  static TextUnit console_output();
  static TextUnit console_input();

  // Opens an existing file for sequential reading. Fatal on failure: 29 when
  // the file is missing, 9 when access is denied, 43 when the name is not a
  // valid file name (empty, holding a NUL, or too long), 30 otherwise (a
  // directory, ...).
  static TextUnit open_for_reading(int unit, std::string_view name);

  // Creates or replaces a file for sequential writing (CR LF records).
  // Fatal on failure: 9 when access is denied, 43 for an empty name or one
  // holding a NUL, 30 otherwise (a missing folder, a folder of that name, ...).
  static TextUnit create_for_writing(int unit, std::string_view name);

  // Creates a file for sequential writing (CR LF records) that takes the
  // place of the file of that name only when it is complete: the records go
  // to a new file beside it (".<name>.varek-" and six random characters,
  // created exclusively; ".varek-" and the six alone where the name is too
  // long for that), which close() renames over the name. Until then the
  // earlier file is untouched, and a unit destroyed without close() (the run
  // ended some other way) removes the new file; so do a fatal end and SIGINT,
  // SIGTERM, SIGHUP or SIGQUIT, whose handlers are installed on first use
  // where the signal has its default action. The new file has the permission
  // bits of the file it replaces (and its owner and group, where allowed), or
  // those an ordinary create gives.
  //
  // A name that is not a plain file of one link (a device, a FIFO, a symbolic
  // link, a file with other hard links), or one in a folder where no file
  // can be made at all (a folder that may not be written, a read-only file
  // system, a missing folder), is written in place: opened now without being
  // emptied, and emptied when its first bytes are written out, so a run that
  // ends before then leaves it as it was. The unit's name is always the one
  // given. Fatal on failure as create_for_writing, with the conditions of
  // writing in place; a file that exists and could not be written in place
  // is not replaced either. When the new file cannot be made for want of
  // space, inodes or quota, the end is fatal 38 and the earlier file stays
  // whole; for another reason (too many open files, ...), 30.
  static TextUnit create_replacing(int unit, std::string_view name);

  // An in-memory unit, for tests and tools: output records collect in
  // contents(); an input unit reads the given bytes. crlf chooses the record
  // ending of output. The name is the one fatal messages show.
  static TextUnit memory_output(int unit, bool crlf, std::string name = "memory");
  static TextUnit memory_input(int unit, std::string bytes, std::string name = "memory");

  TextUnit(TextUnit&&) noexcept;
  TextUnit& operator=(TextUnit&&) noexcept;
  TextUnit(const TextUnit&) = delete;
  TextUnit& operator=(const TextUnit&) = delete;
  // Closes the unit with all its records written (fatal 38 when that fails);
  // a unit from create_replacing is abandoned instead (see there).
  ~TextUnit();

  // Closes the unit with all its records written; a unit from
  // create_replacing is then put in place. Fatal 38 (with the unit's own
  // name) when a write, the close or the rename fails. Afterwards the unit
  // holds nothing, as if moved from.
  void close();

  int unit() const;
  const std::string& name() const;

  // Output: appends one complete record (without its ending).
  void write_record(std::string_view record);
  // Forces written records out to the operating system.
  void flush();
  // Everything written so far to a memory_output unit (record endings included).
  const std::string& contents() const;
  // Empties a memory_output unit, keeping the memory it has taken.
  void clear_contents();
  // Makes room in a memory_output unit for `bytes` of records, so that
  // writing that many takes no more memory (fatal 41 when it cannot be had).
  void reserve_contents(std::size_t bytes);
  // Output: appends whole records that already carry this unit's record
  // endings, as a memory unit with the same endings collected them (records
  // laid out elsewhere, for instance in parallel, then written in order).
  void write_framed(std::string_view records);

  // Input: makes the next record current. Returns false at end of file.
  // Fatal 39 on a read error.
  bool next_record();
  // The same, with a read error handed back as IoResult::error (nothing is
  // printed) for statements whose caller asked for errors.
  IoResult read_next_record();
  // The current record (valid after the next record was made current, until
  // the one after it is).
  std::string_view record() const;
  // Input: whether the current record ended at a line feed; false only for
  // a last record that the file ends inside (a file cut short, as every
  // record the program writes ends with CR LF).
  bool record_ended() const;

  // Input, for statements that take many records at once: the bytes of the
  // unit not yet made records, at least `at_least` of them unless the file
  // ends first (more may be read in to get them). A read error on the way is
  // kept for the record that would meet it. Valid until the unit is next
  // used.
  std::string_view unread_input(std::size_t at_least);
  // Input: the first `bytes` of unread_input() were taken as records.
  // Precondition: they end in a line feed.
  void consume_input(std::size_t bytes);

  // Working text of the record statements, kept with the unit so that a
  // statement allocates nothing once the unit has seen its longest record:
  // the output record being laid out, and a value being converted.
  std::string& record_buffer();
  std::string& value_buffer();

  struct State;

 private:
  explicit TextUnit(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace varek::textio
