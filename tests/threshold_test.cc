// varek-threshold against the program itself: a training image written again
// with another threshold is, byte for byte, the file the program writes for
// the same model with that threshold; and the tool's command line, refusals
// and messages.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "free_format.h"
#include "rethreshold.h"
#include "summary.h"
#include "test_support.h"
#include "text_unit.h"
#include "training_image_reader.h"

namespace ti = varek::ti;
namespace textio = varek::textio;

namespace {

using varek::testing::file_bytes;
using varek::testing::parameter_file;
using varek::testing::ProgramRun;
using varek::testing::run_named_program;
using varek::testing::run_program;
using varek::testing::TempFolder;

const std::filesystem::path source_dir = VAREK_SOURCE_DIR;

ProgramRun run_tool(const TempFolder& dir, const std::string& args) {
  return run_named_program(dir, VAREK_THRESHOLD_PROGRAM, args);
}

std::string trimmed(const std::string& s) {
  const std::size_t b = s.find_first_not_of(' ');
  const std::size_t e = s.find_last_not_of(" \n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

ti::TrainingImage read_image(const TempFolder& dir, const std::string& name) {
  ti::TrainingImage image;
  const textio::Outcome o = ti::read_training_image((dir.path() / name).string(), image);
  EXPECT_TRUE(o.ok) << o.message;
  return image;
}

// A model the program runs: its files in a folder, and the value lines of its
// parameter file but the training image's name and the threshold.
struct Model {
  std::string name;  // NAME.dat
  std::string column, counts, origin, sizes, threshold;
};

// Writes NAME_T.par for threshold text `t` (line 7 as given) and runs the
// program on it; the training image it writes is `ti`.
void run_varek(const TempFolder& dir, const Model& m, const std::string& t,
               const std::string& ti) {
  dir.write("run.par", parameter_file(m.name + ".dat", m.column, ti, m.counts, m.origin,
                                      m.sizes, t));
  const ProgramRun r = run_program(dir, "run.par");
  ASSERT_EQ(r.status, 0) << r.err;
  // Nothing on standard error but, at a threshold among many flows, the
  // warning that some indicators may still change.
  ASSERT_TRUE(r.err.empty() ||
              r.err.starts_with("varek: warning: the line solver stopped before the flows"))
      << r.err;
}

// One run of the program at the model's own threshold, then the file written
// again by the tool at other thresholds, each compared with the program's own
// file for that threshold; then the thresholds the tool chooses, pasted as
// line 7 of a parameter file, give the program's file too.
void check_against_program(const TempFolder& dir, const Model& m) {
  run_varek(dir, m, m.threshold, "base_ti.out");
  const ti::TrainingImage base = read_image(dir, "base_ti.out");
  ASSERT_GT(base.blocks(), 0u);
  const ti::Summary s = ti::summarise(base);
  ASSERT_TRUE(s.quantiles);
  const auto& q = *s.quantiles;
  // The premises of "below all" and "above all".
  ASSERT_GT(q.front(), 0.0f);
  ASSERT_LT(q.back(), 1.0f);
  const std::vector<std::string> thresholds = {
      m.threshold,                             // the run's own: the file is the same
      "0",                                     // below every flow: all vein
      "-1",                                    // far below
      "1",                                     // above every flow: all rock
      trimmed(varek::textio::free_real(q[2])),  // the median flow itself, as written
      trimmed(varek::textio::free_real(q[3])),  // the 90 % flow
      trimmed(varek::textio::free_real(q.back())),  // the largest flow: none above
      "2.0D-5",                                // another spelling of a number
  };
  for (const std::string& t : thresholds) {
    SCOPED_TRACE(m.name + ", threshold " + t);
    run_varek(dir, m, t, "varek_ti.out");
    const ProgramRun r = run_tool(dir, "base_ti.out tool_ti.out '" + t + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no block left undecided
    const std::optional<float> value = ti::parse_threshold(t);
    ASSERT_TRUE(value);
    EXPECT_EQ(r.out, ti::threshold_text(*value) + "\n");
    EXPECT_TRUE(dir.read("tool_ti.out") == dir.read("varek_ti.out"));
  }
  // Chosen thresholds: the line printed, pasted whole as line 7.
  for (const std::string option : {"--share 20", "--share 100", "--share 0", "--spanning"}) {
    SCOPED_TRACE(m.name + ", " + option);
    const ProgramRun r = run_tool(dir, "base_ti.out tool_ti.out " + option);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.size(), 16u) << r.out;  // one record of 15 columns
    run_varek(dir, m, r.out.substr(0, 15), "varek_ti.out");
    EXPECT_TRUE(dir.read("tool_ti.out") == dir.read("varek_ti.out"));
  }
  // The share's file has the share nearest 20 %, the spanning one joins the
  // faces and the joining flow itself does not.
  ASSERT_EQ(run_tool(dir, "base_ti.out share_ti.out --share 20").status, 0);
  const ti::Summary share = ti::summarise(read_image(dir, "share_ti.out"));
  EXPECT_NEAR(100.0 * static_cast<double>(share.vein_blocks) / static_cast<double>(share.blocks),
              20.0, 100.0 / static_cast<double>(share.blocks));
  ASSERT_EQ(run_tool(dir, "base_ti.out span_ti.out --spanning").status, 0);
  EXPECT_TRUE(ti::summarise(read_image(dir, "span_ti.out")).inlet_joined_to_outlet);
  ASSERT_TRUE(s.joining_threshold);
  const std::string at_joining = trimmed(varek::textio::free_real(*s.joining_threshold));
  ASSERT_EQ(run_tool(dir, "base_ti.out join_ti.out " + at_joining).status, 0);
  EXPECT_FALSE(ti::summarise(read_image(dir, "join_ti.out")).inlet_joined_to_outlet);
}

void copy_example(const TempFolder& dir, const std::string& name) {
  dir.write(name + ".dat", file_bytes(source_dir / "examples" / name / (name + ".dat")));
}

TEST(AgainstTheProgram, Channels) {
  TempFolder dir;
  copy_example(dir, "channels");
  check_against_program(dir, {"channels", "2", "100 100 1", "0.5 0.5 0.5", "1 1 1", "0.000015"});
}

TEST(AgainstTheProgram, Block3d) {
  TempFolder dir;
  copy_example(dir, "block3d");
  check_against_program(dir, {"block3d", "2", "40 30 6", "0.5 0.5 0.5", "1 1 1", "0.00002"});
}

// A small model of its own: 7 x 5 x 3 blocks, a band of high permeability
// along x in a matrix with a few repeated values.
TEST(AgainstTheProgram, SmallGeneratedModel) {
  TempFolder dir;
  std::string data = "generated\n1\npermeability\n";
  for (int iz = 0; iz < 3; ++iz) {
    for (int iy = 0; iy < 5; ++iy) {
      for (int ix = 0; ix < 7; ++ix) {
        const int k = (ix * 7 + iy * 3 + iz * 5) % 11;
        const double perm = iy == 2 ? 50.0 + k : 1.0 + 0.25 * (k % 4);
        data += std::to_string(perm) + "\n";
      }
    }
  }
  dir.write("small.dat", data);
  check_against_program(dir, {"small", "1", "7 5 3", "0.5 0.5 0.5", "1 1 1", "0.000015"});
}

// ----- the command line ------------------------------------------------------

// A 4 x 3 x 1 training image (the program's header, CR LF records) of flows
// 10000000 + k, rows iy = 1 to 3:
//   9 9 1 1 / 2 8 7 3 / 1 1 6 5
// all marked 0.
std::string hand_made_image() {
  std::string bytes =
      " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
      "           2           4           3           1\r\n"
      " Fault is 0 - rock is 1\r\n"
      " total flow in block \r\n";
  for (const int k : {9, 9, 1, 1, 2, 8, 7, 3, 1, 1, 6, 5}) {
    bytes += "           0  1.000000" + std::to_string(k) + "E+07\r\n";
  }
  return bytes;
}

// The same image with the indicators given, as the program writes it.
std::string hand_made_image_with(const std::vector<int>& indicators) {
  std::string bytes =
      " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
      "           2           4           3           1\r\n"
      " Fault is 0 - rock is 1\r\n"
      " total flow in block \r\n";
  const int ks[] = {9, 9, 1, 1, 2, 8, 7, 3, 1, 1, 6, 5};
  for (std::size_t i = 0; i < 12; ++i) {
    bytes += "           " + std::to_string(indicators[i]) + "  1.000000" +
             std::to_string(ks[i]) + "E+07\r\n";
  }
  return bytes;
}

TEST(ThresholdProgram, ShareAndSpanningOnAHandMadeImage) {
  TempFolder dir;
  dir.write("ti.out", hand_made_image());
  // 50 %: 6 of the 12 blocks lie above 10000003.
  ProgramRun r = run_tool(dir, "ti.out half.out --share 50");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  1.0000003E+07\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("half.out"), hand_made_image_with({1, 1, 0, 0,  //
                                                        0, 1, 1, 0,  //
                                                        0, 0, 1, 1}));
  // 37.5 % lies halfway between 4 and 5 blocks: the smaller share, above
  // 10000006.
  r = run_tool(dir, "ti.out tie.out --share 37.5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  1.0000006E+07\n");
  EXPECT_EQ(dir.read("tie.out"), hand_made_image_with({1, 1, 0, 0,  //
                                                       0, 1, 1, 0,  //
                                                       0, 0, 0, 0}));
  // The path 9 9 8 7 6 reaches the face ix = 4 only through 5 at (4,3).
  r = run_tool(dir, "ti.out span.out --spanning");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  1.0000004E+07\n");
  EXPECT_EQ(dir.read("span.out"), hand_made_image_with({1, 1, 0, 0,  //
                                                        0, 1, 1, 0,  //
                                                        0, 0, 1, 1}));
  // A number: the flow equal to it is not above it.
  r = run_tool(dir, "ti.out eq.out 1.0000007E+07");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  1.0000007E+07\n");
  EXPECT_EQ(dir.read("eq.out"), hand_made_image_with({1, 1, 0, 0,  //
                                                      0, 1, 0, 0,  //
                                                      0, 0, 0, 0}));
  EXPECT_EQ(dir.read("ti.out"), hand_made_image());  // the input as it was
}

TEST(ThresholdProgram, HelpAndVersion) {
  TempFolder dir;
  for (const char* help : {"--help", "-h"}) {
    const ProgramRun r = run_tool(dir, help);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD\n", 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  const ProgramRun v = run_tool(dir, "--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("varek-threshold ") + VAREK_VERSION + "\n");
  EXPECT_EQ(v.out, "varek-threshold " VAREK_VERSION "\n");
  EXPECT_EQ(v.err, "");
}

TEST(ThresholdProgram, WrongCommandLines) {
  TempFolder dir;
  dir.write("ti.out", hand_made_image());
  struct Case {
    const char* args;
    const char* first_line;  // of standard error, before the usage
  };
  const Case cases[] = {
      {"", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti 1 2", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti 1 --spanning", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti --share 5 --spanning", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti --share", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti --shares 5", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti --version", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"'' out.ti 1", "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD"},
      {"ti.out out.ti abc", "varek-threshold: cannot read the threshold \"abc\" as one number"},
      {"ti.out out.ti 1e99", "varek-threshold: cannot read the threshold \"1e99\" as one number"},
      {"ti.out out.ti '1 2'", "varek-threshold: cannot read the threshold \"1 2\" as one number"},
      {"ti.out out.ti ,", "varek-threshold: cannot read the threshold \",\" as one number"},
      {"ti.out out.ti --share 101",
       "varek-threshold: cannot read the share \"101\": a percentage from 0 to 100, at most 6 "
       "decimals"},
      {"ti.out out.ti --share -5",
       "varek-threshold: cannot read the share \"-5\": a percentage from 0 to 100, at most 6 "
       "decimals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun r = run_tool(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_NE(r.err.find("usage: varek-threshold"), std::string::npos);
    EXPECT_FALSE(dir.exists("out.ti"));
  }
}

TEST(ThresholdProgram, RefusalsLeaveEveryFileAsItWas) {
  TempFolder dir;
  dir.write("ti.out", hand_made_image());
  dir.write("old.out", "an earlier file\n");
  const std::string folder = dir.path().string();

  // The output is the input, however spelled.
  ::symlink((folder + "/ti.out").c_str(), (folder + "/link.out").c_str());
  for (const std::string& out :
       std::vector<std::string>{"ti.out", "./ti.out", folder + "/ti.out", "link.out"}) {
    SCOPED_TRACE(out);
    const ProgramRun r = run_tool(dir, "ti.out '" + out + "' 1e7");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "varek-threshold: " + out +
                         " is the training-image file itself: choose another OUTPUT_FILE\n");
  }
  EXPECT_EQ(dir.read("ti.out"), hand_made_image());

  // A missing input, a malformed one, and no threshold that joins the faces:
  // the earlier output stays.
  ProgramRun r = run_tool(dir, "missing.out old.out 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varek-threshold: missing.out: no such file\n");
  dir.write("bad.out", hand_made_image() + "           0  1.0E+07\r\n");
  r = run_tool(dir, "bad.out old.out 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("varek-threshold: bad.out, record 17: ", 0), 0u) << r.err;
  std::string cut = hand_made_image();
  for (const std::size_t at : {2u, 6u, 10u}) {  // the column ix = 3 made NaN
    const std::size_t record = 4 + at;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < record; ++i) pos = cut.find('\n', pos) + 1;
    cut.replace(pos, 29, "           0            NaN\r\n");
  }
  dir.write("cut.out", cut);
  r = run_tool(dir, "cut.out old.out --spanning");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "varek-threshold: cut.out: no threshold leaves vein blocks joining the face ix = 1 "
            "to the face ix = 4\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.read("old.out"), "an earlier file\n");

  // An output that cannot be made: the text layer's line, with the tool's
  // name and status 1.
  r = run_tool(dir, "ti.out no/such/folder.out 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "varek-threshold: severe (30): open failure, unit 2, file no/such/folder.out\n");
  EXPECT_EQ(r.out, "");

  // Nothing but the files written here is left behind.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"bad.out", "cut.out", "link.out", "old.out",
                                             "ti.out"}));
}

