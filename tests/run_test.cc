// The whole program as a user meets it: the console dialogue, the blank
// template and the training-image file, byte for byte. The refused parameter
// files are in the table of bad_input_test.cc.
#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace varek {
namespace {

using testing::parameter_file;
using testing::run_program;
using testing::TempFolder;

// A text item followed by a 512-character name on an 80-column console: the
// label's record, six records of a blank and 79 characters, and one of a blank
// and the last 38.
std::string echo_name(const std::string& label, const std::string& name) {
  std::string buffer = name;
  buffer.resize(512, ' ');
  std::string out = " " + label + "\n";
  for (int r = 0; r < 7; ++r) {
    out += ' ';
    out.append(buffer, 79 * r, r < 6 ? 79 : 38);
    out += '\n';
  }
  return out;
}

const std::string banner = "\n PERCOLA Version: 2.000\n\n";
const std::string finish_banner = "\n PERCOLA Version: 2.000 Finished\n\n";

std::string template_bytes() {
  auto line = [](const std::string& value, const std::string& comment) {
    return value + std::string(32 - value.size(), ' ') + comment + "\r\n";
  };
  return std::string("                  Varek Parameters - R & M\r\n") +
         "                  ***********************\r\n" + "\r\n" + "START OF PARAMETERS:\r\n" +
         line("perm.out", "-Input datafile with permeability values") +
         line("1", "-column for permeability") + line("TI.out", "-TI output file") +
         line("50 50 1", "-size of TI : nx, ny, nz") +
         line("0.5 0.5 0.5", "-xmin, ymin, zmin of permeablity model") +
         line("1 1 1", "-size of permeablity model :xsize, ysize, zsize") +
         line("0.000015", "-threshold - vein is flow above this threshold");
}

const std::string missing_lines =
    " ERROR - the file does not exist,\n"
    "         check for the file and try again  \n"
    " \n";

TEST(Program, EmptyAnswerWritesTheTemplateAndASecondRunReadsIt) {
  TempFolder dir;
  testing::ProgramRun r = run_program(dir, "", "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " Which file do you want to use?\n" + missing_lines +
                       "         creating a blank parameter file\n \n");
  EXPECT_EQ(r.err,
            "varek: parameter file Varek.par did not exist: a blank one to fill in was written "
            "in its place\n");
  EXPECT_EQ(dir.read("Varek.par"), template_bytes());

  // The template's data file does not exist: its echo, the banner, then the
  // fatal line of the data file's unit.
  r = run_program(dir, "", "\n");
  EXPECT_EQ(r.status, 29);
  EXPECT_EQ(r.out, " Which file do you want to use?\n" + echo_name("data file = ", "perm.out") +
                       echo_name("TI file = ", "TI.out") +
                       " number of blocks in x, y, z =           50          50           1\n"
                       " minimum of x, y, z =   0.5000000      0.5000000      0.5000000    \n"
                       " block size of x, y, z =            1           1           1\n"
                       " flow simulating ... \n" +
                       banner);
  EXPECT_EQ(r.err, "varek: severe (29): file not found, unit 1, file perm.out\n");
  EXPECT_FALSE(dir.exists("TI.out"));
}

TEST(Program, NamingTheDefaultFileGivesTheTemplateToo) {
  TempFolder dir;
  const testing::ProgramRun r = run_program(dir, "Varek.par");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, missing_lines + "         creating a blank parameter file\n \n");
  EXPECT_EQ(dir.read("Varek.par"), template_bytes());
}

TEST(Program, AnyOtherMissingNameWritesNothing) {
  TempFolder dir;
  testing::ProgramRun r = run_program(dir, "mine.par");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, missing_lines);
  EXPECT_FALSE(dir.exists("Varek.par"));

  // An answer that begins with a blank and runs past column 20 keeps its
  // tail behind "Varek.par": a missing, non-default name. The user's own
  // Varek.par is left alone.
  dir.write("Varek.par", "my own parameters\n");
  r = run_program(dir, "", " " + std::string(24, 'x') + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " Which file do you want to use?\n" + missing_lines);
  EXPECT_EQ(dir.read("Varek.par"), "my own parameters\n");

  // A short answer that begins with a blank counts as no answer.
  std::filesystem::remove(dir.path() / "Varek.par");
  r = run_program(dir, "", "   abc\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("Varek.par"), template_bytes());
}

TEST(Program, EndOfInputAtTheQuestionIsFatal) {
  TempFolder dir;
  const testing::ProgramRun r = run_program(dir, "", "");
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(r.out, " Which file do you want to use?\n");
  EXPECT_EQ(r.err, "varek: severe (24): end-of-file during read, unit 5, file stdin\n");
}

