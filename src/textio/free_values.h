// Free-format values one at a time: where the next value of a record starts,
// whether what stands there is a number of valid form, and its conversion to
// a 32-bit real or integer. The statement reader (read_free, free_format.h)
// and the reader of plain records (plain_records.h) take their values
// through these, so that both read every number alike. Shared by the text
// layer's readers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace varek::textio::detail {

// How a value converted: to its target, or a syntax error (59), or a value
// out of the target's range (64).
enum class Conversion { ok, syntax, range };

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct NumberForm {
  bool integral = false;                        // neither point nor exponent
  std::size_t letter = std::string_view::npos;  // where the exponent letter is
};

// The first position from pos on that holds neither a blank nor a tab. Runs of
// blanks go eight at a time, for records that are mostly blank. Inline, as
// number_end is, because both run once per value of every record read.
inline std::size_t skip_blanks(std::string_view record, std::size_t pos) {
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

inline constexpr std::size_t no_number = std::string_view::npos;

// The end of the number that starts at s[i], or no_number when none starts
// there. A number is an optional sign (followed by a digit or the point),
// digits with at most one point (at least one digit), and optionally an
// exponent letter E, D or Q in either case with an optional sign and at least
// one digit. What follows the number is the caller's to judge. `form` tells
// what the number holds.
inline std::size_t number_end(std::string_view s, std::size_t i, NumberForm& form) {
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

// The nearest 32-bit float to a number of valid form (number_end), converted
// from its text directly (one rounding): range when its magnitude lies beyond
// the float range; one below it gives the correctly rounded subnormal or
// zero. `scratch` holds a copy of the text where its exponent letter is not
// E. `out` is left alone unless the result is ok.
Conversion convert_real(std::string_view number, const NumberForm& form, std::string& scratch,
                        float& out);

// A number of valid form into an integer: a whole number as it stands, one
// with a point or an exponent as the nearest float truncated toward zero;
// range when the result lies outside the 32-bit range.
Conversion convert_integer(std::string_view number, const NumberForm& form, std::string& scratch,
                           std::int32_t& out);

}  // namespace varek::textio::detail
