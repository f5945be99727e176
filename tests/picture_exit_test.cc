// The picture tool's ends, through the real program: every failure of
// reading or writing is one line "varek-picture: ..." and status 1, never
// the text layer's fatal end; the command line's answers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bitmap_font.h"
#include "test_support.h"

namespace {

using varek::testing::parameter_file;
using varek::testing::TempFolder;

using Ended = varek::testing::ProgramRun;

// Runs the tool in `dir` with `args`, standard output sent by `stdout_to` (a
// shell redirection; none: read back).
Ended run_tool(const TempFolder& dir, const std::string& args, const std::string& stdout_to = "") {
  return varek::testing::run_named_program(dir, VAREK_PICTURE_PROGRAM, args + " " + stdout_to);
}

const std::string small_ti =
    " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
    "           2           2           1           1\r\n"
    " Fault is 0 - rock is 1\r\n total flow in block \r\n"
    "           1   2.000000    \r\n           0  0.5000000    \r\n";

// A folder with ti.out (2 x 1 x 1), run.par for it and its data file.
void write_inputs(const TempFolder& dir, const std::string& counts = "2 1 1",
                  const std::string& data = "t\n1\nk\n1.5\n2.5\n") {
  dir.write("ti.out", small_ti);
  dir.write("run.par", parameter_file("perm.dat", "1", "ti.out", counts, "0.5 0.5 0.5",
                                      "1 1 1", "1e-5"));
  dir.write("perm.dat", data);
}

TEST(PictureExit, FailuresOfReadingAndWritingEndCalmly) {
  struct Case {
    const char* what;
    std::string args;
    std::string stdout_to;
    std::string err;  // all of standard error
  };
  const Case cases[] = {
      {"a folder for the training image", "sub", "",
       "varek-picture: sub: is a folder, not a file\n"},
      {"a training image that is not there", "gone.out", "",
       "varek-picture: gone.out: no such file\n"},
      {"standard output closed", "ti.out", ">&-",
       "varek-picture: standard output: cannot write (Bad file descriptor)\n"},
      {"standard output full", "ti.out", "> /dev/full",
       "varek-picture: standard output: cannot write (No space left on device)\n"},
      {"a prefix in a missing folder", "ti.out missing/p", "",
       "varek-picture: missing/p.vti: cannot create the file (No such file or directory)\n"},
      {"a prefix in a folder that is a file", "ti.out plain/p", "",
       "varek-picture: plain/p.vti: cannot create the file (Not a directory)\n"},
      {"a parameter file that is not there", "ti.out --parameters none.par", "",
       "varek-picture: parameter file none.par: file not found\n"},
      {"a parameter file that is a folder", "ti.out --parameters sub", "",
       "varek-picture: parameter file sub: open failure\n"},
      {"help with standard output closed", "--help", ">&-",
       "varek-picture: standard output: cannot write (Bad file descriptor)\n"},
      {"the version to a full standard output", "--version", "> /dev/full",
       "varek-picture: standard output: cannot write (No space left on device)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    write_inputs(dir);
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("plain", "a file\n");
    const Ended e = run_tool(dir, c.args, c.stdout_to);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, c.err);
    EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{"perm.dat", "plain", "run.par", "sub",
                                                       "ti.out"}));
  }
}

TEST(PictureExit, ModelsThatAreRefused) {
  struct Case {
    const char* what;
    std::string counts, data;
    std::string err;
  };
  const Case cases[] = {
      {"another grid", "2 2 1", "t\n1\nk\n1.5\n2.5\n",
       "varek-picture: parameter file run.par: the grid is 2 x 2 x 1 blocks, the training "
       "image ti.out holds 2 x 1 x 1\n"},
      {"a data file that ends early", "2 1 1", "t\n1\nk\n1.5\n",
       "varek-picture: data file perm.dat: end-of-file during read\n"},
      {"a word in the data file", "2 1 1", "t\n1\nk\n1.5\nabc\n",
       "varek-picture: data file perm.dat: list-directed I/O syntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    write_inputs(dir, c.counts, c.data);
    const Ended e = run_tool(dir, "--parameters run.par ti.out");
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, c.err);
    EXPECT_EQ(e.out, "");  // refused before the summary
    EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{"perm.dat", "run.par", "ti.out"}));
  }
}

// A file that this process may not read. Permission bits stop every user
// but root; for root, a sysfs attribute that may only be written.
std::string unreadable_file(const TempFolder& dir) {
  if (::geteuid() != 0) {
    dir.write("locked.out", small_ti);
    ::chmod((dir.path() / "locked.out").c_str(), 0);
    return (dir.path() / "locked.out").string();
  }
  for (const char* f : {"/sys/bus/pci/rescan", "/sys/bus/pci/drivers_probe",
                        "/sys/bus/platform/drivers_probe", "/sys/bus/cpu/drivers_probe"}) {
    struct stat st;
    if (::stat(f, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0444) == 0) return f;
  }
  return {};
}

