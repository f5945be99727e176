#include "text_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <utility>

#include "fatal.h"
#include "fatal_flush.h"
#include "file_beside.h"
#include "memory_grant.h"
#include "replacement.h"
#include "whole_write.h"

namespace varek::textio {

namespace {

// Records collect in memory up to this size before they are written out.
constexpr std::size_t output_buffer_size = 64 * 1024;
// Input is read in pieces of at least this size; the buffer grows for a
// record that does not fit.
constexpr std::size_t input_buffer_size = 64 * 1024;
// Room reserved for the records that statements lay out.
constexpr std::size_t record_buffer_size = 256;

enum class Kind { console_output, console_input, file_output, file_input, memory_output, memory_input };

bool is_output(Kind k) {
  return k == Kind::console_output || k == Kind::file_output || k == Kind::memory_output;
}

}  // namespace

struct TextUnit::State {
  Kind kind;
  int unit;
  std::string name;
  int fd = -1;
  bool owns_fd = false;
  bool crlf = false;

  // Output: records not yet written out (for a memory unit, everything).
  std::string out;
  // A write of this unit failed; what it held was dropped, and nothing more
  // is written, so the fatal end does not meet the same failure again.
  bool write_failed = false;

  // A unit from create_replacing: put in place by close(), abandoned when
  // destroyed without it (replacement.h). `beside` is the file written beside
  // the one it replaces (slot -1 when the file is written in place, and once
  // it is put in place); `empty_before_writing`, that a plain file written in
  // place still holds its earlier bytes and is emptied when the first new
  // ones reach it.
  bool replacing = false;
  detail::FileBeside beside;
  bool empty_before_writing = false;

  // Input: in[begin, end) holds bytes not yet made records; the line feed
  // search has already looked at in[begin, scan). The bytes are those of a
  // memory unit, or a buffer that read() fills (left uninitialised, since a
  // long record makes it large).
  char* in = nullptr;
  std::size_t in_size = 0;
  std::unique_ptr<char[]> in_buffer;
  std::string in_bytes;
  std::size_t begin = 0, end = 0, scan = 0;
  bool at_end_of_file = false;
  bool read_failed = false;  // a read failed after the bytes held were read in
  std::string_view current;

  std::string record_buffer;
  std::string value_buffer;

  // The registry of output units (see below).
  State* previous = nullptr;
  State* next = nullptr;
  bool registered = false;

