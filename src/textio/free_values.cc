#include "free_values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "fatal.h"

namespace varek::textio::detail {

namespace {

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

}  // namespace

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

}  // namespace varek::textio::detail
