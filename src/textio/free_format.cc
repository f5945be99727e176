#include "free_format.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "fatal.h"
#include "free_values.h"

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

using detail::Conversion;
using detail::is_digit;
using detail::no_number;
using detail::NumberForm;
using detail::convert_integer;
using detail::convert_real;
using detail::number_end;
using detail::skip_blanks;

bool ends_value(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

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

FreeNumber read_free_real(std::string_view text, float& out) {
  detail::NumberForm form;
  if (text.empty() || detail::number_end(text, 0, form) != text.size()) {
    return FreeNumber::syntax_error;
  }
  std::string scratch;
  switch (detail::convert_real(text, form, scratch, out)) {
    case detail::Conversion::ok: return FreeNumber::ok;
    case detail::Conversion::syntax: return FreeNumber::syntax_error;
    case detail::Conversion::range: return FreeNumber::conversion_error;
  }
  return FreeNumber::syntax_error;
}

}  // namespace varek::textio