  State(Kind k, int u, std::string n) : kind(k), unit(u), name(std::move(n)) {}
};

namespace {

// The output units that a fatal end must flush. This is process state, not
// data of a run: a fatal end can come from any statement and must reach every
// unit that still holds records, wherever it lives. The list is intrusive so
// that registering allocates nothing. Units are made and closed under a
// lock, so that threads of a process that embeds the runs may each run one;
// a fatal end walks the list without it, as the process is ending.
struct Registry {
  TextUnit::State* first = nullptr;
  TextUnit::State* last = nullptr;
};
Registry registry;
std::mutex registry_mutex;

void link(TextUnit::State* s) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  if (s->registered) return;
  s->registered = true;
  s->previous = registry.last;
  s->next = nullptr;
  if (registry.last) registry.last->next = s; else registry.first = s;
  registry.last = s;
}

void unlink(TextUnit::State* s) {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  if (!s->registered) return;
  s->registered = false;
  if (s->previous) s->previous->next = s->next; else registry.first = s->next;
  if (s->next) s->next->previous = s->previous; else registry.last = s->previous;
  s->previous = s->next = nullptr;
}

// Writes all n bytes; false when the operating system refuses (errno says
// why).
bool write_all(int fd, const char* data, std::size_t n) {
  const int error = write_whole(fd, std::string_view(data, n));
  if (error != 0) errno = error;
  return error == 0;
}

// Writes n bytes to the unit's file, emptying first a file written in place
// that still holds its earlier bytes; false when the operating system refuses.
bool write_to_file(TextUnit::State& s, const char* data, std::size_t n) {
  if (s.empty_before_writing) {
    if (n == 0) return true;
    s.empty_before_writing = false;
    if (::ftruncate(s.fd, 0) != 0) return false;
  }
  return write_all(s.fd, data, n);
}

// Writes out what the unit holds; false when the write fails (what it held is
// then dropped).
bool write_out(TextUnit::State& s) {
  if (s.kind == Kind::memory_output || s.write_failed) return true;
  const bool ok = write_to_file(s, s.out.data(), s.out.size());
  s.out.clear();
  if (!ok) s.write_failed = true;
  return ok;
}

[[noreturn]] void write_failed(TextUnit::State& s) {
  s.out.clear();
  s.write_failed = true;
  fatal(Fatal::write_error, s.unit, s.name);
}

void flush_or_fail(TextUnit::State& s) {
  if (!write_out(s)) write_failed(s);
}

template <class F>
void or_out_of_memory(F&& grow) {
  try {
    grow();
  } catch (const std::bad_alloc&) {
    fatal_out_of_memory();
  }
}

std::unique_ptr<TextUnit::State> make_state(Kind kind, int unit, std::string name) {
  std::unique_ptr<TextUnit::State> s;
  or_out_of_memory([&] {
    s = std::make_unique<TextUnit::State>(kind, unit, std::move(name));
    s->record_buffer.reserve(record_buffer_size);
    if (kind == Kind::console_output || kind == Kind::file_output) {
      s->out.reserve(output_buffer_size);
    } else if (kind == Kind::console_input || kind == Kind::file_input) {
      s->in_buffer = std::make_unique_for_overwrite<char[]>(input_buffer_size);
      s->in = s->in_buffer.get();
      s->in_size = input_buffer_size;
    }
  });
  return s;
}

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos;
}

// Replaces the input buffer with one of `size` bytes that begins with the
// unread bytes in[begin, end). The storage is asked of the machine first, as
// the run's fields are: a record without a line feed can be as long as the
// file, and under a control group's limit taking more than there is would
// not be refused but end the process with no word.
void grow_input(TextUnit::State& s, std::size_t size) {
  require_memory(memory::written_array(size, 1));
  or_out_of_memory([&] {
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(bigger.get(), s.in + s.begin, s.end - s.begin);
    s.in_buffer = std::move(bigger);
    s.in = s.in_buffer.get();
    s.in_size = size;
  });
}

// Makes room for more input after in[end): moves the unfinished record to the
// front, and doubles the buffer when that record fills more than half of it,
// so that a long record costs time in proportion to its length.
void make_room(TextUnit::State& s) {
  const std::size_t held = s.end - s.begin;
  if (held > s.in_size / 2) {
    grow_input(s, 2 * s.in_size);
  } else {
    std::memmove(s.in, s.in + s.begin, held);
  }
  s.scan -= s.begin;
  s.end = held;
  s.begin = 0;
}

// Makes in[begin, stop) the current record, without a CR that ends it.
void take_record(TextUnit::State& s, std::size_t stop, std::size_t resume) {
  std::size_t length = stop - s.begin;
  if (length > 0 && s.in[stop - 1] == '\r') --length;
  s.current = std::string_view(s.in + s.begin, length);
  s.begin = s.scan = resume;
}

// The file a unit from create_replacing wrote beside the one it replaces
// takes its place, whole.
void put_in_place(TextUnit::State& s) {
  // A failed rename leaves the file beside to the fatal end, which removes it.
  if (!detail::rename_file_beside(s.beside, s.name)) fatal(Fatal::write_error, s.unit, s.name);
}

// Writes out what the unit still holds and releases its file; a unit from
// create_replacing is then put in place.
void close_unit(TextUnit::State& s) {
  if (is_output(s.kind)) flush_or_fail(s);
  if (s.empty_before_writing) {
    // Closed with nothing written: the complete file is an empty one.
    s.empty_before_writing = false;
    if (::ftruncate(s.fd, 0) != 0) write_failed(s);
  }
  unlink(&s);
  if (s.owns_fd) {
    const int fd = s.fd;
    s.owns_fd = false;
    s.fd = -1;
    // A file system may report a failed write only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR && is_output(s.kind)) {
      fatal(Fatal::write_error, s.unit, s.name);
    }
  }
  if (s.beside.slot >= 0) put_in_place(s);
}

