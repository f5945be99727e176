// Text records: the free-format and edited layouts byte by byte, the
// free-format reader's rules, record framing, and the fatal conditions.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "edited.h"
#include "fatal.h"
#include "free_format.h"
#include "plain_records.h"
#include "problem.h"
#include "test_support.h"
#include "text_unit.h"

namespace varek::textio {
namespace {

using namespace std::string_literals;

float bits_to_float(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::uint32_t float_to_bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// The bytes one free-format statement writes to a console-like unit.
std::string free_output(std::initializer_list<FreeItem> items) {
  TextUnit out = TextUnit::memory_output(6, false);
  write_free(out, items);
  return out.contents();
}

std::string edited_output(std::initializer_list<Edit> descriptors) {
  TextUnit out = TextUnit::memory_output(6, false);
  write_edited(out, descriptors);
  return out.contents();
}

// A regular expression that matches exactly the given text as the whole of
// standard error.
std::string whole_stderr(const std::string& text) {
  std::string re = "^";
  for (const char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) re.push_back('\\');
    re.push_back(c);
  }
  return re + "$";
}

std::string fatal_line(int number, const std::string& message) {
  return "varek: severe (" + std::to_string(number) + "): " + message + "\n";
}

using varek::testing::read_file;
using varek::testing::write_file;

// A fresh folder for files of one test, named by strings as the units take
// them.
class Folder {
 public:
  std::string file(const std::string& name) const { return folder_.file(name); }
  std::string path() const { return folder_.path().string(); }

 private:
  varek::testing::TempFolder folder_;
};

// ----- free-format output: single numbers -----------------------------------

struct RealLayout {
  float value;
  const char* columns;  // exactly 15
};

TEST(FreeFormatOutput, RealLayouts) {
  const float below_tenth = std::nextafter(0.1f, 0.0f);      // 0.0999999940395...
  const float below_two = std::nextafter(2.0f, 0.0f);         // 1.99999988079...
  const RealLayout cases[] = {
      // The worked examples.
      {1.0f, "   1.000000    "},
      {0.5f, "  0.5000000    "},
      {123.456f, "   123.4560    "},
      {1234567.0f, "   1234567.    "},
      {-2.5f, "  -2.500000    "},
      {1.5E-05f, "  1.5000000E-05"},
      {1.0E7f, "  1.0000000E+07"},
      {0.0f, "  0.0000000E+00"},
      {0.006f, "  6.0000001E-03"},
      {0.0001f, "  9.9999997E-05"},
      {0.09999999f, "  9.9999987E-02"},
      {9999999.0f, "   9999999.    "},
      // Zero never has a sign.
      {-0.0f, "  0.0000000E+00"},
      // The edges of the fixed form: 0.1f is 0.100000001..., the float below
      // it rounds to 9.999999E-02 and so takes the exponent form.
      {0.1f, "  0.1000000    "},
      {below_tenth, "  9.9999994E-02"},
      // 0.01f is 0.0099999997765: 0.01000000 at 7 digits (exponent -2, so the
      // exponent form), and its 8 digits are 9.9999998E-03.
      {0.01f, "  9.9999998E-03"},
      // 1.99999988 rounds to 2.000000 at 7 digits.
      {below_two, "   2.000000    "},
      // 999999.97 is nearer to 1000000.0 than to 999999.9375.
      {999999.97f, "   1000000.    "},
      {999999.9375f, "   999999.9    "},
      // Exact halfway cases go to the even digit: 1234566.5 and 1234567.5 at 7
      // digits, 2^-12 = 0.000244140625 at 8.
      {1234566.5f, "   1234566.    "},
      {1234567.5f, "   1234568.    "},
      {0.000244140625f, "  2.4414062E-04"},
      // Negative values: the sign directly before the first digit.
      {-0.5f, " -0.5000000    "},
      {-1234567.0f, "  -1234567.    "},
      {-9999999.0f, "  -9999999.    "},
      {-1.5E-05f, " -1.5000000E-05"},
      {-1.0E7f, " -1.0000000E+07"},
      // The ends of the range.
      {FLT_MAX, "  3.4028235E+38"},
      {-FLT_MAX, " -3.4028235E+38"},
      {FLT_MIN, "  1.1754944E-38"},
      {bits_to_float(1), "  1.4012985E-45"},
      {-bits_to_float(1), " -1.4012985E-45"},
      // Not finite.
      {std::numeric_limits<float>::quiet_NaN(), "            NaN"},
      {std::numeric_limits<float>::infinity(), "       Infinity"},
      {-std::numeric_limits<float>::infinity(), "      -Infinity"},
  };
  for (const RealLayout& c : cases) {
    EXPECT_EQ(free_real(c.value), c.columns) << "value " << c.value;
    EXPECT_EQ(free_output({c.value}), std::string(c.columns) + "\n");
  }
}

TEST(FreeFormatOutput, IntegerLayouts) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "           0"},
      {2, "           2"},
      {-1, "          -1"},
      {480000, "      480000"},
      {2147483647, "  2147483647"},
      {-2147483647 - 1, " -2147483648"},
  };
  for (const auto& [value, columns] : cases) EXPECT_EQ(free_integer(value), columns);
}

// The reference: the 7-digit rounding from printf("%.6E") chooses the form,
// the digits come from printf as well.
std::string reference_real(float f) {
  if (std::isnan(f)) return blanks(12) + "NaN";
  if (std::isinf(f)) return f < 0 ? blanks(6) + "-Infinity" : blanks(7) + "Infinity";
  if (f == 0.0f) return "  0.0000000E+00";
  const double v = f;
  char seven[40];
  std::snprintf(seven, sizeof seven, "%.6E", std::fabs(v));
  const int exponent = std::atoi(std::strchr(seven, 'E') + 1);
  char out[40];
  if (exponent >= -1 && exponent <= 6) {
    // seven is d.ddddddE...: the digits without the point.
    std::string digits = std::string(1, seven[0]) + std::string(seven + 2, 6);
    std::string number;
    if (exponent == -1) {
      number = "0." + digits;
    } else {
      number = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
               digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    if (v < 0) number = "-" + number;
    std::snprintf(out, sizeof out, "%11s    ", number.c_str());
  } else {
    std::snprintf(out, sizeof out, "%15.7E", v);
  }
  return out;
}

TEST(FreeFormatOutput, RealLayoutMatchesPrintfOnRandomBitPatterns) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 2'000'000; ++i) {
    const float f = bits_to_float(static_cast<std::uint32_t>(random()));
    const std::string got = free_real(f);
    ASSERT_EQ(got, reference_real(f)) << "bits 0x" << std::hex << float_to_bits(f);
  }
  // And every float near the edges of the fixed form.
  for (const float edge : {0.1f, 1.0f, 10.0f, 1.0e6f, 1.0e7f, 0.01f}) {
    float f = edge;
    for (int i = 0; i < 1000; ++i) f = std::nextafter(f, 0.0f);
    for (int i = 0; i < 2000; ++i, f = std::nextafter(f, 1e30f)) {
      ASSERT_EQ(free_real(f), reference_real(f)) << "bits 0x" << std::hex << float_to_bits(f);
      ASSERT_EQ(free_real(-f), reference_real(-f));
    }
  }
}

