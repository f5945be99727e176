// The parameter file: names, header lines, value lines and their echo.
#include <string>

#include <gtest/gtest.h>

#include "parameter_file.h"
#include "test_support.h"
#include "text_unit.h"

namespace textio = varek::textio;

namespace varek::model {
namespace {

using varek::testing::TempFolder;

TEST(TrimName, Cases) {
  struct Case {
    std::string in;  // the first 40 characters of a name line
    std::string out;
  };
  const Case cases[] = {
      {"perm.out", "perm.out"},
      {"   perm.out   -a comment", "perm.out"},  // leading blanks go, the comment too
      {"", ""},                                  // 40 blanks stay 40 blanks
      {"a b", "a"},
      // Position 40 itself is never examined for the left-justification:
      // 39 blanks and a character stay as they are, and the cut finds the
      // blank at position 1 and blanks the rest, the character included.
      {std::string(39, ' ') + "x", ""},
      {std::string(38, ' ') + "xy", "xy"},
      // A tab is not a blank.
      {"\tname", "\tname"},
      // No blank among positions 1..39: nothing is cut.
      {std::string(40, 'n'), std::string(40, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.in + "]");
    std::string buffer = c.in;
    buffer.resize(40, ' ');
    buffer += "tail";  // characters after the 40th are untouched
    trim_name(buffer.data(), 40);
    std::string expected = c.out;
    expected.resize(40, ' ');
    EXPECT_EQ(buffer, expected + "tail");
  }
}

ParameterReadResult read(const std::string& text, RunParameters& params, std::string& console) {
  TempFolder dir;
  dir.write("p.par", text);
  textio::TextUnit out = textio::TextUnit::memory_output(6, false);
  const ParameterReadResult r = read_parameters((dir.path() / "p.par").string(), params, out);
  console = out.contents();
  return r;
}

TEST(ReadParameters, HeaderAndValueLines) {
  RunParameters p;
  std::string console;
  // A line beginning with a blank before START, or "start" in lower case,
  // does not end the header; "STARS" does. The block counts continue onto
  // the next line, and commas separate like blanks.
  const std::string text =
      " START\nstart\nSTARS and stripes\n"
      "  data.dat   -comment\n"
      "3\n"
      "ti.out\n"
      "50,50\n"
      "4\n"
      "1.5 -2 3e1\n"
      "2.7 1 1\n"
      "1.5D-05\n";
  ASSERT_EQ(read(text, p, console).status, ParameterReadResult::Status::ok);
  EXPECT_EQ(file_name(p.data_file), "data.dat");
  EXPECT_EQ(p.perm_column, 3);
  EXPECT_EQ(file_name(p.ti_file), "ti.out");
  EXPECT_EQ(p.grid.nx, 50);
  EXPECT_EQ(p.grid.ny, 50);
  EXPECT_EQ(p.grid.nz, 4);
  EXPECT_EQ(p.grid.xmin, 1.5f);
  EXPECT_EQ(p.grid.ymin, -2.0f);
  EXPECT_EQ(p.grid.zmin, 30.0f);
  EXPECT_EQ(p.grid.xsize, 2);
  EXPECT_EQ(p.threshold, 1.5e-05f);
  // Five echo lines (two of them names spread over records); the column and
  // the threshold are not echoed.
  EXPECT_NE(console.find(" number of blocks in x, y, z =           50          50           4\n"),
            std::string::npos);
  EXPECT_NE(console.find(" block size of x, y, z =            2           1           1\n"),
            std::string::npos);
  EXPECT_EQ(console.find("3\n"), std::string::npos);
}

TEST(ReadParameters, Failures) {
  RunParameters p;
  std::string console;
  EXPECT_EQ(read("no header\n", p, console).status, ParameterReadResult::Status::no_header);
  EXPECT_EQ(console, "");

  const ParameterReadResult r =
      read("STAR\nd\n1\nt\n2 2 2\nx 0 0\n1 1 1\n0\n", p, console);
  EXPECT_EQ(r.status, ParameterReadResult::Status::malformed_line);
  EXPECT_EQ(r.line, 5);
  // The lines before the faulty one were echoed, the faulty one not.
  EXPECT_NE(console.find("number of blocks"), std::string::npos);
  EXPECT_EQ(console.find("minimum of"), std::string::npos);

  EXPECT_EQ(read("STAR\nd\n99999999999\n", p, console).line, 2);  // beyond 32 bits
}

TEST(ReadParameters, TheTemplateReadsBack) {
  TempFolder dir;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  write_parameter_template();
  RunParameters p;
  textio::TextUnit out = textio::TextUnit::memory_output(6, false);
  const ParameterReadResult r = read_parameters("Varek.par", p, out);
  std::filesystem::current_path(here);
  ASSERT_EQ(r.status, ParameterReadResult::Status::ok);
  EXPECT_EQ(file_name(p.data_file), "perm.out");
  EXPECT_EQ(p.perm_column, 1);
  EXPECT_EQ(file_name(p.ti_file), "TI.out");
  EXPECT_EQ(p.grid.nx, 50);
  EXPECT_EQ(p.grid.ny, 50);
  EXPECT_EQ(p.grid.nz, 1);
  EXPECT_EQ(p.grid.xmin, 0.5f);
  EXPECT_EQ(p.grid.zmin, 0.5f);
  EXPECT_EQ(p.grid.xsize, 1);
  EXPECT_EQ(p.grid.zsize, 1);
  EXPECT_EQ(p.threshold, 0.000015f);
}

}  // namespace
}  // namespace varek::model