// A unit from create_replacing destroyed without close(): the run is ending
// some other way, so what the unit holds is dropped, the file it was writing
// beside the one it replaces is removed, and a file written in place keeps
// what already reached it (its earlier bytes, when nothing did).
void abandon_unit(TextUnit::State& s) {
  unlink(&s);
  s.out.clear();
  if (s.owns_fd) {
    ::close(s.fd);
    s.owns_fd = false;
    s.fd = -1;
  }
  if (s.beside.slot >= 0) detail::remove_file_beside(s.beside);
}

void end_unit(TextUnit::State& s) {
  if (s.replacing) {
    abandon_unit(s);
  } else {
    close_unit(s);
  }
}

}  // namespace

namespace detail {

void flush_output_units_at_fatal_end() noexcept {
  // A file written beside the one it replaces is about to be removed.
  for (TextUnit::State* s = registry.first; s; s = s->next) {
    if (s->beside.slot < 0) write_out(*s);
  }
}

}  // namespace detail

bool same_file(std::string_view a, std::string_view b) {
  if (!valid_name(a) || !valid_name(b)) return false;
  std::error_code ec;
  const bool same = std::filesystem::equivalent(std::filesystem::path(std::string(a)),
                                                std::filesystem::path(std::string(b)), ec);
  return !ec && same;
}

void flush_output_units() {
  const std::lock_guard<std::mutex> lock(registry_mutex);
  for (TextUnit::State* s = registry.first; s; s = s->next) flush_or_fail(*s);
}

TextUnit::TextUnit(std::unique_ptr<State> state) : state_(std::move(state)) {
  if (state_->kind == Kind::console_output || state_->kind == Kind::file_output) {
    link(state_.get());
  }
}

TextUnit TextUnit::console_output() {
  auto s = make_state(Kind::console_output, units::console_output, "stdout");
  s->fd = STDOUT_FILENO;
  return TextUnit(std::move(s));
}

TextUnit TextUnit::console_input() {
  auto s = make_state(Kind::console_input, units::console_input, "stdin");
  s->fd = STDIN_FILENO;
  return TextUnit(std::move(s));
}

TextUnit TextUnit::open_for_reading(int unit, std::string_view name) {
  if (!valid_name(name)) fatal(Fatal::file_name_error, unit, name);
  std::string path;
  or_out_of_memory([&] { path.assign(name); });
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    switch (errno) {
      case ENOENT: fatal(Fatal::file_not_found, unit, name);
      case EACCES:
      case EPERM: fatal(Fatal::permission_denied, unit, name);
      case ENAMETOOLONG: fatal(Fatal::file_name_error, unit, name);
      default: fatal(Fatal::open_failure, unit, name);
    }
  }
  // A folder opens for reading but holds no records.
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    fatal(Fatal::open_failure, unit, name);
  }
  auto s = make_state(Kind::file_input, unit, std::move(path));
  s->fd = fd;
  s->owns_fd = true;
  return TextUnit(std::move(s));
}

TextUnit TextUnit::create_for_writing(int unit, std::string_view name) {
  if (!valid_name(name)) fatal(Fatal::file_name_error, unit, name);
  std::string path;
  or_out_of_memory([&] { path.assign(name); });
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) fatal(Fatal::permission_denied, unit, name);
    fatal(Fatal::open_failure, unit, name);
  }
  auto s = make_state(Kind::file_output, unit, std::move(path));
  s->fd = fd;
  s->owns_fd = true;
  s->crlf = true;
  return TextUnit(std::move(s));
}