// Every one of the 2^32 bit patterns; minutes of work, so only on request:
// VAREK_EXHAUSTIVE_REALS=1.
TEST(FreeFormatOutput, RealLayoutMatchesPrintfOnEveryFloat) {
  if (!std::getenv("VAREK_EXHAUSTIVE_REALS")) GTEST_SKIP() << "set VAREK_EXHAUSTIVE_REALS=1";
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint32_t> first_mismatch{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::uint64_t n = std::uint64_t{1} << 32;
      for (std::uint64_t b = t; b < n; b += threads) {
        const float f = bits_to_float(static_cast<std::uint32_t>(b));
        if (free_real(f) != reference_real(f) && mismatches++ == 0) {
          first_mismatch = static_cast<std::uint32_t>(b);
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(mismatches.load(), 0u) << "first at bits 0x" << std::hex << first_mismatch.load();
}

// ----- free-format output: records -------------------------------------------

TEST(FreeFormatOutput, ExampleRecords) {
  EXPECT_EQ(free_output({2, 50, 50, 1}),
            "           2          50          50           1\n");
  EXPECT_EQ(free_output({1, 2.3456789E-05f}), "           1  2.3456789E-05\n");
  EXPECT_EQ(free_output({"flow simulating ... "}), " flow simulating ... \n");
  // A statement without items writes one blank.
  EXPECT_EQ(free_output({}), " \n");
}

TEST(FreeFormatOutput, ItemsFollowOneAnother) {
  // Text after a number, a number after text, text after text: no separator.
  EXPECT_EQ(free_output({7, "abc"}), "           7abc\n");
  EXPECT_EQ(free_output({"n = ", 7}), " n =            7\n");
  EXPECT_EQ(free_output({"ab", "cd"}), " abcd\n");
  // Trailing blanks of a text item are written.
  EXPECT_EQ(free_output({"a  ", 1.0f}), " a     1.000000    \n");
  // The echo lines of the parameters.
  EXPECT_EQ(free_output({"number of blocks in x, y, z = ", 50, 50, 1}),
            " number of blocks in x, y, z =           50          50           1\n");
  EXPECT_EQ(free_output({"minimum of x, y, z = ", 0.5f, 0.5f, 0.5f}),
            " minimum of x, y, z =   0.5000000      0.5000000      0.5000000    \n");
}

TEST(FreeFormatOutput, NumberThatDoesNotFitStartsTheNextRecord) {
  // Six integers fill 72 columns; the seventh would end in column 84.
  EXPECT_EQ(free_output({1, 2, 3, 4, 5, 6, 7}),
            "           1           2           3           4           5           6\n"
            "           7\n");
  // Five reals fill 75 columns.
  EXPECT_EQ(free_output({1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}),
            "   1.000000       1.000000       1.000000       1.000000       1.000000    \n"
            "   1.000000    \n");
  // A blank and 67 characters leave exactly 12 columns; 68 leave 11.
  const std::string t67(67, 'x'), t68(68, 'x');
  EXPECT_EQ(free_output({std::string_view(t67), 5}), " " + t67 + "           5\n");
  EXPECT_EQ(free_output({std::string_view(t68), 5}), " " + t68 + "\n           5\n");
  // A real needs 15: 64 characters of text leave 15, 65 leave 14.
  const std::string t64(64, 'y'), t65(65, 'y');
  EXPECT_EQ(free_output({std::string_view(t64), 2.5f}), " " + t64 + "   2.500000    \n");
  EXPECT_EQ(free_output({std::string_view(t65), 2.5f}), " " + t65 + "\n   2.500000    \n");
  // 5 integers and a real fill 75 columns; one more integer does not fit.
  EXPECT_EQ(free_output({1, 2, 3, 4, 5, 0.5f, 6}),
            "           1           2           3           4           5  0.5000000    \n"
            "           6\n");
}

TEST(FreeFormatOutput, TextThatDoesNotFitEndsTheRecord) {
  // After a number, a text that would pass column 80 begins the next record,
  // with its blank.
  const std::string t68(68, 'a'), t69(69, 'a');
  EXPECT_EQ(free_output({1, std::string_view(t68)}), "           1" + t68 + "\n");
  EXPECT_EQ(free_output({1, std::string_view(t69)}), "           1\n " + t69 + "\n");
}

TEST(FreeFormatOutput, LongTextContinuesOnRecordsOfItsOwn) {
  // A 512-character name buffer with recognisable characters.
  std::string name(512, ' ');
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  std::string expected = " data file = \n";
  for (std::size_t r = 0; r < 6; ++r) expected.append(" ").append(name, 79 * r, 79).append("\n");
  expected.append(" ").append(name, 474).append("\n");
  const std::string got = free_output({"data file = ", std::string_view(name)});
  EXPECT_EQ(got, expected);
  // Six records of 80 columns and one of 39 after the first.
  std::vector<std::size_t> lengths;
  std::istringstream lines(got);
  for (std::string line; std::getline(lines, line);) lengths.push_back(line.size());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{13, 80, 80, 80, 80, 80, 80, 39}));

  // The same with the blank buffer of a short name: trailing blanks written.
  std::string perm = "perm.out" + blanks(504);
  const std::string echo = free_output({"data file = ", std::string_view(perm)});
  EXPECT_EQ(echo.substr(0, 14 + 81), " data file = \n perm.out" + blanks(71) + "\n");
  EXPECT_EQ(echo.size(), 14u + 6 * 81 + 40);

  // Later items follow the last piece.
  const std::string t100(100, 'z');
  std::string want = " ";
  want.append(t100, 0, 79).append("\n ").append(t100, 79).append("           5\n");
  EXPECT_EQ(free_output({std::string_view(t100), 5}), want);
  // Exactly 79 characters fit after the blank.
  const std::string t79(79, 'w');
  EXPECT_EQ(free_output({std::string_view(t79)}), " " + t79 + "\n");
  const std::string t80 = t79 + "v";
  EXPECT_EQ(free_output({std::string_view(t80)}), " " + t79 + "\n v\n");
}

TEST(FreeFormatOutput, FileRecordsEndInCrLf) {
  TextUnit out = TextUnit::memory_output(2, true);
  write_free(out, {"TI, 1=flow is above threshold, 0=flow     is not above"});
  write_free(out, {2, 50, 50, 1});
  write_free(out, {1, 2.3456789E-05f});
  EXPECT_EQ(out.contents(),
            " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
            "           2          50          50           1\r\n"
            "           1  2.3456789E-05\r\n");
}

// ----- edited output -----------------------------------------------------------

TEST(EditedOutput, IntegerFields) {
  const std::tuple<int, std::int32_t, const char*> cases[] = {
      {5, 2500, " 2500"},
      {5, 12345, "12345"},
      {5, -1234, "-1234"},
      {5, 0, "    0"},
      {5, 123456, "*****"},
      {5, -12345, "*****"},
      {1, 7, "7"},
      {1, -1, "*"},
      {11, -2147483647 - 1, "-2147483648"},
      {10, -2147483647 - 1, "**********"},
  };
  for (const auto& [w, value, field] : cases) {
    EXPECT_EQ(edited_integer(w, value), field) << "I" << w << " of " << value;
  }
}

TEST(EditedOutput, FixedFields) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::tuple<int, int, float, const char*> cases[] = {
      {5, 3, 2.0f, "2.000"},
      {10, 7, 0.006f, " 0.0060000"},
      {15, 7, 9999999.0f, "9999999.0000000"},
      {15, 7, 10000000.0f, "***************"},
      {15, 7, -999999.0f, "-999999.0000000"},
      {15, 7, -1000000.0f, "***************"},
      {15, 7, 0.0123f, "      0.0123000"},
      {15, 7, 1.0e30f, "***************"},
      // The leading zero only where a column is free for it.
      {9, 7, 0.006f, "0.0060000"},
      {8, 7, 0.006f, ".0060000"},
      {7, 7, 0.006f, "*******"},
      {10, 7, -0.006f, "-0.0060000"},
      {9, 7, -0.006f, "-.0060000"},
      {8, 7, -0.006f, "********"},
      // A negative value keeps its sign when it rounds to zero; -0.0 has none.
      {6, 3, -0.0001f, "-0.000"},
      {5, 3, -0.0001f, "-.000"},
      {5, 3, -0.0f, "0.000"},
      {5, 3, 0.0f, "0.000"},
      // Rounding of the exact value: 0.0005f is 0.000500000024, 0.25 and 0.75
      // are exact halves (to the even digit), 0.9996 rounds up to 1.000.
      {5, 3, 0.0005f, "0.001"},
      {5, 1, 0.25f, "  0.2"},
      {5, 1, 0.75f, "  0.8"},
      {5, 3, 0.9996f, "1.000"},
      {7, 3, -12.5f, "-12.500"},
      {6, 3, -12.5f, "******"},
      // No decimals: the point is still written.
      {4, 0, 3.5f, "  4."},
      {4, 0, 2.5f, "  2."},
      {3, 0, 0.25f, " 0."},
      // Not finite.
      {5, 3, nan, "  NaN"},
      {2, 1, nan, "**"},
      {10, 7, inf, "  Infinity"},
      {9, 1, -inf, "-Infinity"},
      {8, 1, -inf, "********"},
      {5, 3, inf, "*****"},
  };
  for (const auto& [w, d, value, field] : cases) {
    EXPECT_EQ(edited_fixed(w, d, value), field) << "F" << w << "." << d << " of " << value;
  }
}