TEST(PictureExit, ATrainingImageThatMayNotBeRead) {
  TempFolder dir;
  const std::string file = unreadable_file(dir);
  if (file.empty()) {
    GTEST_SKIP() << "running as root without a write-only sysfs file: no file here refuses "
                    "to be read";
  }
  const Ended e = run_tool(dir, "'" + file + "' out");
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, "varek-picture: " + file + ": permission to access file denied\n");
  EXPECT_EQ(e.out, "");
}

TEST(PictureExit, HelpVersionAndUsage) {
  TempFolder dir;
  Ended e = run_tool(dir, "--help");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out.rfind("usage: varek-picture TI_FILE [OUTPUT_PREFIX] [--parameters "
                        "PARAMETER_FILE]\n",
                        0),
            0u)
      << e.out;
  EXPECT_EQ(e.err, "");
  e = run_tool(dir, "--version");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "varek-picture " VAREK_VERSION "\n");
  EXPECT_EQ(e.err, "");
  e = run_tool(dir, "a.out b c");
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err.rfind("varek-picture: unexpected argument c\nusage: varek-picture ", 0), 0u)
      << e.err;
  e = run_tool(dir, "a.out --bogus");
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.err.rfind("varek-picture: unknown option --bogus\nusage: ", 0), 0u) << e.err;
  EXPECT_EQ(dir.sorted_names(), std::vector<std::string>{});
}

TEST(PictureExit, AModelThatIsAcceptedAndAWarning) {
  TempFolder dir;
  write_inputs(dir);
  Ended e = run_tool(dir, "ti.out --parameters run.par --vti-ascii");
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err, "");
  const std::string vti = dir.read("ti.vti");
  EXPECT_NE(vti.find("Origin=\"0 0 0\" Spacing=\"1 1 1\""), std::string::npos);
  EXPECT_NE(vti.find("Name=\"permeability\" format=\"ascii\">\n 1.5 2.5\n"), std::string::npos)
      << vti;
  // A column beyond the values: the data file's warning, in the tool's words.
  dir.write("run.par", parameter_file("perm.dat", "2", "ti.out", "2 1 1", "0.5 0.5 0.5",
                                      "1 1 1", "1e-5"));
  e = run_tool(dir, "ti.out --parameters run.par");
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err,
            "varek-picture: warning: permeability column 2 is beyond the 1 values of each block "
            "in data file perm.dat; every block's permeability is 0.0\n");
}

// The width and height of a PNG file, from its header.
std::pair<int, int> png_size(const std::string& bytes) {
  const auto word = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  if (bytes.size() < 24) return {0, 0};
  return {word(16), word(20)};
}

TEST(PictureExit, ThresholdInTheTitlesAndPermeabilityPictures) {
  TempFolder dir;
  write_inputs(dir);
  Ended e = run_tool(dir, "ti.out plain");
  ASSERT_EQ(e.status, 0) << e.err;
  e = run_tool(dir, "ti.out known --parameters run.par --permeability");
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err, "");
  EXPECT_NE(e.out.find("wrote known_indicator_z1.png, known_flow_z1.png, "
                       "known_permeability_z1.png\n"),
            std::string::npos)
      << e.out;
  // The parameter file's threshold adds a line to the titles: the pictures
  // grow by one line of text and the gap under it.
  const auto plain = png_size(dir.read("plain_indicator_z1.png"));
  const int line = varek::picture::text_height(2) + 4;
  for (const char* name :
       {"known_indicator_z1.png", "known_flow_z1.png", "known_permeability_z1.png"}) {
    const auto known = png_size(dir.read(name));
    EXPECT_EQ(known.second, plain.second + line) << name;
  }
  e = run_tool(dir, "ti.out given --threshold 1e-5");
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(png_size(dir.read("given_flow_z1.png")).second, plain.second + line);
}

TEST(PictureExit, WrongThresholdAndPermeabilityOptions) {
  const std::pair<const char*, const char*> cases[] = {
      {"ti.out --threshold", "varek-picture: --threshold needs a value\n"},
      {"ti.out --threshold 1,2", "varek-picture: cannot read the threshold \"1,2\"\n"},
      {"ti.out --permeability",
       "varek-picture: --permeability needs --parameters, which names the data file\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    TempFolder dir;
    write_inputs(dir);
    const Ended e = run_tool(dir, args);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err.rfind(std::string(message) + "usage: varek-picture ", 0), 0u) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(dir.sorted_names(), (std::vector<std::string>{"perm.dat", "run.par", "ti.out"}));
  }
}

}  // namespace