TextUnit TextUnit::create_replacing(int unit, std::string_view name) {
  if (!valid_name(name)) fatal(Fatal::file_name_error, unit, name);
  std::string path;
  or_out_of_memory([&] { path.assign(name); });
  const detail::Replacement file = detail::open_replacement(unit, path);
  auto s = make_state(Kind::file_output, unit, std::move(path));
  s->fd = file.fd;
  s->owns_fd = true;
  s->crlf = true;
  s->replacing = true;
  s->beside = file.beside;
  s->empty_before_writing = file.empty_before_writing;
  return TextUnit(std::move(s));
}

TextUnit TextUnit::memory_output(int unit, bool crlf, std::string name) {
  auto s = make_state(Kind::memory_output, unit, std::move(name));
  s->crlf = crlf;
  return TextUnit(std::move(s));
}

TextUnit TextUnit::memory_input(int unit, std::string bytes, std::string name) {
  auto s = make_state(Kind::memory_input, unit, std::move(name));
  s->end = bytes.size();
  s->in_bytes = std::move(bytes);
  s->in = s->in_bytes.data();
  s->in_size = s->in_bytes.size();
  s->at_end_of_file = true;
  return TextUnit(std::move(s));
}

TextUnit::TextUnit(TextUnit&&) noexcept = default;

TextUnit& TextUnit::operator=(TextUnit&& other) noexcept {
  if (this != &other) {
    if (state_) end_unit(*state_);
    state_ = std::move(other.state_);
  }
  return *this;
}

TextUnit::~TextUnit() {
  if (state_) end_unit(*state_);
}

void TextUnit::close() {
  if (!state_) return;
  close_unit(*state_);
  state_.reset();
}

int TextUnit::unit() const {
  // Precondition: a unit that has not been moved from.
  assert(state_);
  return state_->unit;
}

const std::string& TextUnit::name() const {
  // Precondition: a unit that has not been moved from.
  assert(state_);
  return state_->name;
}

void TextUnit::write_record(std::string_view record) {
  // Precondition: an output unit.
  assert(state_ && is_output(state_->kind));
  State& s = *state_;
  const std::string_view ending = s.crlf ? std::string_view("\r\n", 2) : std::string_view("\n", 1);
  if (s.kind == Kind::memory_output) {
    or_out_of_memory([&] {
      s.out.append(record);
      s.out.append(ending);
    });
    return;
  }
  if (s.write_failed) write_failed(s);
  const std::size_t need = record.size() + ending.size();
  if (s.out.size() + need > output_buffer_size) flush_or_fail(s);
  if (need > output_buffer_size) {
    if (!write_to_file(s, record.data(), record.size()) ||
        !write_to_file(s, ending.data(), ending.size())) {
      write_failed(s);
    }
  } else {
    s.out.append(record);
    s.out.append(ending);
  }
  if (s.kind == Kind::console_output) flush_or_fail(s);
}

void TextUnit::flush() {
  // Precondition: an output unit.
  assert(state_ && is_output(state_->kind));
  flush_or_fail(*state_);
}

const std::string& TextUnit::contents() const {
  // Precondition: a memory output unit.
  assert(state_ && state_->kind == Kind::memory_output);
  return state_->out;
}

void TextUnit::clear_contents() {
  // Precondition: a memory output unit.
  assert(state_ && state_->kind == Kind::memory_output);
  state_->out.clear();
}

void TextUnit::reserve_contents(std::size_t bytes) {
  // Precondition: a memory output unit.
  assert(state_ && state_->kind == Kind::memory_output);
  or_out_of_memory([&] { state_->out.reserve(bytes); });
}

void TextUnit::write_framed(std::string_view records) {
  // Precondition: an output unit.
  assert(state_ && is_output(state_->kind));
  State& s = *state_;
  if (s.kind == Kind::memory_output) {
    or_out_of_memory([&] { s.out.append(records); });
    return;
  }
  if (s.write_failed) write_failed(s);
  if (s.out.size() + records.size() > output_buffer_size) flush_or_fail(s);
  if (records.size() > output_buffer_size) {
    if (!write_to_file(s, records.data(), records.size())) write_failed(s);
  } else {
    s.out.append(records);
  }
  if (s.kind == Kind::console_output) flush_or_fail(s);
}