TEST(ThresholdProgram, AnInputThatMayNotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  TempFolder dir;
  dir.write("ti.out", hand_made_image());
  ::chmod((dir.path() / "ti.out").c_str(), 0);
  const ProgramRun r = run_tool(dir, "ti.out out.ti 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("varek-threshold: ", 0), 0u) << r.err;
  EXPECT_FALSE(dir.exists("out.ti"));
}

TEST(ThresholdProgram, AnEarlierOutputIsReplacedWhole) {
  TempFolder dir;
  dir.write("ti.out", hand_made_image());
  dir.write("new.out", "an earlier file\n");
  const ProgramRun r = run_tool(dir, "ti.out new.out 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  0.0000000E+00\n");
  EXPECT_EQ(dir.read("new.out"), hand_made_image_with(std::vector<int>(12, 1)));
}

TEST(ThresholdProgram, ANoteForFlowsTheFileCannotTell) {
  // 1.000000 stands for 1 up to 1 + 2^-21: at threshold 1 a block written so
  // may have been above it. Its flow as written decides (rock), and a note
  // says so.
  TempFolder dir;
  dir.write("ti.out",
            " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
            "           2           2           1           1\r\n"
            " Fault is 0 - rock is 1\r\n"
            " total flow in block \r\n"
            "           1   1.000000    \r\n"
            "           1   2.000000    \r\n");
  const ProgramRun r = run_tool(dir, "ti.out out.ti 1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "   1.000000    \n");
  EXPECT_EQ(r.err,
            "varek-threshold: note: 1 block's flow is written with the threshold's own digits, "
            "which stand for values on both sides of it; the flow as written decides\n");
  EXPECT_EQ(dir.read("out.ti"),
            " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
            "           2           2           1           1\r\n"
            " Fault is 0 - rock is 1\r\n"
            " total flow in block \r\n"
            "           0   1.000000    \r\n"
            "           1   2.000000    \r\n");
}

TEST(ThresholdProgram, AGridWithoutBlocks) {
  TempFolder dir;
  const std::string header =
      " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
      "           2           0           3           1\r\n"
      " Fault is 0 - rock is 1\r\n"
      " total flow in block \r\n";
  dir.write("ti.out", header);
  ProgramRun r = run_tool(dir, "ti.out out.ti 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out.ti"), header);
  r = run_tool(dir, "ti.out share.ti --share 10");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varek-threshold: ti.out: the grid has no blocks, so no share can be chosen\n");
  EXPECT_FALSE(dir.exists("share.ti"));
}

}  // namespace
