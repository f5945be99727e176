#include "free_format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "fatal.h"

namespace varek::textio {

namespace {

constexpr std::size_t line_width = 80;
constexpr std::size_t integer_width = 12;
constexpr std::size_t real_width = 15;
// The fixed form's number sits in these first columns of a real's field; the
// remaining four are blanks.
constexpr std::size_t fixed_width = 11;

void right_justify(char* field, std::size_t width, const char* text, std::size_t n) {
  std::memset(field, ' ', width - n);
  std::memcpy(field + (width - n), text, n);
}

void lay_out_integer(std::int32_t value, char* field) {
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  right_justify(field, integer_width, digits, static_cast<std::size_t>(r.ptr - digits));
}

// The exponent of the d.dddddde+XX (two exponent digits) that to_chars writes
// for 7 significant digits.
int written_exponent(const char* digits) {
  const int value = (digits[10] - '0') * 10 + (digits[11] - '0');
  return digits[9] == '-' ? -value : value;
}

// The 15 columns of a real. The form is chosen from the value rounded to 7
// significant digits, and to_chars gives the correctly rounded digits of the
// exact 32-bit value (an exact halfway case goes to the even digit).
//
// For a 32-bit value the choice needs no rounding: no float lies in
// [0.09999995, 0.1f) or in [9999999.5, 1.0e7f) (0.1f is 0.100000001..., the
// float below it 0.0999999940...; 9999999.0 and 1.0e7 are neighbours), so the
// rounded magnitude lies in [0.1, 1.0e7) exactly when 0.1f <= |value| < 1.0e7f.
// Each value thus takes one conversion, with 7 digits or with 8.
void lay_out_real(float value, char* field) {
  if (std::isnan(value)) return right_justify(field, real_width, "NaN", 3);
  if (std::isinf(value)) {
    return value < 0 ? right_justify(field, real_width, "-Infinity", 9)
                     : right_justify(field, real_width, "Infinity", 8);
  }
  if (value == 0.0f) return right_justify(field, real_width, "0.0000000E+00", 13);

  const float magnitude = std::fabs(value);
  char text[24];
  std::size_t n = 0;
  if (value < 0.0f) text[n++] = '-';
  if (magnitude >= 0.1f && magnitude < 1.0e7f) {
    char digits[24];
    [[maybe_unused]] const auto seven = std::to_chars(digits, digits + sizeof digits, magnitude,
                                     std::chars_format::scientific, 6);
    assert(seven.ptr - digits == 12);
    const int exponent = written_exponent(digits);
    // Precondition of the fixed form (see above): 0.1 <= rounded value < 1e7.
    assert(exponent >= -1 && exponent <= 6);
    // digits holds d.dddddd: the 7 significant digits are digits[0] and
    // digits[2..7], and exponent + 1 of them stand before the point.
    const char significant[7] = {digits[0], digits[2], digits[3], digits[4],
                                 digits[5], digits[6], digits[7]};
    if (exponent == -1) {
      text[n++] = '0';
      text[n++] = '.';
      std::memcpy(text + n, significant, 7);
      n += 7;
    } else {
      const std::size_t before = static_cast<std::size_t>(exponent) + 1;
      std::memcpy(text + n, significant, before);
      n += before;
      text[n++] = '.';
      std::memcpy(text + n, significant + before, 7 - before);
      n += 7 - before;
    }
    right_justify(field, fixed_width, text, n);
    std::memset(field + fixed_width, ' ', real_width - fixed_width);
    return;
  }
  // Exponents of 32-bit values have two digits (E-45 to E+38).
  const auto eight = std::to_chars(text + n, text + sizeof text, magnitude,
                                   std::chars_format::scientific, 7);
  text[n + 9] = 'E';  // after d.ddddddd
  n = static_cast<std::size_t>(eight.ptr - text);
  right_justify(field, real_width, text, n);
}

// ----- input ---------------------------------------------------------------

enum class Conversion { ok, syntax, range };

// The first position from pos on that holds neither a blank nor a tab. Runs of
// blanks go eight at a time, for records that are mostly blank.
std::size_t skip_blanks(std::string_view record, std::size_t pos) {
  constexpr std::uint64_t eight_blanks = 0x2020202020202020u;
  for (;;) {
    while (record.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, record.data() + pos, 8);
      if (word != eight_blanks) break;
      pos += 8;
    }
    if (pos == record.size() || (record[pos] != ' ' && record[pos] != '\t')) return pos;
    ++pos;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_value(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

struct NumberForm {
  bool integral = false;                        // neither point nor exponent
  std::size_t letter = std::string_view::npos;  // where the exponent letter is
};

constexpr std::size_t no_number = std::string_view::npos;

// The end of the number that starts at s[i], or no_number when none starts
// there. A number is an optional sign (followed by a digit or the point),
// digits with at most one point (at least one digit), and optionally an
// exponent letter E, D or Q in either case with an optional sign and at least
// one digit. What follows the number is the caller's to judge.
std::size_t number_end(std::string_view s, std::size_t i, NumberForm& form) {
  const std::size_t start = i;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    ++i;
    if (i == n || !(is_digit(s[i]) || s[i] == '.')) return no_number;
  }
  std::size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (is_digit(s[i])) {
      ++digits;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return no_number;
  bool exponent = false;
  if (i < n) {
    const char c = s[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
      exponent = true;
      form.letter = i - start;
      ++i;
      if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
      const std::size_t first_digit = i;
      while (i < n && is_digit(s[i])) ++i;
      if (i == first_digit) return no_number;
    }
  }
  form.integral = !point && !exponent;
  return i;
}

// Whether a number of valid form whose value from_chars found out of the float
// range lies beyond it (rather than below it). Such a value is either at least
// FLT_MAX (about 3.4e38) or below half the smallest subnormal (about 7.0e-46),
// so the decimal exponent of its leading digit tells the two apart.
bool beyond_float_range(std::string_view number) {
  std::size_t i = (number.front() == '+' || number.front() == '-') ? 1 : 0;
  while (i < number.size() && number[i] == '0') ++i;
  std::int64_t lead = 0;  // decimal exponent of the leading non-zero digit
  std::size_t whole_digits = 0;
  while (i < number.size() && is_digit(number[i])) ++i, ++whole_digits;
  if (whole_digits > 0) {
    lead = static_cast<std::int64_t>(whole_digits) - 1;
    if (i < number.size() && number[i] == '.') ++i;
    while (i < number.size() && is_digit(number[i])) ++i;
  } else if (i < number.size() && number[i] == '.') {
    ++i;
    std::size_t zeros = 0;
    while (i < number.size() && number[i] == '0') ++i, ++zeros;
    lead = -static_cast<std::int64_t>(zeros) - 1;
    while (i < number.size() && is_digit(number[i])) ++i;
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {  // the exponent letter
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    // Exponents beyond any digit count saturate: the sign alone decides.
    constexpr std::int64_t cap = std::int64_t{1} << 40;
    for (; i < number.size(); ++i) {
      exponent = std::min(exponent * 10 + (number[i] - '0'), cap);
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

// Most data values have few significant digits and a small exponent. When the
// digits make a whole number m <= 2^24 and the decimal scale e lies within
// [-10, 10], both m and 10^|e| are exact floats, so one float multiplication
// or division gives the correctly rounded value: the same float a full
// conversion gives, much sooner. Returns false when the number is not of
// that kind. Precondition: `number` is of valid form.
bool convert_short_real(std::string_view number, float& out) {
  static constexpr float powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                            1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  const std::size_t n = number.size();
  std::size_t i = 0;
  bool negative = false;
  if (number[0] == '+' || number[0] == '-') negative = number[i++] == '-';
  std::uint32_t m = 0;
  int significant = 0, scale = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = number[i];
    if (is_digit(c)) {
      if (point) --scale;
      if (m == 0 && c == '0') continue;  // a leading zero adds no digit
      if (++significant > 8) return false;
      m = m * 10 + static_cast<std::uint32_t>(c - '0');
    } else if (c == '.') {
      point = true;
    } else {
      break;
    }
  }
  if (i < n) {  // the exponent letter, an optional sign, digits
    ++i;
    bool negative_exponent = false;
    if (number[i] == '+' || number[i] == '-') negative_exponent = number[i++] == '-';
    int exponent = 0;
    for (; i < n; ++i) {
      exponent = exponent * 10 + (number[i] - '0');
      if (exponent > 100) return false;
    }
    scale += negative_exponent ? -exponent : exponent;
  }
  if (m > (1u << 24) || scale < -10 || scale > 10) return false;
  const float whole = static_cast<float>(m);
  const float value =
      scale >= 0 ? whole * powers_of_ten[scale] : whole / powers_of_ten[-scale];
  out = negative ? -value : value;
  return true;
}

// The nearest 32-bit float to a number of valid form, converted from its text
// directly (one rounding).
Conversion convert_real(std::string_view number, const NumberForm& form, std::string& scratch,
                        float& out) {
  if (convert_short_real(number, out)) return Conversion::ok;
  const std::string_view original = number;
  const char* first = number.data();
  const char* last = first + number.size();
  if (number.front() == '+') ++first;
  if (form.letter != std::string_view::npos && number[form.letter] != 'E' &&
      number[form.letter] != 'e') {
    // from_chars knows only E as the exponent letter.
    try {
      scratch.assign(first, last);
    } catch (const std::bad_alloc&) {
      fatal_out_of_memory();
    }
    scratch[form.letter - static_cast<std::size_t>(first - number.data())] = 'e';
    first = scratch.data();
    last = first + scratch.size();
  }
  float value = 0.0f;
  const auto r = std::from_chars(first, last, value);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports an overflow and an underflow to zero alike and
    // leaves the value alone (it returns subnormal results as they are).
    if (beyond_float_range(original)) return Conversion::range;
    value = original.front() == '-' ? -0.0f : 0.0f;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return Conversion::syntax;
  }
  out = value;
  return Conversion::ok;
}

}  // namespace

FreeNumber read_free_real(std::string_view text, float& out) {
  NumberForm form;
  if (text.empty() || number_end(text, 0, form) != text.size()) return FreeNumber::syntax_error;
  std::string scratch;
  switch (convert_real(text, form, scratch, out)) {
    case Conversion::ok: return FreeNumber::ok;
    case Conversion::syntax: return FreeNumber::syntax_error;
    case Conversion::range: return FreeNumber::conversion_error;
  }
  return FreeNumber::syntax_error;
}

namespace {

// A number into an integer: a whole number as it stands, one with a point or
// an exponent as the nearest float truncated toward zero.
Conversion convert_integer(std::string_view number, const NumberForm& form, std::string& scratch,
                           std::int32_t& out) {
  if (form.integral) {
    if (number.front() == '+') number.remove_prefix(1);
    std::int32_t value = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    if (r.ec == std::errc::result_out_of_range) return Conversion::range;
    if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return Conversion::syntax;
    out = value;
    return Conversion::ok;
  }
  float real = 0.0f;
  if (const Conversion c = convert_real(number, form, scratch, real); c != Conversion::ok) return c;
  const double whole = std::trunc(static_cast<double>(real));
  if (whole < -2147483648.0 || whole > 2147483647.0) return Conversion::range;
  out = static_cast<std::int32_t>(whole);
  return Conversion::ok;
}

// Takes the value (c, r*c or r*) that starts at record[pos], where no
// separator stands, for the targets from `next` on; advances pos past it and
// `next` past the targets it gave values (or null values) to.
Conversion take_value(std::string_view record, std::size_t& pos,
                      std::span<const FreeTarget> targets, std::size_t& next,
                      std::string& scratch) {
  const std::size_t left = targets.size() - next;
  std::size_t copies = 1;
  std::size_t i = pos;
  while (i < record.size() && is_digit(record[i])) ++i;
  if (i < record.size() && record[i] == '*') {
    // Counts beyond the targets left only drop copies, so they saturate.
    std::size_t r = 0;
    for (std::size_t k = pos; k < i; ++k) {
      r = std::min<std::size_t>(r * 10 + static_cast<std::size_t>(record[k] - '0'), left + 1);
    }
    if (r == 0) return Conversion::syntax;  // no count, or a count of 0
    copies = r;
    pos = i + 1;
    if (pos == record.size() || ends_value(record[pos])) {  // r null values
      next += std::min(copies, left);
      return Conversion::ok;
    }
  }
  NumberForm form;
  const std::size_t end = number_end(record, pos, form);
  if (end == no_number || (end < record.size() && !ends_value(record[end]))) {
    return Conversion::syntax;
  }
  const std::string_view number = record.substr(pos, end - pos);
  pos = end;
  const std::size_t last = next + std::min(copies, left);
  for (; next < last; ++next) {
    const FreeTarget& t = targets[next];
    // Precondition: every target points at its variable.
    assert(t.kind == FreeTarget::Kind::integer ? t.integer != nullptr : t.real != nullptr);
    const Conversion c = t.kind == FreeTarget::Kind::integer
                             ? convert_integer(number, form, scratch, *t.integer)
                             : convert_real(number, form, scratch, *t.real);
    if (c != Conversion::ok) return c;
  }
  return Conversion::ok;
}

IoResult condition(TextUnit& unit, Fatal error, unsigned returns) {
  const bool end = error == Fatal::end_of_file;
  if (returns & (end ? returns_end_of_file : returns_error)) {
    return end ? IoResult::end_of_file : IoResult::error;
  }
  fatal(error, unit.unit(), unit.name());
}

}  // namespace

std::string free_integer(std::int32_t value) {
  std::string s(integer_width, ' ');
  lay_out_integer(value, s.data());
  return s;
}

std::string free_real(float value) {
  std::string s(real_width, ' ');
  lay_out_real(value, s.data());
  return s;
}

void write_free(TextUnit& unit, std::initializer_list<FreeItem> items) {
  write_free(unit, std::span<const FreeItem>(items.begin(), items.size()));
}

void write_free(TextUnit& unit, std::span<const FreeItem> items) {
  // Records never exceed the line width, so they are laid out here.
  char record[line_width];
  std::size_t used = 0;
  const auto end_record = [&] {
    unit.write_record(std::string_view(record, used));
    used = 0;
  };
  for (const FreeItem& item : items) {
    if (item.kind == FreeItem::Kind::text) {
      std::string_view text = item.text;
      if (used > 0 && used + text.size() > line_width) end_record();
      if (used > 0) {
        std::memcpy(record + used, text.data(), text.size());
        used += text.size();
        continue;
      }
      // A text that begins a record: a blank, then as much as fits, the rest
      // on records of their own, each again after a blank.
      for (;;) {
        record[0] = ' ';
        const std::size_t piece = std::min(text.size(), line_width - 1);
        std::memcpy(record + 1, text.data(), piece);
        used = 1 + piece;
        text.remove_prefix(piece);
        if (text.empty()) break;
        end_record();
      }
      continue;
    }
    const bool integer = item.kind == FreeItem::Kind::integer;
    const std::size_t width = integer ? integer_width : real_width;
    if (used + width > line_width) end_record();
    if (integer) {
      lay_out_integer(item.integer, record + used);
    } else {
      lay_out_real(item.real, record + used);
    }
    used += width;
  }
  if (used == 0) record[used++] = ' ';
  end_record();
}

IoResult read_free(TextUnit& unit, std::initializer_list<FreeTarget> targets, unsigned returns) {
  return read_free(unit, std::span<const FreeTarget>(targets.begin(), targets.size()), returns);
}

IoResult read_free(TextUnit& unit, std::span<const FreeTarget> targets, unsigned returns) {
  const auto next_record = [&]() -> IoResult {
    switch (unit.read_next_record()) {
      case IoResult::ok: return IoResult::ok;
      case IoResult::end_of_file: return condition(unit, Fatal::end_of_file, returns);
      case IoResult::error: break;
    }
    return condition(unit, Fatal::read_error, returns);
  };
  if (const IoResult r = next_record(); r != IoResult::ok) return r;
  if (targets.empty()) return IoResult::ok;

  std::string& scratch = unit.value_buffer();
  std::string_view record = unit.record();
  std::size_t pos = 0;
  std::size_t next = 0;  // the target that the next value goes to
  // A comma here stands for a null value: at the start of the statement, and
  // right after another comma.
  bool after_comma = true;
  for (;;) {
    pos = skip_blanks(record, pos);
    if (pos == record.size()) {  // the end of a record separates like a blank
      if (const IoResult r = next_record(); r != IoResult::ok) return r;
      record = unit.record();
      pos = 0;
      continue;
    }
    const char c = record[pos];
    if (c == '/') return IoResult::ok;
    if (c == ',') {
      ++pos;
      if (after_comma && ++next == targets.size()) return IoResult::ok;
      after_comma = true;
      continue;
    }
    switch (take_value(record, pos, targets, next, scratch)) {
      case Conversion::ok: break;
      case Conversion::syntax: return condition(unit, Fatal::syntax_error, returns);
      case Conversion::range: return condition(unit, Fatal::conversion_error, returns);
    }
    if (next == targets.size()) return IoResult::ok;
    after_comma = false;
  }
}

namespace {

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
