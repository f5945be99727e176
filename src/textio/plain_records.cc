#include "plain_records.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fatal.h"
#include "free_values.h"

namespace varek::textio {

namespace {

using detail::Conversion;
using detail::no_number;
using detail::NumberForm;
using detail::convert_real;
using detail::number_end;
using detail::skip_blanks;

// One statement of `width` real targets from a record of the plain kind (see
// read_free_plain_records); false when the record is not of that kind.
bool read_plain_record(std::string_view record, std::size_t width, float* values,
                       std::string& scratch) {
  std::size_t pos = 0;
  for (std::size_t j = 0; j < width; ++j) {
    pos = skip_blanks(record, pos);
    if (pos == record.size()) return false;  // values carried on, or a blank record
    NumberForm form;
    const std::size_t end = number_end(record, pos, form);
    // A comma or a slash right after the number is left to read_free, as are
    // a repeat count and anything that is not a number.
    if (end == no_number || (end < record.size() && record[end] != ' ' && record[end] != '\t')) {
      return false;
    }
    if (convert_real(record.substr(pos, end - pos), form, scratch, values[j]) != Conversion::ok) {
      return false;
    }
    pos = end;
  }
  return true;
}

// The record of the line that ends at text[stop] (a line feed), from `start`.
std::string_view line_record(std::string_view text, std::size_t start, std::size_t stop) {
  std::size_t length = stop - start;
  if (length > 0 && text[stop - 1] == '\r') --length;
  return text.substr(start, length);
}

// The statement-by-statement state of one part of a window.
struct PlainPart {
  std::size_t start = 0, stop = 0;  // its lines' bytes: whole lines, each ending in a line feed
  std::size_t lines = 0;            // how many
  std::size_t first = 0;            // statement number of its first line
  std::size_t taken = 0;            // statements taken from its start
  std::size_t taken_end = 0;        // the byte after them
};

// Storage of read_free_plain_records, taken once per call, not per window.
struct PlainScratch {
  std::vector<PlainPart> parts;
  std::vector<float> values;  // each part's statement being read
  std::size_t stride = 0;
};

// The plain records at the start of `lines`, up to `count` of them, as
// read_free_plain_records takes them. `lines` holds whole lines only: it is
// empty or ends in a line feed, so every part below is made of whole lines,
// and the bytes taken always end at a line feed. `bytes` receives the length
// of the records taken, `all` whether they are every line of `lines`.
std::size_t take_plain_records(std::string_view lines, std::size_t count, std::size_t width,
                               std::size_t column, float* column_values, float* last_values,
                               const PartRunner& run_parts, std::size_t part_bytes,
                               PlainScratch& scratch_storage, std::size_t& bytes, bool& all) {
  // Precondition: whole lines.
  assert(lines.empty() || lines.back() == '\n');
  const std::size_t parts = lines.size() / part_bytes + 1;
  std::vector<PlainPart>& part = scratch_storage.parts;
  std::vector<float>& values = scratch_storage.values;
  const std::size_t stride = scratch_storage.stride;
  try {
    part.assign(parts, PlainPart{});
    if (values.size() < parts * stride) values.resize(parts * stride);
  } catch (const std::bad_alloc&) {
    fatal_out_of_memory();
  }
  // The first line start at or after `at` (a line belongs to the part its
  // first byte lies in); the end of `lines`, itself a line start, when none.
  const auto line_start_from = [&](std::size_t at) {
    if (at == 0) return std::size_t{0};
    if (at >= lines.size()) return lines.size();
    const void* lf = std::memchr(lines.data() + at - 1, '\n', lines.size() - (at - 1));
    // Precondition above: a line feed ends `lines`, so one is found.
    return static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1;
  };
  run_parts(parts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      PlainPart& p = part[i];
      p.start = line_start_from(i * part_bytes);
      p.stop = line_start_from((i + 1) * part_bytes);
      std::size_t n = 0;
      for (std::size_t c = p.start; c < p.stop; ++c) n += lines[c] == '\n';
      p.lines = n;
    }
  });
  std::size_t total_lines = 0;
  for (PlainPart& p : part) {
    p.first = total_lines;
    total_lines += p.lines;
  }
  run_parts(parts, [&](std::size_t begin, std::size_t end) {
    std::string scratch;
    for (std::size_t i = begin; i < end; ++i) {
      PlainPart& p = part[i];
      float* v = values.data() + i * stride;
      std::size_t at = p.start, n = p.first;
      const std::size_t n_end = std::min(p.first + p.lines, std::max(count, p.first));
      for (; n < n_end; ++n) {
        const std::size_t stop = static_cast<std::size_t>(
            static_cast<const char*>(std::memchr(lines.data() + at, '\n', p.stop - at)) -
            lines.data());
        if (!read_plain_record(line_record(lines, at, stop), width, v, scratch)) break;
        if (column < width) column_values[n] = v[column];
        at = stop + 1;
      }
      // Written once: the parts of other threads may share its cache line.
      p.taken = n - p.first;
      p.taken_end = at;
    }
  });
  // The statements taken are those before the first part that stopped short;
  // when none did, every line was taken. Parts follow one another without a
  // gap, so a part without lines starts where the one before it stopped.
  std::size_t taken = total_lines;
  bytes = lines.size();
  all = true;
  for (const PlainPart& p : part) {
    if (p.taken < p.lines) {
      taken = p.first + p.taken;
      bytes = p.taken_end;
      all = false;
      break;
    }
  }
  if (taken == 0) return 0;
  // The last statement's values, which later statements may carry over.
  const std::size_t stop = bytes - 1;
  std::size_t line_begin = stop;
  while (line_begin > 0 && lines[line_begin - 1] != '\n') --line_begin;
  std::string scratch;
  const bool plain = read_plain_record(line_record(lines, line_begin, stop), width, last_values,
                                       scratch);
  assert(plain);
  (void)plain;
  return taken;
}

}  // namespace

std::size_t read_free_plain_records(TextUnit& unit, std::size_t count, std::size_t width,
                                    std::size_t column, float* column_values,
                                    float* last_values, const PartRunner& run_parts,
                                    const PlainWindows& windows) {
  // Precondition: at least one target, windows and parts of at least a byte.
  assert(width >= 1 && windows.window_bytes >= 1 && windows.part_bytes >= 1);
  PlainScratch scratch;
  // Each part's statement being read, a cache line or more apart, as the
  // parts may be read at the same time.
  scratch.stride = (width + 15) / 16 * 16;
  std::size_t total = 0;
  while (total < count) {
    // A window is the whole records among its first window_bytes bytes; the
    // record that its end cuts, if any, starts the next window, and one
    // longer than a window, like any record not plain, is read_free's.
    std::string_view text = unit.unread_input(windows.window_bytes);
    text = text.substr(0, std::min(text.size(), windows.window_bytes));
    const std::size_t last_lf = text.rfind('\n');
    if (last_lf == std::string_view::npos) break;
    std::size_t bytes = 0;
    bool all = false;
    const std::size_t taken = take_plain_records(text.substr(0, last_lf + 1), count - total,
                                                 width, column, column_values + total,
                                                 last_values, run_parts, windows.part_bytes,
                                                 scratch, bytes, all);
    if (taken == 0) break;
    unit.consume_input(bytes);
    total += taken;
    if (!all) break;
  }
  return total;
}

}  // namespace varek::textio