TEST(EditedOutput, Records) {
  EXPECT_EQ(edited_output({Edit::literal("CONVERGENCE(LSOR) WAS NOT REACHED IN"), Edit::i(5, 2500),
                           Edit::literal("ITERATIONS")}),
            "CONVERGENCE(LSOR) WAS NOT REACHED IN 2500ITERATIONS\n");
  EXPECT_EQ(edited_output({Edit::t(15), Edit::literal("TOL= "), Edit::f(10, 7, 0.006f), Edit::tr(10),
                           Edit::literal("DMAX = "), Edit::f(15, 7, 0.0123f)}),
            blanks(14) + "TOL=  0.0060000" + blanks(10) + "DMAX =       0.0123000\n");
  EXPECT_EQ(edited_output({Edit::slash(), Edit::literal(" PERCOLA Version: "), Edit::f(5, 3, 2.0f),
                           Edit::slash()}),
            "\n PERCOLA Version: 2.000\n\n");
  EXPECT_EQ(edited_output({Edit::slash(), Edit::literal(" PERCOLA Version: "), Edit::f(5, 3, 2.0f),
                           Edit::literal(" Finished"), Edit::slash()}),
            "\n PERCOLA Version: 2.000 Finished\n\n");
  // Nothing produced: an empty record, no blank.
  EXPECT_EQ(edited_output({}), "\n");
  EXPECT_EQ(edited_output({Edit::slash()}), "\n\n");
  // No blank first column.
  EXPECT_EQ(edited_output({Edit::literal("START OF PARAMETERS:")}), "START OF PARAMETERS:\n");
}

TEST(EditedOutput, Positioning) {
  // A later character beyond the end pads with blanks; an earlier position
  // overwrites; a move alone does not lengthen the record.
  EXPECT_EQ(edited_output({Edit::t(5), Edit::literal("x")}), "    x\n");
  EXPECT_EQ(edited_output({Edit::literal("ab"), Edit::tr(3), Edit::literal("c")}), "ab   c\n");
  EXPECT_EQ(edited_output({Edit::literal("abcdef"), Edit::t(3), Edit::literal("XY")}), "abXYef\n");
  EXPECT_EQ(edited_output({Edit::literal("abcdef"), Edit::t(2), Edit::literal("Z"), Edit::tr(1),
                           Edit::literal("Q")}),
            "aZcQef\n");
  EXPECT_EQ(edited_output({Edit::literal("ab"), Edit::tr(5)}), "ab\n");
  EXPECT_EQ(edited_output({Edit::literal("abc"), Edit::t(1)}), "abc\n");
  EXPECT_EQ(edited_output({Edit::literal("abc"), Edit::t(1), Edit::i(5, 42)}), "   42\n");
  // Positions start afresh after a slash.
  EXPECT_EQ(edited_output({Edit::t(3), Edit::literal("a"), Edit::slash(), Edit::tr(1), Edit::literal("b")}),
            "  a\n b\n");
}

TEST(EditedOutput, FileRecordsEndInCrLf) {
  TextUnit out = TextUnit::memory_output(99, true);
  write_edited(out, {Edit::literal("                  Varek Parameters - R & M")});
  write_edited(out, std::initializer_list<Edit>{});
  EXPECT_EQ(out.contents(), "                  Varek Parameters - R & M\r\n\r\n");
}

// ----- free-format input -------------------------------------------------------

constexpr std::int32_t untouched = 7;

struct IntegerCase {
  const char* input;
  IoResult result;
  std::vector<std::int32_t> values;  // after the read, from untouched
};