IoResult TextUnit::read_next_record() {
  // Precondition: an input unit.
  assert(state_ && !is_output(state_->kind));
  State& s = *state_;
  if (s.kind == Kind::console_input) flush_output_units();
  for (;;) {
    if (s.scan < s.end) {
      const void* lf = std::memchr(s.in + s.scan, '\n', s.end - s.scan);
      if (lf) {
        const std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - s.in);
        take_record(s, stop, stop + 1);
        return IoResult::ok;
      }
      s.scan = s.end;
    }
    if (s.at_end_of_file) {
      if (s.begin == s.end) {
        s.current = {};
        return IoResult::end_of_file;
      }
      take_record(s, s.end, s.end);
      return IoResult::ok;
    }
    if (s.read_failed) {
      s.current = {};
      return IoResult::error;
    }
    if (s.end == s.in_size) make_room(s);
    const ssize_t n = ::read(s.fd, s.in + s.end, s.in_size - s.end);
    if (n < 0) {
      if (errno == EINTR) continue;
      s.current = {};
      return IoResult::error;
    }
    if (n == 0) {
      s.at_end_of_file = true;
    } else {
      s.end += static_cast<std::size_t>(n);
    }
  }
}

std::string_view TextUnit::unread_input(std::size_t at_least) {
  // Precondition: an input unit.
  assert(state_ && !is_output(state_->kind));
  State& s = *state_;
  if (s.kind == Kind::console_input) flush_output_units();
  if (!s.at_end_of_file && !s.read_failed && s.in_size - s.begin < at_least + 1) {
    // Room for at_least bytes from the unread ones on, in one buffer: the
    // one held when it is large enough (a file read a window at a time
    // takes its buffer once), else a larger one.
    if (s.in_size >= at_least + 1) {
      std::memmove(s.in, s.in + s.begin, s.end - s.begin);
    } else {
      grow_input(s, at_least + 1);
    }
    s.scan -= s.begin;
    s.end -= s.begin;
    s.begin = 0;
  }
  while (s.end - s.begin < at_least && !s.at_end_of_file && !s.read_failed) {
    if (s.end == s.in_size) make_room(s);
    const ssize_t n = ::read(s.fd, s.in + s.end, s.in_size - s.end);
    if (n < 0) {
      if (errno != EINTR) s.read_failed = true;
    } else if (n == 0) {
      s.at_end_of_file = true;
    } else {
      s.end += static_cast<std::size_t>(n);
    }
  }
  return std::string_view(s.in + s.begin, s.end - s.begin);
}

void TextUnit::consume_input(std::size_t bytes) {
  State& s = *state_;
  // Precondition: whole records of what unread_input() showed.
  assert(bytes <= s.end - s.begin && (bytes == 0 || s.in[s.begin + bytes - 1] == '\n'));
  s.begin += bytes;
  s.scan = s.begin;
  s.current = {};
}

bool TextUnit::next_record() {
  switch (read_next_record()) {
    case IoResult::ok: return true;
    case IoResult::end_of_file: return false;
    case IoResult::error: break;
  }
  fatal(Fatal::read_error, state_->unit, state_->name);
}

std::string_view TextUnit::record() const {
  // Precondition: an input unit.
  assert(state_ && !is_output(state_->kind));
  return state_->current;
}

std::string& TextUnit::record_buffer() {
  // Precondition: a unit that has not been moved from.
  assert(state_);
  return state_->record_buffer;
}

std::string& TextUnit::value_buffer() {
  // Precondition: a unit that has not been moved from.
  assert(state_);
  return state_->value_buffer;
}

bool TextUnit::record_ended() const {
  // Precondition: an input unit whose current record was just made current.
  assert(state_ && !is_output(state_->kind));
  const State& s = *state_;
  // A record that ended at a line feed resumed the input right after it; an
  // unterminated last one resumed at the end, after a byte of its own.
  return s.begin > 0 && s.in[s.begin - 1] == '\n';
}

}  // namespace varek::textio
