// Bad input, end to end: the real program run in a fresh folder on each case,
// with its expected message, exit status, and the files it leaves. A refused
// or failed run leaves its inputs as they were and writes no training image.
// This is the one table of the program's refusals.
//
// Refusals of the program's own (status 1) carry a message naming the
// parameter file and the value line; failures of reading are the fatal
// conditions of the text layer, with their error number as the exit status
// and their one line "varek: severe (N): ..." on standard error.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using varek::testing::parameter_file;
using varek::testing::ProgramRun;
using varek::testing::run_program;
using varek::testing::TempFolder;

// A 2 x 1 x 1 model with one value per block.
const std::string good_data = "title\n1\nperm\n1.0\n2.0\n";

std::string params(const std::string& column = "1", const std::string& ti = "t.out",
                   const std::string& counts = "2 1 1", const std::string& origin = "0 0 0",
                   const std::string& sizes = "1 1 1", const std::string& threshold = "1e-5") {
  return parameter_file("d.dat", column, ti, counts, origin, sizes, threshold);
}

// Bytes that hold no text a reader could take for a header or a number.
std::string binary_garbage(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = static_cast<unsigned>((i * 7919u + 13u) % 160u);
    s[i] = static_cast<char>(v < 32 ? v : v + 96);  // control bytes and bytes above 127
  }
  return s;
}

// Any failure of reading the data file.
constexpr int any_read_failure = -2;

struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // inputs: name, bytes
  std::string args;
  std::string input;  // standard input
  int status;
  // Expected standard error: all of it when it ends in a newline, else a part
  // of it; empty: standard error is empty.
  std::string err;
  std::vector<std::string> created = {};  // files the run leaves besides its inputs
  std::string out = {};                   // expected within standard output
};

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  TempFolder dir;
  for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
  const ProgramRun r = run_program(dir, c.args, c.input);
  if (c.status == any_read_failure) {
    EXPECT_TRUE(r.status == 24 || r.status == 59 || r.status == 64) << r.status;
    EXPECT_EQ(r.err.rfind("varek: severe (", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  } else {
    EXPECT_EQ(r.status, c.status);
    if (c.err.empty() || c.err.back() == '\n') {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  // A refusal comes before the solves.
  if (c.status == 1) {
    EXPECT_EQ(r.out.find("flow simulating"), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  for (const auto& [name, bytes] : c.files) EXPECT_EQ(dir.read(name), bytes) << name;
  std::vector<std::string> expected;
  for (const auto& f : c.files) expected.push_back(f.first);
  expected.insert(expected.end(), c.created.begin(), c.created.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.sorted_names(), expected);
}

TEST(BadInput, TableOfCases) {
  const std::string missing = " ERROR - the file does not exist,";
  const Case cases[] = {
      // The parameter file itself.
      {"the default file missing: the template", {}, "", "\n", 0,
       "varek: parameter file Varek.par did not exist: a blank one to fill in was written in its "
       "place\n",
       {"Varek.par"}, missing},
      {"another name missing", {}, "other.par", "", 1,
       "varek: parameter file other.par does not exist\n", {}, missing},
      {"an answer that begins with a blank and runs past column 20",
       {{"Varek.par", params()}, {"d.dat", good_data}},
       "",
       "                     Varek.par\n",
       1,
       // The answer's first 20 columns are blank, so the default name fills
       // them, and the rest of the answer stays.
       "varek: parameter file Varek.par            Varek.par does not exist\n",
       {},
       missing},
      {"the console answer at end of input", {}, "", "", 24,
       "varek: severe (24): end-of-file during read, unit 5, file stdin\n"},
      {"no STAR line", {{"p.par", "a header\nstart of parameters\n d.dat\n"}}, "p.par", "", 1,
       "varek: parameter file p.par has no line beginning with \"STAR\""},
      {"STAR after a blank does not end the header",
       {{"p.par", "no header here\nstart\n STAR\n"}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par has no line beginning with \"STAR\" to end its header; no "
       "value was read\n"},
      {"binary garbage as the parameter file", {{"p.par", binary_garbage(5000)}}, "p.par", "", 1,
       "varek: parameter file p.par has no line beginning with \"STAR\""},
      {"the file ends within the value lines",
       {{"p.par", "h\nSTART\nd.dat\n1\nt.out\n2 1 1\n"}},
       "p.par",
       "",
       24,
       "varek: severe (24): end-of-file during read, unit 1, file p.par\n"},
      {"a word for the column", {{"p.par", params("one")}, {"d.dat", good_data}}, "p.par", "", 1,
       "varek: parameter file p.par, value line 2:"},
      {"a word among the counts", {{"p.par", params("1", "t.out", "2 one 1")}, {"d.dat", good_data}},
       "p.par", "", 1, "varek: parameter file p.par, value line 4:"},
      {"a count beyond 32 bits",
       {{"p.par", params("1", "t.out", "2 1 2147483648")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 4:"},
      {"a word in the origin",
       {{"p.par", params("1", "t.out", "2 1 1", "0 zero 0")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 5:"},
      {"a word among the sizes",
       {{"p.par", params("1", "t.out", "2 1 1", "0 0 0", "1 1 one")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 6:"},
      {"a word for the first size",
       {{"p.par", params("1", "t.out", "2 1 1", "0 0 0", "one 1 1")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 6: cannot read the block sizes in x, y, z (three "
       "whole numbers)\n"},
      {"a word for the threshold",
       {{"p.par", params("1", "t.out", "2 1 1", "0 0 0", "1 1 1", "high")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 7:"},
      {"a block size of 0",
       {{"p.par", params("1", "t.out", "2 1 1", "0 0 0", "1 0 1")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 6: a block size of 0"},
      {"sizes written as 0.5 read as 0",
       {{"p.par", params("1", "t.out", "2 1 1", "0 0 0", "0.5 0.5 0.5")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 6: a block size of 0 cannot be used (block sizes "
       "are read as whole numbers, so a size written as 0.5 reads as 0)\n"},
      {"a permeability column of 0", {{"p.par", params("0")}, {"d.dat", good_data}}, "p.par", "",
       1,
       "varek: parameter file p.par, value line 2: the permeability column must be 1 or more (it "
       "is 0)\n"},
      {"a permeability column above nvar: a warning, and the run completes",
       {{"p.par", params("3")}, {"d.dat", good_data}},
       "p.par",
       "",
       0,
       "varek: warning: permeability column 3",
       {"t.out"},
       " writing out TI file\n"},
      {"the training image over the parameter file",
       {{"p.par", params("1", "./p.par")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 3: the training-image file ./p.par is the "
       "parameter file itself; the run stops so that it is not overwritten\n"},
      {"the training image over the data file",
       {{"p.par", params("1", "d.dat")}, {"d.dat", good_data}},
       "p.par",
       "",
       1,
       "varek: parameter file p.par, value line 3: the training-image file d.dat is the data "
       "file; the run stops so that it is not overwritten\n"},
      // The command line.
      {"a second argument", {{"p.par", params()}, {"d.dat", good_data}}, "p.par other.par", "", 2,
       "usage: varek [PARAMETER_FILE]"},
      {"--help where no file has that name", {}, "--help", "", 0, "", {}, "usage: varek"},
      {"a parameter file called --help is a parameter file",
       {{"--help", params()}, {"d.dat", good_data}}, "--help", "", 0, "", {"t.out"},
       " writing out TI file\n"},
      {"--version", {}, "--version", "", 0, "", {}, "varek " VAREK_VERSION "\n"},
      // Values that run, and a word after the run.
      {"no-data values among the permeabilities",
       {{"p.par", params()}, {"d.dat", "title\n1\nperm\n-999\n2.0\n"}},
       "p.par",
       "",
       0,
       "varek: warning: data file d.dat has 1 block with a negative permeability (-999 is a "
       "common no-data value); the solves took them as 0.001\n",
       // One row, 0.001 beside 2: flows uncertain by more than a percent
       // leave their estimate beside the image (too few blocks to warn of).
       {"t.out", "t.out.convergence"}},
      // Flows that are not finite: the image is written, the run fails with
      // status 3, and the line says which stage stopped being finite and why.
      {"permeabilities that overflow the solve's equations",
       {{"p.par", params()}, {"d.dat", "title\n1\nperm\n3e38\n3e38\n"}},
       "p.par",
       "",
       3,
       "varek: failure: training image t.out is written, but 2 blocks have a flow that is not "
       "a number or is infinite; the solve along x stopped being finite (2 of its pressures "
       "are not finite): permeabilities up to 3e+38 overflow the solve's 32-bit equations (the "
       "largest 32-bit real is 3.4e+38); exit status 3\n",
       {"t.out"},
       " writing out TI file\n"},
      {"permeabilities too far apart for the 32-bit row elimination",
       {{"p.par", params("1", "t.out", "4 1 1")},
        {"d.dat", "title\n1\nperm\n1.0e-3\n2.368105e+09\n8.012745e+09\n1.0e-3\n"}},
       "p.par",
       "",
       3,
       "the solve along x stopped being finite (4 of its pressures are not finite): the solve "
       "permeabilities span 13 orders of magnitude (0.001 to 8.01e+09), more than the line "
       "solver's 32-bit arithmetic holds",
       {"t.out"}},
      {"neighbours of equal size and opposite sign",
       {{"p.par", params()}, {"d.dat", "title\n1\nperm\n5\n-5\n"}},
       "p.par",
       "",
       3,
       "its pressures are finite, but 1 face joins two permeabilities of equal size and opposite "
       "sign, whose series permeability is infinite; exit status 3",
       {"t.out"}},
      // The data file.
      {"the data file missing", {{"p.par", params()}}, "p.par", "", 29,
       "varek: severe (29): file not found, unit 1, file d.dat\n"},
      {"the data file ends early", {{"p.par", params()}, {"d.dat", "title\n1\nperm\n1.0\n"}},
       "p.par", "", 24, "varek: severe (24): end-of-file during read, unit 1, file d.dat\n"},
      {"the data file ends within its names", {{"p.par", params()}, {"d.dat", "title\n3\np\n"}},
       "p.par", "", 24, "varek: severe (24): end-of-file during read, unit 1, file d.dat\n"},
      {"a word in the data", {{"p.par", params()}, {"d.dat", "title\n1\nperm\n1.0\nabc\n"}},
       "p.par", "", 59, "varek: severe (59): list-directed I/O syntax error, unit 1, file d.dat\n"},
      {"a huge value in the data", {{"p.par", params()}, {"d.dat", "title\n1\nperm\n1.0\n1e39\n"}},
       "p.par", "", 64, "varek: severe (64): input conversion error, unit 1, file d.dat\n"},
      {"a value count beyond 32 bits", {{"p.par", params()}, {"d.dat", "title\n1e10\nperm\n"}},
       "p.par", "", 64, "varek: severe (64): input conversion error, unit 1, file d.dat\n"},
      {"binary garbage as the data file",
       {{"p.par", params()}, {"d.dat", binary_garbage(5000)}},
       "p.par",
       "",
       any_read_failure,
       ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(BadInput, TrainingImageThroughALinkToTheDataFile) {
  TempFolder dir;
  dir.write("p.par", params("1", "link.dat"));
  dir.write("d.dat", good_data);
  std::filesystem::create_symlink("d.dat", dir.path() / "link.dat");
  const ProgramRun r = run_program(dir, "p.par");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the training-image file link.dat is the data file"), std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("d.dat"), good_data);
}

// Lines of 100 MB: the record buffer grows as far as the line needs.
constexpr std::size_t long_line = 100u * 1000u * 1000u;

TEST(BadInput, HundredMegabyteTitleLineIsRead) {
  TempFolder dir;
  dir.write("p.par", params());
  dir.write("d.dat", std::string(long_line, 'x') + "\n1\nperm\n1.0\n2.0\n");
  const ProgramRun r = run_program(dir, "p.par");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Four header records and the two blocks, each ending in CR LF.
  const std::string ti = dir.read("t.out");
  EXPECT_EQ(std::count(ti.begin(), ti.end(), '\n'), 6);
}

TEST(BadInput, HundredMegabyteNumberIsAConversionError) {
  // 1 followed by 10^8 zeros is far beyond the 32-bit range.
  TempFolder dir;
  dir.write("p.par", params());
  dir.write("d.dat", "title\n1\nperm\n1" + std::string(long_line, '0') + "\n2.0\n");
  const ProgramRun r = run_program(dir, "p.par");
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.err, "varek: severe (64): input conversion error, unit 1, file d.dat\n");
  EXPECT_FALSE(dir.exists("t.out"));
}

// A limit on address space that cannot hold a thread for every hardware
// thread: the run takes as many as fit, and gives the same bytes as one
// without the limit; a limit that cannot hold the run even on one thread is
// the fatal condition 41 before anything is solved. The shipped channel model
// on 15 threads needs about 150 MB of address space, on one about 40 MB.
#if defined(__SANITIZE_ADDRESS__)
TEST(BadInput, DISABLED_ALimitOnAddressSpace) {}  // the sanitizer reserves terabytes of it
#else
TEST(BadInput, ALimitOnAddressSpace) {
  const std::string example = std::string(VAREK_SOURCE_DIR) + "/examples/channels/";
  auto run_limited = [&](const TempFolder& dir, const std::string& limit_kb) {
    for (const char* f : {"channels.par", "channels.dat"}) {
      std::filesystem::copy_file(example + f, dir.path() / f,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return varek::testing::run_in_folder(
        dir, (limit_kb.empty() ? "" : "ulimit -v " + limit_kb + "; ") + "VAREK_THREADS=15 '" +
                 VAREK_PROGRAM + "' channels.par");
  };
  TempFolder free_dir;
  const ProgramRun free = run_limited(free_dir, "");
  ASSERT_EQ(free.status, 0) << free.err;
  for (const char* limit : {"60000", "100000", "150000"}) {
    SCOPED_TRACE(limit);
    TempFolder dir;
    const ProgramRun r = run_limited(dir, limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, free.out);
    EXPECT_EQ(dir.read("channels_ti.out"), free_dir.read("channels_ti.out"));
  }
  TempFolder dir;
  const ProgramRun r = run_limited(dir, "16000");
  EXPECT_EQ(r.status, 41);
  EXPECT_EQ(r.err, "varek: severe (41): insufficient virtual memory\n");
  EXPECT_EQ(r.out.find("flow simulating"), std::string::npos);
  EXPECT_FALSE(dir.exists("channels_ti.out"));
}
#endif

}  // namespace