std::string describe(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

TEST(FreeFormatInput, IntoIntegers) {
  const IoResult ok = IoResult::ok, err = IoResult::error, eof = IoResult::end_of_file;
  const std::int32_t u = untouched;
  const IntegerCase cases[] = {
      {"50 50 1    -size of TI : nx, ny, nz\n", ok, {50, 50, 1}},
      {"1 2 3", ok, {1, 2, 3}},
      {"  +1\t-2  3  \n", ok, {1, -2, 3}},
      {"                   \t                  1\t \t          2                 \t3", ok, {1, 2, 3}},
      // Reals truncated toward zero.
      {"1.5 -0.9 2.7", ok, {1, 0, 2}},
      {"-2.7 0.5 -0.5", ok, {-2, 0, 0}},
      {"1e3 1D2 -1.5q1", ok, {1000, 100, -15}},
      {"5. .5 -.5", ok, {5, 0, 0}},
      // Commas and null values.
      {"1,,3", ok, {1, u, 3}},
      {"1 , , 3", ok, {1, u, 3}},
      {"1 , 2 , 3", ok, {1, 2, 3}},
      {"1,2,3", ok, {1, 2, 3}},
      {",2,3", ok, {u, 2, 3}},
      {",,,", ok, {u, u, u}},
      {" , , , ", ok, {u, u, u}},
      {"1,\n,3", ok, {1, u, 3}},
      {"1,\n2 3", ok, {1, 2, 3}},
      // The slash.
      {"1 /", ok, {1, u, u}},
      {"1/2", ok, {1, u, u}},
      {"/ 1 2 3", ok, {u, u, u}},
      {"1,/", ok, {1, u, u}},
      // Repeat counts.
      {"3*4", ok, {4, 4, 4}},
      {"2*4 5", ok, {4, 4, 5}},
      {"5*4", ok, {4, 4, 4}},
      {"99999999999999999999*4", ok, {4, 4, 4}},
      {"2* 9", ok, {u, u, 9}},
      {"2*,9", ok, {u, u, 9}},
      {"1 2*", ok, {1, u, u}},
      {"1 5*", ok, {1, u, u}},
      {"02*3 1", ok, {3, 3, 1}},
      {"2*/", ok, {u, u, u}},
      // Over several records, blank records skipped.
      {"1 2\n3", ok, {1, 2, 3}},
      {"1\n\n   \n\t\n2\n3 4", ok, {1, 2, 3}},
      {"1 2 3\r\n", ok, {1, 2, 3}},
      {"1\r\n2\r\n3\r\n", ok, {1, 2, 3}},
      // The 32-bit range.
      {"2147483647 -2147483648 -0", ok, {2147483647, -2147483647 - 1, 0}},
      {"2147483520.0 -2147483648.5 1e9", ok, {2147483520, -2147483647 - 1, 1000000000}},
      {"2147483648", err, {u, u, u}},
      {"1 -2147483649", err, {1, u, u}},
      {"99999999999999999999", err, {u, u, u}},
      {"3e9", err, {u, u, u}},
      // 2147483647.0 is 2147483648.0 as a float.
      {"2147483647.0", err, {u, u, u}},
      {"1e39", err, {u, u, u}},
      // Syntax.
      {"abc", err, {u, u, u}},
      {"1 abc", err, {1, u, u}},
      {"0*4", err, {u, u, u}},
      {"x*5", err, {u, u, u}},
      {"*5", err, {u, u, u}},
      {"+2*3", err, {u, u, u}},
      {"2**3", err, {u, u, u}},
      {"1.2.3", err, {u, u, u}},
      {"1e5e5", err, {u, u, u}},
      {"1e5.0", err, {u, u, u}},
      {"+", err, {u, u, u}},
      {"-", err, {u, u, u}},
      {"-x", err, {u, u, u}},
      {"1E+", err, {u, u, u}},
      {"1.5E", err, {u, u, u}},
      {".", err, {u, u, u}},
      {"-.", err, {u, u, u}},
      {"E5", err, {u, u, u}},
      {".E5", err, {u, u, u}},
      {"1.5+3", err, {u, u, u}},
      {"1-", err, {u, u, u}},
      {"--1", err, {u, u, u}},
      {"0x10", err, {u, u, u}},
      {"1.5f", err, {u, u, u}},
      {"inf", err, {u, u, u}},
      {"nan", err, {u, u, u}},
      {"'1'", err, {u, u, u}},
      {"1;2;3", err, {u, u, u}},
      // End of file before every target has a value.
      {"", eof, {u, u, u}},
      {"1 2", eof, {1, 2, u}},
      {"1 2\n\n  \n", eof, {1, 2, u}},
      {",,", eof, {u, u, u}},
      {"\n", eof, {u, u, u}},
  };
  for (const IntegerCase& c : cases) {
    TextUnit in = TextUnit::memory_input(1, c.input);
    std::int32_t a = u, b = u, d = u;
    const IoResult r = read_free(in, {&a, &b, &d}, returns_error | returns_end_of_file);
    EXPECT_EQ(r, c.result) << "input \"" << describe(c.input) << "\"";
    EXPECT_EQ((std::vector<std::int32_t>{a, b, d}), c.values) << "input \"" << describe(c.input) << "\"";
  }
}

struct RealCase {
  std::string input;
  IoResult result;
  float value;  // the expected value (untouched after an error)
};

TEST(FreeFormatInput, IntoReals) {
  const IoResult ok = IoResult::ok, err = IoResult::error;
  const float u = 7.0f;
  const RealCase cases[] = {
      {"1.5", ok, 1.5f},
      {"-.5", ok, -0.5f},
      {"+.25", ok, 0.25f},
      {"5.", ok, 5.0f},
      {"7", ok, 7.0f},
      {"+12", ok, 12.0f},
      {"1D2", ok, 100.0f},
      {"1d-2", ok, 0.01f},
      {"2Q3", ok, 2000.0f},
      {"2q+3", ok, 2000.0f},
      {"1E5", ok, 1.0e5f},
      {"1e+05", ok, 1.0e5f},
      {"2.3456789E-05", ok, 2.3456789E-05f},
      {"0.000015", ok, 0.000015f},
      {"123456789", ok, 123456792.0f},
      // The float range: FLT_MAX, and the decimal just below the halfway
      // point between FLT_MAX and 2^128 still rounds to it; the halfway point
      // itself rounds to the even neighbour, beyond the range.
      {"3.4028235e38", ok, FLT_MAX},
      {"340282356779733661637539395458142568447", ok, FLT_MAX},
      {"340282356779733661637539395458142568448", err, u},
      {"1e39", err, u},
      {"-1e39", err, u},
      {"1Q999999", err, u},
      // Below the range: correctly rounded subnormals, then zero.
      {"1e-40", ok, 0x1.16c2p-133f},
      {"1.4e-45", ok, 0x1p-149f},
      {"7.1e-46", ok, 0x1p-149f},
      {"7.0e-46", ok, 0.0f},
      {"1e-50", ok, 0.0f},
      {"1d-999999", ok, 0.0f},
      // 2^-150, exactly half the smallest subnormal: to the even value, 0.
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625e-46",
       ok, 0.0f},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015626e-46",
       ok, 0x1p-149f},
      // Many digits. The halfway point between 0.1f (an odd significand) and
      // the next float goes to that next, even, one; anything below it to
      // 0.1f, even by 1e-38, which a conversion through a double would lose.
      {"0." + std::string(1000, '3'), ok, 0x1.555556p-2f},
      {"0.1000000052154064178466796875", ok, 0x1.99999cp-4f},
      {"0.10000000521540641784667968749999999999", ok, 0x1.99999ap-4f},
      {"0.1000000052154064178466796874" + std::string(500, '9'), ok, 0x1.99999ap-4f},
      {"0.1000000052154064178466796875" + std::string(500, '0') + "1", ok, 0x1.99999cp-4f},
      {std::string(300, '0') + "1.5", ok, 1.5f},
      {"abc", err, u},
      {"1.5.", err, u},
  };
  for (const RealCase& c : cases) {
    TextUnit in = TextUnit::memory_input(1, c.input);
    float v = u;
    const IoResult r = read_free(in, {&v}, returns_error);
    EXPECT_EQ(r, c.result) << "input \"" << c.input.substr(0, 60) << "\"";
    EXPECT_EQ(float_to_bits(v), float_to_bits(c.value))
        << "input \"" << c.input.substr(0, 60) << "\" gave " << std::hexfloat << v;
  }
  // Signed zeros.
  for (const char* text : {"-0", "-0.0", "-1e-50", "-7.0e-46"}) {
    TextUnit in = TextUnit::memory_input(1, text);
    float v = u;
    EXPECT_EQ(read_free(in, {&v}), IoResult::ok);
    EXPECT_EQ(float_to_bits(v), float_to_bits(-0.0f)) << text;
  }
}

TEST(FreeFormatInput, MixedTargets) {
  TextUnit in = TextUnit::memory_input(1, "3 2.5 1e2\n3*2.5\n1, ,2*\n");
  std::int32_t i = 0, k = 0;
  float r = 0.0f;
  ASSERT_EQ(read_free(in, {&i, &r, &k}), IoResult::ok);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(r, 2.5f);
  EXPECT_EQ(k, 100);
  ASSERT_EQ(read_free(in, {&i, &r, &k}), IoResult::ok);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(r, 2.5f);
  EXPECT_EQ(k, 2);
  i = k = 9;
  r = 9.0f;
  ASSERT_EQ(read_free(in, {&i, &r, &k}), IoResult::ok);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(r, 9.0f);
  EXPECT_EQ(k, 9);
}

TEST(FreeFormatInput, EachStatementStartsAtTheNextRecord) {
  TextUnit in = TextUnit::memory_input(1, "title line\n 2\nperm\nporo\n1 2 3\n4 5\n6\n7\n8 /\n");
  ASSERT_EQ(read_free(in, std::span<const FreeTarget>{}), IoResult::ok);  // the title
  std::int32_t n = 0;
  ASSERT_EQ(read_free(in, {&n}), IoResult::ok);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(read_free(in, std::span<const FreeTarget>{}), IoResult::ok);  // a name
  ASSERT_EQ(read_free(in, std::span<const FreeTarget>{}), IoResult::ok);  // a name
  float a = 0, b = 0;
  ASSERT_EQ(read_free(in, {&a, &b}), IoResult::ok);  // "3" is skipped
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(b, 2.0f);
  ASSERT_EQ(read_free(in, {&a, &b}), IoResult::ok);
  EXPECT_EQ(a, 4.0f);
  EXPECT_EQ(b, 5.0f);
  ASSERT_EQ(read_free(in, {&a, &b}), IoResult::ok);  // over two records
  EXPECT_EQ(a, 6.0f);
  EXPECT_EQ(b, 7.0f);
  ASSERT_EQ(read_free(in, {&a, &b}), IoResult::ok);  // the slash keeps b
  EXPECT_EQ(a, 8.0f);
  EXPECT_EQ(b, 7.0f);
  EXPECT_EQ(read_free(in, {&a}, returns_end_of_file), IoResult::end_of_file);
  EXPECT_EQ(read_free(in, std::span<const FreeTarget>{}, returns_end_of_file),
            IoResult::end_of_file);
}

TEST(FreeFormatInput, StatementWithoutTargetsTakesOneRecordEvenIfBlank) {
  TextUnit in = TextUnit::memory_input(1, "\n   \n5\n");
  ASSERT_EQ(read_free(in, std::span<const FreeTarget>{}), IoResult::ok);
  ASSERT_EQ(read_free(in, std::span<const FreeTarget>{}), IoResult::ok);
  std::int32_t v = 0;
  ASSERT_EQ(read_free(in, {&v}), IoResult::ok);
  EXPECT_EQ(v, 5);
}