TEST(Program, TwoBlockRunEndToEnd) {
  TempFolder dir;
  dir.write("two.par", parameter_file("   two.dat  the data", "1", "two_ti.out", "2 1 1",
                                      "0.5 0.5 0.5", "1 1 1", "0.000015"));
  // Values carried on CR LF records, the second block's value on a later
  // record than its first (blank) one.
  dir.write("two.dat", "two blocks\r\n1\r\npermeability\r\n1.0\r\n\r\n1.0\r\n");
  const testing::ProgramRun r = run_program(dir, "two.par");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, echo_name("data file = ", "two.dat") + echo_name("TI file = ", "two_ti.out") +
                       " number of blocks in x, y, z =            2           1           1\n"
                       " minimum of x, y, z =   0.5000000      0.5000000      0.5000000    \n"
                       " block size of x, y, z =            1           1           1\n"
                       " flow simulating ... \n" +
                       banner + finish_banner +
                       " calculating flow rates in blocks ... \n"
                       " writing out TI file\n");

  // Each sweep solves the row [3 -1; -1 3] p = [200 0] exactly, giving 75 and
  // 25, and over-relaxes by 1.8 against the previous iterate, so from 50 the
  // errors are -25 (-0.8)^n and +25 (-0.8)^n, and the change of sweep n is
  // 45 * 0.8^(n-1): 0.0075 at sweep 40, 0.0060 <= 0.006 at sweep 41. Then
  // p = 75.00266 and 24.99734, and both blocks' flow is one face's
  // 50.00532 * 5.0968396E-07 (the worked example of blockflow_test.cc) =
  // 2.548691E-05, above the threshold. The digits of the record are the
  // reference run's (tests/oracle/varek_oracle.py, the case "2x1x1 uniform").
  const std::string record = "           1  2.5486912E-05\r\n";
  EXPECT_EQ(dir.read("two_ti.out"),
            " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
            "           2           2           1           1\r\n"
            " Fault is 0 - rock is 1\r\n"
            " total flow in block \r\n" +
                record + record);
}

// VAREK_TIMES adds one line on standard error and changes nothing else.
TEST(Program, TimesOnRequest) {
  TempFolder dir;
  dir.write("two.par", parameter_file("two.dat", "1", "two_ti.out", "2 1 1", "0.5 0.5 0.5",
                                      "1 1 1", "0.000015"));
  dir.write("two.dat", "two blocks\n1\npermeability\n1.0\n1.0\n");
  const testing::ProgramRun plain = run_program(dir, "two.par");
  const std::string image = dir.read("two_ti.out");
  for (const char* setting : {"1", "0", ""}) {
    SCOPED_TRACE(setting);
    ::setenv("VAREK_TIMES", setting, 1);
    const testing::ProgramRun r = run_program(dir, "two.par");
    ::unsetenv("VAREK_TIMES");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(dir.read("two_ti.out"), image);
    if (std::string(setting) == "1") {
      double reading = -1, solving = -1, flows = -1, writing = -1, all = -1;
      char end = 0;
      EXPECT_EQ(std::sscanf(r.err.c_str(),
                            "varek: times (s): reading data %lf, solving %lf, block flows %lf, "
                            "writing TI %lf, all %lf%c",
                            &reading, &solving, &flows, &writing, &all, &end),
                6)
          << r.err;
      EXPECT_EQ(end, '\n');
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      EXPECT_GE(std::min({reading, solving, flows, writing}), 0.0);
      EXPECT_GE(all, reading + solving);
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Program, OneBlockAndNegativeThreshold) {
  TempFolder dir;
  dir.write("one.par", parameter_file("one.dat", "1", "one.out", "1 1 1", "0 0 0", "1 1 1", "-1"));
  dir.write("one.dat", "one block\n1\nk\n-3.0\n");
  dir.write("one.out", "an earlier training image that is longer than the new one\n");
  const testing::ProgramRun r = run_program(dir, "one.par");
  EXPECT_EQ(r.status, 0);
  // No solve runs; the block has no faces, so its flow is 0.0, above -1.
  EXPECT_EQ(dir.read("one.out"),
            " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
            "           2           1           1           1\r\n"
            " Fault is 0 - rock is 1\r\n"
            " total flow in block \r\n"
            "           1  0.0000000E+00\r\n");
}

TEST(Program, GridWithoutBlocks) {
  TempFolder dir;
  dir.write("z.par", parameter_file("z.dat", "1", "z.out", "3 0 -2", "0 0 0", "1 1 1", "0"));
  dir.write("z.dat", "no blocks\n1\nk\n");
  const testing::ProgramRun r = run_program(dir, "z.par");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("z.out"),
            " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
            "           2           3           0          -2\r\n"
            " Fault is 0 - rock is 1\r\n"
            " total flow in block \r\n");
}

}  // namespace
}  // namespace varek
