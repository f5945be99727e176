// The shipped examples run through the built program, console and training
// image compared byte for byte with the bytes the Python reference run gives
// for them (tests/expected/, written by tests/oracle/make_expected.py, never
// by the program).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using varek::testing::file_bytes;
using varek::testing::ProgramRun;
using varek::testing::run_program;
using varek::testing::TempFolder;

const std::filesystem::path source_dir = VAREK_SOURCE_DIR;

// Where two byte strings first part: the line number and the two lines.
std::string first_difference(const std::string& got, const std::string& want) {
  const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const std::size_t at = static_cast<std::size_t>(g - got.begin());
  const std::size_t from = at == 0 ? 0 : got.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  auto line_of = [from](const std::string& s) {
    return from >= s.size() ? std::string("(end)") : s.substr(from, s.find('\n', from) - from);
  };
  const auto line = std::count(got.begin(), g, '\n') + 1;
  return "first difference at byte " + std::to_string(at) + ", line " + std::to_string(line) +
         "\n  program:  \"" + line_of(got) + "\"\n  expected: \"" + line_of(want) +
         "\"\n  (lengths " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         "; tests/oracle/make_expected.py writes the expected bytes)";
}

// A variable of the environment for the life of the object, put back after.
class Setting {
 public:
  Setting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Setting() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Example {
  const char* name;  // examples/NAME/NAME.par and NAME.dat; the run writes NAME_ti.out
  const char* threads;
  const char* kernel;
};

void check_example(const Example& e) {
  const std::string name = e.name;
  SCOPED_TRACE(name + ", VAREK_THREADS=" + (e.threads ? e.threads : "(unset)") +
               ", VAREK_KERNEL=" + (e.kernel ? e.kernel : "(unset)"));
  TempFolder dir;
  const std::filesystem::path inputs = source_dir / "examples" / name;
  const std::string par = file_bytes(inputs / (name + ".par"));
  const std::string dat = file_bytes(inputs / (name + ".dat"));
  dir.write(name + ".par", par);
  dir.write(name + ".dat", dat);

  const Setting threads("VAREK_THREADS", e.threads);
  const Setting kernel("VAREK_KERNEL", e.kernel);
  const ProgramRun r = run_program(dir, name + ".par");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string console = file_bytes(source_dir / "tests/expected" / (name + "_console.txt"));
  EXPECT_TRUE(r.out == console) << "console: " << first_difference(r.out, console);
  const std::string image = file_bytes(source_dir / "tests/expected" / (name + "_ti.out"));
  const std::string written = dir.read(name + "_ti.out");
  EXPECT_TRUE(written == image) << name << "_ti.out: " << first_difference(written, image);

  // The inputs stay as they were, and the training image is all the run leaves.
  EXPECT_EQ(dir.read(name + ".par"), par);
  EXPECT_EQ(dir.read(name + ".dat"), dat);
  std::vector<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(f.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{name + ".dat", name + ".par", name + "_ti.out"}));
}

// channels: 100 x 100 x 1, three sinuous channels along x; its x and y solves
// take 438 and 1478 sweeps in the reference run.
TEST(ShippedExamples, Channels) {
  check_example({"channels", nullptr, nullptr});
  check_example({"channels", "1", nullptr});
  check_example({"channels", "3", "reference"});
}

// block3d: 40 x 30 x 6, a log-normal field with a dipping channel; all three
// solves run (108, 251 and 73 sweeps in the reference run).
TEST(ShippedExamples, Block3d) {
  check_example({"block3d", nullptr, nullptr});
  check_example({"block3d", "1", nullptr});
  check_example({"block3d", "3", "reference"});
}

}  // namespace