TEST(FreeFormatInput, RecordValuesCarryOverBetweenReads) {
  // A read that ends early leaves the later targets as the previous read left
  // them.
  TextUnit in = TextUnit::memory_input(1, "1 2 3\n4 /\n,,9\n");
  std::vector<float> values(3, 0.0f);
  const std::vector<FreeTarget> targets{&values[0], &values[1], &values[2]};
  ASSERT_EQ(read_free(in, targets), IoResult::ok);
  ASSERT_EQ(read_free(in, targets), IoResult::ok);
  EXPECT_EQ(values, (std::vector<float>{4, 2, 3}));
  ASSERT_EQ(read_free(in, targets), IoResult::ok);
  EXPECT_EQ(values, (std::vector<float>{4, 2, 9}));
}

// Values written with 9 significant digits (enough to tell every float apart)
// in all spellings of the exponent read back as the very same float.
TEST(FreeFormatInput, RandomFloatsReadBackExactly) {
  std::mt19937 random(7);
  const char* letters = "EeDdQq";
  std::string text;
  std::vector<float> expected;
  for (int i = 0; i < 200000; ++i) {
    float f;
    do f = bits_to_float(static_cast<std::uint32_t>(random()));
    while (!std::isfinite(f));
    char s[48];
    std::snprintf(s, sizeof s, "%.8e", static_cast<double>(f));
    std::string t = s;
    t[t.find('e')] = letters[i % 6];
    if (i % 7 == 0 && t[0] != '-') t = "+" + t;
    text += t + (i % 3 == 0 ? "\r\n" : "\n");
    expected.push_back(f);
  }
  TextUnit in = TextUnit::memory_input(1, text);
  for (const float f : expected) {
    float v = 0.0f;
    ASSERT_EQ(read_free(in, {&v}), IoResult::ok);
    ASSERT_EQ(float_to_bits(v), float_to_bits(f));
  }
}

// Long random decimals across the whole range against strtof, which rounds
// correctly from the text.
TEST(FreeFormatInput, RandomLongDecimalsMatchStrtof) {
  std::mt19937 random(11);
  for (int i = 0; i < 100000; ++i) {
    std::string t = (random() % 2) ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 40);
    const int point = static_cast<int>(random() % static_cast<unsigned>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + random() % 10);
    }
    const int exponent = static_cast<int>(random() % 110) - 70;
    t += 'e';
    t += std::to_string(exponent);
    errno = 0;
    const float reference = std::strtof(t.c_str(), nullptr);
    TextUnit in = TextUnit::memory_input(1, t);
    float v = 7.0f;
    const IoResult r = read_free(in, {&v}, returns_error);
    if (std::isinf(reference)) {
      ASSERT_EQ(r, IoResult::error) << t;
    } else {
      ASSERT_EQ(r, IoResult::ok) << t;
      ASSERT_EQ(float_to_bits(v), float_to_bits(reference)) << t;
    }
  }
}

// Short decimals (up to 8 significant digits, small exponents: the usual data
// values, which take a quicker conversion) against strtof, with the forms a
// data file holds: leading and trailing zeros, no digit before the point, a
// sign, each exponent letter.
TEST(FreeFormatInput, ShortDecimalsMatchStrtof) {
  std::mt19937 random(5);
  const char letters[] = {'e', 'E', 'd', 'D', 'q', 'Q'};
  for (int i = 0; i < 300000; ++i) {
    std::string digits;
    const int count = 1 + static_cast<int>(random() % 9);
    for (int d = 0; d < count; ++d) digits += static_cast<char>('0' + random() % 10);
    if (random() % 4 == 0) digits = std::string(random() % 3, '0') + digits;
    const std::size_t point = random() % (digits.size() + 1);
    std::string t = (random() % 3 == 0) ? "-" : (random() % 5 == 0 ? "+" : "");
    t += digits.substr(0, point) + "." + digits.substr(point);
    if (point == digits.size() && random() % 2) t.pop_back();  // a whole number
    std::string c_text = t;
    if (random() % 2) {
      const int exponent = static_cast<int>(random() % 25) - 12;
      const char letter = letters[random() % 6];
      t += letter;
      t += std::to_string(exponent);
      c_text += 'e';
      c_text += std::to_string(exponent);
    }
    const float reference = std::strtof(c_text.c_str(), nullptr);
    TextUnit in = TextUnit::memory_input(1, t);
    float v = 7.0f;
    ASSERT_EQ(read_free(in, {&v}, returns_error), IoResult::ok) << t;
    ASSERT_EQ(float_to_bits(v), float_to_bits(reference)) << t;
  }
}

// ----- edited input ------------------------------------------------------------

std::string text_of(std::span<const char> s) { return std::string(s.data(), s.size()); }

TEST(EditedInput, Fields) {
  {
    TextUnit in = TextUnit::memory_input(1, "START OF PARAMETERS:\r\n");
    char head[4];
    ASSERT_EQ(read_edited(in, {TextField{head, 4}}), IoResult::ok);
    EXPECT_EQ(text_of(head), "STAR");
  }
  {
    // A short record reads as though blank-filled.
    TextUnit in = TextUnit::memory_input(1, "ab\n\n");
    char head[4];
    ASSERT_EQ(read_edited(in, {TextField{head, 4}}), IoResult::ok);
    EXPECT_EQ(text_of(head), "ab  ");
    ASSERT_EQ(read_edited(in, {TextField{head, 0}}), IoResult::ok);
    EXPECT_EQ(text_of(head), "    ");
  }
  {
    // A40 into a 512-character buffer: left-justified, blank-filled; the
    // CR of the record ending is not part of it.
    TextUnit in = TextUnit::memory_input(1, "perm.out                        -Input datafile\r\n");
    std::string name(512, '#');
    ASSERT_EQ(read_edited(in, {TextField{name, 40}}), IoResult::ok);
    EXPECT_EQ(name, "perm.out" + blanks(24) + "-Input d" + blanks(472));
  }
  {
    // A wider field than the target keeps its rightmost characters.
    TextUnit in = TextUnit::memory_input(1, "abcdefgh\nab\n");
    char t[3];
    ASSERT_EQ(read_edited(in, {TextField{t, 5}}), IoResult::ok);
    EXPECT_EQ(text_of(t), "cde");
    ASSERT_EQ(read_edited(in, {TextField{t, 5}}), IoResult::ok);
    EXPECT_EQ(text_of(t), "   ");
  }
  {
    // A without width takes the target's length; fields follow one another
    // and the rest of the record is skipped.
    TextUnit in = TextUnit::memory_input(1, "hello world\nnext\n");
    char a[5], b[2], c[3];
    ASSERT_EQ(read_edited(in, {TextField{a, 0}, TextField{b, 1}, TextField{c, 0}}), IoResult::ok);
    EXPECT_EQ(text_of(a), "hello");
    EXPECT_EQ(text_of(b), "  ");
    EXPECT_EQ(text_of(c), "wor");
    ASSERT_EQ(read_edited(in, {TextField{a, 0}}), IoResult::ok);
    EXPECT_EQ(text_of(a), "next ");
    EXPECT_EQ(read_edited(in, {TextField{a, 0}}, returns_end_of_file), IoResult::end_of_file);
  }
}

// ----- record framing ------------------------------------------------------------

std::vector<std::string> all_records(TextUnit& in) {
  std::vector<std::string> records;
  while (in.next_record()) records.emplace_back(in.record());
  return records;
}

TEST(Records, Framing) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\n\r\nb\n", {"a", "", "b"}},
      // Only a CR at the end of a record goes.
      {"a\rb\r\n", {"a\rb"}},
      {"a\r\r\n", {"a\r"}},
      {"\r\n", {""}},
      {"abc\r", {"abc"}},
  };
  for (const auto& [bytes, records] : cases) {
    TextUnit in = TextUnit::memory_input(1, bytes);
    EXPECT_EQ(all_records(in), records) << "bytes \"" << describe(bytes) << "\"";
  }
}

