// Free-format records: items laid out by their kind on output, values read
// with free separators on input.
//
// Output layout, per item:
//   integer  right-justified in 12 columns;
//   real     15 columns: fixed form (7 significant digits, right-justified in
//            11 columns, then 4 blanks) when the value rounded to 7 digits lies
//            in [0.1, 10000000), otherwise exponent form d.dddddddE+dd
//            (8 significant digits) right-justified in 15 columns; zero is
//            0.0000000E+00; NaN, Infinity and -Infinity right-justified in 15;
//   text     all of its characters, trailing blanks included.
// A text item that begins a record gets one blank before it; records are at
// most 80 columns, a number that does not fit starts the next record, and a
// long text continues on records that each begin with a blank.
//
// Input (read_free): blanks, tabs, one comma (with blanks or tabs around it),
// or the end of a record separate values; values continue onto following
// records; blank records are skipped; r*c is r copies of c, r* is r null
// values (r a positive whole number; copies beyond the last target are
// dropped); a comma at the start or right after another comma is a null
// value; a null value or a slash leaves targets unchanged. A number is an
// optional sign, digits with at most one point, and optionally an exponent
// letter E, D or Q (either case) with an optional sign and digits; a sign may
// stand right before the point (-.5). Reals are rounded to the nearest 32-bit
// float from the text itself; a magnitude beyond the float range is a
// conversion error, one below it gives the correctly rounded subnormal or zero.
// Into an integer, a whole number is taken as it stands and one with a point
// or exponent is rounded to a float and truncated toward zero; a result
// outside the 32-bit range is a conversion error.
//
// Long runs of records that each hold one statement's values as plain numbers
// are read in parallel windows by read_free_plain_records (plain_records.h),
// with the same conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "text_unit.h"

namespace varek::textio {

// One output item of a free-format statement.
struct FreeItem {
  enum class Kind { text, integer, real };
  FreeItem(std::string_view t) : kind(Kind::text), text(t) {}
  FreeItem(const char* t) : kind(Kind::text), text(t) {}
  FreeItem(std::int32_t i) : kind(Kind::integer), integer(i) {}
  FreeItem(float r) : kind(Kind::real), real(r) {}
  FreeItem(double) = delete;  // every stored value is 32-bit: round first

  Kind kind;
  std::string_view text{};
  std::int32_t integer = 0;
  float real = 0.0f;
};

// One input target of a free-format statement.
struct FreeTarget {
  enum class Kind { integer, real };
  FreeTarget(std::int32_t* i) : kind(Kind::integer), integer(i) {}
  FreeTarget(float* r) : kind(Kind::real), real(r) {}

  Kind kind;
  std::int32_t* integer = nullptr;
  float* real = nullptr;
};

// The layouts of single numbers, exactly as write_free lays them out.
std::string free_integer(std::int32_t value);  // 12 columns
std::string free_real(float value);            // 15 columns

// One free-format output statement: the items, then the record is ended.
void write_free(TextUnit& unit, std::initializer_list<FreeItem> items);
void write_free(TextUnit& unit, std::span<const FreeItem> items);

// One free-format input statement starting at the next record. A statement
// with no targets consumes exactly one record. Conditions not named in
// `returns` are fatal: 24 end of file, 59 syntax error, 64 conversion error.
IoResult read_free(TextUnit& unit, std::span<const FreeTarget> targets,
                   unsigned returns = returns_nothing);
IoResult read_free(TextUnit& unit, std::initializer_list<FreeTarget> targets,
                   unsigned returns = returns_nothing);

// One number alone (no separator, no repeat count), converted as read_free
// converts it for a real target: the nearest 32-bit float to the text, one
// rounding. Readers of other text layouts use it so that the same text gives
// the same bits as it does in a data file.
enum class FreeNumber { ok, syntax_error, conversion_error };
FreeNumber read_free_real(std::string_view text, float& out);

}  // namespace varek::textio