TEST(Records, FileRecordsOfEveryLengthAcrossReadBoundaries) {
  Folder folder;
  const std::string path = folder.file("records.dat");
  std::mt19937 random(3);
  std::vector<std::string> records;
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    const std::size_t length = (i % 500 == 0) ? 200000 + random() % 100000 : random() % 300;
    std::string r(length, ' ');
    for (char& c : r) c = static_cast<char>('!' + random() % 90);
    bytes += r + ((random() % 2) ? "\r\n" : "\n");
    records.push_back(r);
  }
  bytes += "last";
  records.push_back("last");
  write_file(path, bytes);
  TextUnit in = TextUnit::open_for_reading(1, path);
  EXPECT_EQ(in.name(), path);
  EXPECT_EQ(in.unit(), 1);
  EXPECT_EQ(all_records(in), records);
}

TEST(Records, HundredMegabyteRecord) {
  Folder folder;
  const std::string path = folder.file("long.dat");
  {
    std::string bytes = "1\n";
    bytes += std::string(100u << 20, ' ');
    bytes += "2.5 3\r\n4\n";
    write_file(path, bytes);
  }
  TextUnit in = TextUnit::open_for_reading(1, path);
  std::int32_t a = 0, c = 0, d = 0;
  float b = 0.0f;
  ASSERT_EQ(read_free(in, {&a, &b, &c, &d}), IoResult::ok);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2.5f);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(d, 4);
}

TEST(Records, FilesWrittenEndRecordsInCrLfAndAreCompleteWhenClosed) {
  Folder folder;
  const std::string path = folder.file("TI.out");
  {
    TextUnit out = TextUnit::create_for_writing(2, path);
    EXPECT_EQ(out.name(), path);
    for (std::int32_t i = 0; i < 100000; ++i) write_free(out, {i % 2, static_cast<float>(i)});
    write_edited(out, {Edit::literal("end")});
  }
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.substr(0, 58),
            "           0  0.0000000E+00\r\n           1   1.000000    \r\n");
  EXPECT_EQ(bytes.size(), 100000u * 29 + 5);
  EXPECT_EQ(bytes.substr(bytes.size() - 34), "           1   99999.00    \r\nend\r\n");
  // Creating replaces the file.
  { TextUnit out = TextUnit::create_for_writing(2, path); }
  EXPECT_EQ(read_file(path), "");
}

TEST(Records, MovedUnitsKeepTheirRecords) {
  Folder folder;
  const std::string path = folder.file("moved.out");
  TextUnit kept = TextUnit::memory_output(6, false);
  {
    TextUnit out = TextUnit::create_for_writing(2, path);
    write_free(out, {1});
    TextUnit moved(std::move(out));
    write_free(moved, {2});
    kept = std::move(moved);  // the memory unit is closed, the file unit kept
  }
  write_free(kept, {3});
  kept.flush();
  EXPECT_EQ(read_file(path), "           1\r\n           2\r\n           3\r\n");
}

TEST(Records, ReadingTheConsoleFirstFlushesOutputUnits) {
  Folder folder;
  const std::string path = folder.file("pending.out");
  const std::string answer = folder.file("answer.txt");
  write_file(answer, "Varek.par\r\n");
  const int saved = ::dup(STDIN_FILENO);
  const int fd = ::open(answer.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  {
    TextUnit out = TextUnit::create_for_writing(2, path);
    write_free(out, {"a question"});
    EXPECT_EQ(read_file(path), "");  // still in the unit
    TextUnit console = TextUnit::console_input();
    EXPECT_EQ(console.unit(), 5);
    EXPECT_EQ(console.name(), "stdin");
    char name[12];
    ASSERT_EQ(read_edited(console, {TextField{name, 0}}), IoResult::ok);
    EXPECT_EQ(text_of(name), "Varek.par   ");
    EXPECT_EQ(read_file(path), " a question\r\n");
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

// ----- replacing a file ----------------------------------------------------------

mode_t mode_of(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ReplacingFiles, TheEarlierFileStaysUntilTheNewOneIsClosed) {
  Folder folder;
  const std::string path = folder.file("TI.out");
  write_file(path, "earlier\r\n");
  ::chmod(path.c_str(), 0604);
  TextUnit out = TextUnit::create_replacing(2, path);
  EXPECT_EQ(out.name(), path);
  write_free(out, {1});
  out.flush();
  // The records go to one new file beside it: a dot, its name, ".varek-"
  // and six characters.
  const std::vector<std::string> beside = varek::testing::files_beside(folder.path());
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(beside[0].rfind(".TI.out.varek-", 0), 0u) << beside[0];
  EXPECT_EQ(beside[0].size(), 20u) << beside[0];
  EXPECT_EQ(read_file(folder.file(beside[0])), "           1\r\n");
  EXPECT_EQ(read_file(path), "earlier\r\n");
  write_free(out, {2});
  out.close();
  EXPECT_EQ(read_file(path), "           1\r\n           2\r\n");
  EXPECT_EQ(mode_of(path), 0604u);
  EXPECT_TRUE(varek::testing::files_beside(folder.path()).empty());
}

TEST(ReplacingFiles, ANewFileHasTheBitsOfAnOrdinaryCreate) {
  Folder folder;
  const std::string path = folder.file("new.out");
  const mode_t saved = ::umask(027);
  TextUnit out = TextUnit::create_replacing(2, path);
  ::umask(saved);
  write_free(out, {"new"});
  out.close();
  EXPECT_EQ(mode_of(path), 0640u);  // 0666 without the bits of 027
  EXPECT_EQ(read_file(path), " new\r\n");
}

TEST(ReplacingFiles, AUnitDroppedWithoutCloseLeavesTheEarlierFile) {
  Folder folder;
  const std::string path = folder.file("TI.out");
  write_file(path, "earlier\r\n");
  {
    TextUnit out = TextUnit::create_replacing(2, path);
    for (std::int32_t i = 0; i < 100000; ++i) write_free(out, {i});  // many buffers full
  }
  EXPECT_EQ(read_file(path), "earlier\r\n");
  {
    TextUnit out = TextUnit::create_replacing(2, folder.file("never.out"));
    write_free(out, {1});
    out = TextUnit::memory_output(6, false);  // dropped by assignment too
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("never.out")));
  EXPECT_TRUE(varek::testing::files_beside(folder.path()).empty());
}

TEST(ReplacingFiles, NamesThatAreNotAPlainFileOfOneLinkAreWrittenInPlace) {
  Folder folder;
  const std::string target = folder.file("target.out");
  const std::string hard = folder.file("hard.out");
  const std::string soft = folder.file("soft.out");
  write_file(target, "earlier\r\n");
  ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink("target.out", soft.c_str()), 0);
  for (const std::string& name : {hard, soft}) {
    SCOPED_TRACE(name);
    write_file(target, "earlier, and longer than what replaces it\r\n");
    {
      // Dropped before a byte was written out: the file is as it was.
      TextUnit out = TextUnit::create_replacing(2, name);
      write_free(out, {1});
    }
    EXPECT_EQ(read_file(target), "earlier, and longer than what replaces it\r\n");
    TextUnit out = TextUnit::create_replacing(2, name);
    EXPECT_EQ(out.name(), name);
    write_free(out, {1});
    out.flush();
    EXPECT_EQ(read_file(target), "           1\r\n");
    write_free(out, {2});
    out.close();
    EXPECT_EQ(read_file(target), "           1\r\n           2\r\n");
    EXPECT_TRUE(varek::testing::files_beside(folder.path()).empty());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(soft));
  EXPECT_EQ(std::filesystem::hard_link_count(hard), 2u);
  // Closed with nothing written, the file is complete and empty.
  TextUnit::create_replacing(2, hard).close();
  EXPECT_EQ(read_file(target), "");
  // A device.
  if (::access("/dev/null", W_OK) == 0) {
    TextUnit out = TextUnit::create_replacing(2, "/dev/null");
    write_free(out, {1});
    out.close();
    struct stat info{};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
  }
}

TEST(ShownNames, ControlCharactersBecomeQuestionMarks) {
  const std::pair<std::string, std::string> cases[] = {
      {"perm.out", "perm.out"},
      {"a\rb", "a?b"},
      {"line\nfeed\t", "line?feed?"},
      {"\x1b[2Jclear", "?[2Jclear"},
      {"\x01\x1f \x7f~", "?? ?~"},
      {"nul\0x"s, "nul?x"},
      {"caf\xc3\xa9 \x80\xff", "caf\xc3\xa9 \x80\xff"},  // bytes from 0x80 up are kept
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shown_name(name), shown) << name;
}

// ----- fatal conditions ----------------------------------------------------------

using FatalDeathTest = ::testing::Test;

TEST(FatalDeathTest, MessageTexts) {
  EXPECT_EQ(message_text(Fatal::file_not_found, 1, "perm.out"), "file not found, unit 1, file perm.out");
  EXPECT_EQ(message_text(Fatal::open_failure, 2, "TI.out"), "open failure, unit 2, file TI.out");
  EXPECT_EQ(message_text(Fatal::permission_denied, 99, "Varek.par"),
            "permission to access file denied, unit 99, file Varek.par");
  EXPECT_EQ(message_text(Fatal::file_name_error, 1, ""), "file name specification error, unit 1, file ");
  EXPECT_EQ(message_text(Fatal::end_of_file, 1, "perm.out"), "end-of-file during read, unit 1, file perm.out");
  EXPECT_EQ(message_text(Fatal::syntax_error, 1, "perm.out"),
            "list-directed I/O syntax error, unit 1, file perm.out");
  EXPECT_EQ(message_text(Fatal::conversion_error, 1, "perm.out"), "input conversion error, unit 1, file perm.out");
  EXPECT_EQ(message_text(Fatal::write_error, 6, "stdout"), "error during write, unit 6, file stdout");
  EXPECT_EQ(message_text(Fatal::read_error, 5, "stdin"), "error during read, unit 5, file stdin");
  EXPECT_EQ(message_text(Fatal::insufficient_memory, 0, ""), "insufficient virtual memory");
  EXPECT_EQ(message_text(Fatal::file_not_found, 1, "perm\r.out\x1b"),
            "file not found, unit 1, file perm?.out?");
}

TEST(FatalDeathTest, ControlCharactersOfANameAreShownAsQuestionMarks) {
  // Longer than the piece the name is written in, with a control character
  // on either side of the piece's end.
  const std::string name = std::string(255, 'n') + "\r\t" + std::string(300, 'm') + "\x7f";
  const std::string shown = std::string(255, 'n') + "??" + std::string(300, 'm') + "?";
  EXPECT_EXIT(fatal(Fatal::open_failure, 2, name), ::testing::ExitedWithCode(30),
              whole_stderr(fatal_line(30, "open failure, unit 2, file " + shown)));
}

TEST(FatalDeathTest, ReadConditionsThatAreNotReturned) {
  const auto read_ints = [](const char* bytes, unsigned returns) {
    TextUnit in = TextUnit::memory_input(1, bytes, "perm.out");
    std::int32_t a = 0, b = 0;
    read_free(in, {&a, &b}, returns);
  };
  EXPECT_EXIT(read_ints("1", returns_nothing), ::testing::ExitedWithCode(24),
              whole_stderr(fatal_line(24, "end-of-file during read, unit 1, file perm.out")));
  EXPECT_EXIT(read_ints("1", returns_error), ::testing::ExitedWithCode(24),
              whole_stderr(fatal_line(24, "end-of-file during read, unit 1, file perm.out")));
  EXPECT_EXIT(read_ints("1 abc", returns_end_of_file), ::testing::ExitedWithCode(59),
              whole_stderr(fatal_line(59, "list-directed I/O syntax error, unit 1, file perm.out")));
  EXPECT_EXIT(read_ints("1 1e39", returns_nothing), ::testing::ExitedWithCode(64),
              whole_stderr(fatal_line(64, "input conversion error, unit 1, file perm.out")));
  EXPECT_EXIT(
      {
        TextUnit in = TextUnit::memory_input(1, "", "Varek.par");
        char t[4];
        read_edited(in, {TextField{t, 0}});
      },
      ::testing::ExitedWithCode(24),
      whole_stderr(fatal_line(24, "end-of-file during read, unit 1, file Varek.par")));
}

TEST(FatalDeathTest, ReadErrors) {
  // Reading this process's own memory at address 0 fails with an I/O error.
  const char* path = "/proc/self/mem";
  if (::access(path, R_OK) != 0) GTEST_SKIP() << path << " is not readable here";
  {
    TextUnit in = TextUnit::open_for_reading(1, path);
    std::int32_t v = 0;
    EXPECT_EQ(read_free(in, {&v}, returns_error), IoResult::error);
  }
  {
    // Met while many records are read at once, the error waits for the
    // statement that reaches it.
    TextUnit in = TextUnit::open_for_reading(1, path);
    float values[3] = {}, last = 0.0f;
    EXPECT_EQ(read_free_plain_records(
                  in, 3, 1, 0, values, &last,
                  [](std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body) {
                    body(0, parts);
                  }),
              0u);
    EXPECT_EQ(read_free(in, {&values[0]}, returns_error), IoResult::error);
  }
  EXPECT_EXIT(
      {
        TextUnit in = TextUnit::open_for_reading(1, path);
        std::int32_t v = 0;
        read_free(in, {&v}, returns_end_of_file);
      },
      ::testing::ExitedWithCode(39),
      whole_stderr(fatal_line(39, "error during read, unit 1, file /proc/self/mem")));
  EXPECT_EXIT(
      {
        TextUnit in = TextUnit::open_for_reading(1, path);
        in.next_record();
      },
      ::testing::ExitedWithCode(39),
      whole_stderr(fatal_line(39, "error during read, unit 1, file /proc/self/mem")));
}

TEST(FatalDeathTest, OpeningForReading) {
  Folder folder;
  const std::string missing = folder.file("perm.out");
  EXPECT_EXIT(TextUnit::open_for_reading(1, missing), ::testing::ExitedWithCode(29),
              whole_stderr(fatal_line(29, "file not found, unit 1, file " + missing)));
  EXPECT_EXIT(TextUnit::open_for_reading(1, folder.path()), ::testing::ExitedWithCode(30),
              whole_stderr(fatal_line(30, "open failure, unit 1, file " + folder.path())));
  EXPECT_EXIT(TextUnit::open_for_reading(1, ""), ::testing::ExitedWithCode(43),
              whole_stderr(fatal_line(43, "file name specification error, unit 1, file ")));
  EXPECT_EXIT(TextUnit::open_for_reading(1, "a\0b"s), ::testing::ExitedWithCode(43),
              "^varek: severe \\(43\\): file name specification error, unit 1, file a");
  const std::string too_long(5000, 'n');
  EXPECT_EXIT(TextUnit::open_for_reading(1, too_long), ::testing::ExitedWithCode(43),
              whole_stderr(fatal_line(43, "file name specification error, unit 1, file " + too_long)));
  // A path through a plain file.
  write_file(folder.file("plain"), "x\n");
  const std::string through = folder.file("plain") + "/x";
  EXPECT_EXIT(TextUnit::open_for_reading(1, through), ::testing::ExitedWithCode(30),
              whole_stderr(fatal_line(30, "open failure, unit 1, file " + through)));
}

// A file that the process may not read or replace: permission checks are made
// as an ordinary user (an administrator is let through).
void become_ordinary_user() {
  if (::geteuid() == 0 && ::setuid(65534) != 0) std::_Exit(100);
}

TEST(FatalDeathTest, PermissionDenied) {
  Folder folder;
  ::chmod(folder.path().c_str(), 0755);
  const std::string locked = folder.file("locked.par");
  write_file(locked, "x\n");
  ::chmod(locked.c_str(), 0);
  EXPECT_EXIT(
      {
        become_ordinary_user();
        TextUnit::open_for_reading(1, locked);
      },
      ::testing::ExitedWithCode(9),
      whole_stderr(fatal_line(9, "permission to access file denied, unit 1, file " + locked)));
  const std::string read_only = folder.file("read_only");
  ::mkdir(read_only.c_str(), 0755);
  const std::string inside = read_only + "/new.out";
  const std::string writable = read_only + "/writable.out";
  write_file(writable, "earlier\n");
  ::chmod(writable.c_str(), 0666);
  ::chmod(read_only.c_str(), 0555);
  // A file that could not be written in place is not replaced either.
  for (const auto create : {&TextUnit::create_for_writing, &TextUnit::create_replacing}) {
    EXPECT_EXIT(
        {
          become_ordinary_user();
          create(99, locked);
        },
        ::testing::ExitedWithCode(9),
        whole_stderr(fatal_line(9, "permission to access file denied, unit 99, file " + locked)));
    EXPECT_EXIT(
        {
          become_ordinary_user();
          create(2, inside);
        },
        ::testing::ExitedWithCode(9),
        whole_stderr(fatal_line(9, "permission to access file denied, unit 2, file " + inside)));
  }
  EXPECT_EQ(read_file(locked), "x\n");
  // A file that may be written, in a folder where no file can be made
  // beside it, is written in place.
  EXPECT_EXIT(
      {
        become_ordinary_user();
        TextUnit out = TextUnit::create_replacing(2, writable);
        write_free(out, {1});
        out.close();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(read_file(writable), "           1\r\n");
}

TEST(FatalDeathTest, CreatingForWriting) {
  Folder folder;
  const std::string in_missing_folder = folder.file("no/such/TI.out");
  const std::string through_a_file = folder.file("plain/TI.out");
  write_file(folder.file("plain"), "x\n");
  // Replacing meets the same conditions as creating, and leaves nothing.
  for (const auto create : {&TextUnit::create_for_writing, &TextUnit::create_replacing}) {
    EXPECT_EXIT(create(2, in_missing_folder), ::testing::ExitedWithCode(30),
                whole_stderr(fatal_line(30, "open failure, unit 2, file " + in_missing_folder)));
    EXPECT_EXIT(create(2, through_a_file), ::testing::ExitedWithCode(30),
                whole_stderr(fatal_line(30, "open failure, unit 2, file " + through_a_file)));
    EXPECT_EXIT(create(2, folder.path()), ::testing::ExitedWithCode(30),
                whole_stderr(fatal_line(30, "open failure, unit 2, file " + folder.path())));
    EXPECT_EXIT(create(2, folder.path() + "/"), ::testing::ExitedWithCode(30),
                whole_stderr(fatal_line(30, "open failure, unit 2, file " + folder.path() + "/")));
    EXPECT_EXIT(create(2, ""), ::testing::ExitedWithCode(43),
                whole_stderr(fatal_line(43, "file name specification error, unit 2, file ")));
    EXPECT_EXIT(create(2, "TI\0.out"s), ::testing::ExitedWithCode(43),
                "^varek: severe \\(43\\): file name specification error, unit 2, file TI");
  }
  EXPECT_TRUE(varek::testing::files_beside(folder.path()).empty());
}

TEST(FatalDeathTest, AFailedReplacementLeavesTheEarlierFile) {
  Folder folder;
  const std::string path = folder.file("TI.out");
  write_file(path, "earlier\r\n");
  // A fatal end of another unit, with records of the new file written out.
  EXPECT_EXIT(
      {
        TextUnit out = TextUnit::create_replacing(2, path);
        write_free(out, {2, 50, 50, 1});
        out.flush();
        TextUnit in = TextUnit::memory_input(1, "", "perm.out");
        float a = 0;
        read_free(in, {&a});
      },
      ::testing::ExitedWithCode(24),
      whole_stderr(fatal_line(24, "end-of-file during read, unit 1, file perm.out")));
  EXPECT_EQ(read_file(path), "earlier\r\n");
  EXPECT_TRUE(varek::testing::files_beside(folder.path()).empty());
  // A rename that fails is a write error of the unit, under its own name:
  // here a folder holding a file took the name while the unit was open.
  const std::string taken = folder.file("taken.out");
  EXPECT_EXIT(
      {
        TextUnit out = TextUnit::create_replacing(2, taken);
        write_free(out, {1});
        ::mkdir(taken.c_str(), 0755);
        write_file(taken + "/inside", "x\n");
        out.close();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(38),
      whole_stderr(fatal_line(38, "error during write, unit 2, file " + taken)));
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_TRUE(varek::testing::files_beside(folder.path()).empty());
}

TEST(FatalDeathTest, WriteErrors) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  // At the close of the unit.
  EXPECT_EXIT(
      {
        TextUnit out = TextUnit::create_for_writing(2, "/dev/full");
        write_free(out, {1});
      },
      ::testing::ExitedWithCode(38),
      whole_stderr(fatal_line(38, "error during write, unit 2, file /dev/full")));
  // At a flush.
  EXPECT_EXIT(
      {
        TextUnit out = TextUnit::create_for_writing(2, "/dev/full");
        write_free(out, {1});
        out.flush();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(38),
      whole_stderr(fatal_line(38, "error during write, unit 2, file /dev/full")));
  // When the buffer fills.
  EXPECT_EXIT(
      {
        TextUnit out = TextUnit::create_for_writing(2, "/dev/full");
        for (int i = 0; i < 100000; ++i) write_free(out, {1});
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(38),
      whole_stderr(fatal_line(38, "error during write, unit 2, file /dev/full")));
  // The console.
  EXPECT_EXIT(
      {
        const int fd = ::open("/dev/full", O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
        TextUnit console = TextUnit::console_output();
        write_free(console, {"flow simulating ... "});
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(38),
      whole_stderr(fatal_line(38, "error during write, unit 6, file stdout")));
}

TEST(FatalDeathTest, RecordsWrittenBeforeAFatalEndAreKept) {
  Folder folder;
  const std::string ti = folder.file("TI.out");
  const std::string both = folder.file("console.txt");
  EXPECT_EXIT(
      {
        // Standard output and standard error into one file, to see the order.
        const int fd = ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        TextUnit console = TextUnit::console_output();
        TextUnit out = TextUnit::create_for_writing(2, ti);
        write_free(console, {"flow simulating ... "});
        write_free(out, {2, 50, 50, 1});
        TextUnit in = TextUnit::memory_input(1, "1\n", "perm.out");
        float a = 0;
        float b = 0;
        read_free(in, {&a, &b});
      },
      ::testing::ExitedWithCode(24), "");
  EXPECT_EQ(read_file(ti), "           2          50          50           1\r\n");
  EXPECT_EQ(read_file(both),
            " flow simulating ... \n" + fatal_line(24, "end-of-file during read, unit 1, file perm.out"));
}

// Lets the process have 512 MiB more address space than it holds now.
void limit_address_space() {
  std::size_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t bytes = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
  const rlimit limit{bytes, bytes};
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(100);
}

TEST(FatalDeathTest, OutOfMemory) {
  EXPECT_EXIT(fatal_out_of_memory(), ::testing::ExitedWithCode(41),
              whole_stderr(fatal_line(41, "insufficient virtual memory")));
  // A record without end: the buffer grows until no more memory is had.
  if (::access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero here";
  EXPECT_EXIT(
      {
        limit_address_space();
        TextUnit in = TextUnit::open_for_reading(1, "/dev/zero");
        in.next_record();
      },
      ::testing::ExitedWithCode(41), whole_stderr(fatal_line(41, "insufficient virtual memory")));
}

TEST(FatalDeathTest, ReturnedConditionsPrintNothing) {
  // In a child, so that anything printed would be seen.
  EXPECT_EXIT(
      {
        TextUnit in = TextUnit::memory_input(1, "abc\n1e39\n", "perm.out");
        std::int32_t v = 0;
        float r = 0;
        const bool all = read_free(in, {&v}, returns_error) == IoResult::error &&
                         read_free(in, {&r}, returns_error) == IoResult::error &&
                         read_free(in, {&r}, returns_end_of_file) == IoResult::end_of_file;
        std::_Exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace varek::textio
