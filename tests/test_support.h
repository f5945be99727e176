// Plumbing shared by the tests that run the program or touch files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "grid.h"

namespace varek::testing {

// A grid of nx x ny x nz blocks of the given whole-number sizes, origin 0.
inline core::Grid grid_of(int nx, int ny, int nz, int xsize = 1, int ysize = 1, int zsize = 1) {
  core::Grid g;
  g.nx = nx;
  g.ny = ny;
  g.nz = nz;
  g.xsize = xsize;
  g.ysize = ysize;
  g.zsize = zsize;
  return g;
}

// A fresh empty folder under the system's temporary folder, removed at the end.
// Its name holds the test's name and the process id, so that test suites run
// at the same time (two build trees, say) never share a folder.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "varek-" + std::to_string(::getpid()) + "-";
    if (info != nullptr) name += std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& file, const std::string& bytes) const {
    std::ofstream out(path_ / file, std::ios::binary);
    out << bytes;
  }
  std::string read(const std::string& file) const {
    std::ifstream in(path_ / file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& file) const { return std::filesystem::exists(path_ / file); }
  // The names of every entry of the folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }

 private:
  std::filesystem::path path_;
};

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs a shell command line in `folder` with the given standard input; its
// status is the last command's.
inline ProgramRun run_in_folder(const TempFolder& folder, const std::string& command,
                                const std::string& input = "") {
  folder.write(".stdin", input);
  const std::string dir = folder.path().string();
  const std::string cmd = "cd '" + dir + "' && (" + command + ") < .stdin > .stdout 2> .stderr";
  const int raw = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = folder.read(".stdout");
  r.err = folder.read(".stderr");
  std::filesystem::remove(folder.path() / ".stdin");
  std::filesystem::remove(folder.path() / ".stdout");
  std::filesystem::remove(folder.path() / ".stderr");
  return r;
}

// Runs the built program `program` (a path) in `folder` with the given
// arguments (already quoted for the shell) and standard input.
inline ProgramRun run_named_program(const TempFolder& folder, const std::string& program,
                                    const std::string& args, const std::string& input = "") {
  return run_in_folder(folder, "'" + program + "' " + args, input);
}

// Runs varek itself.
inline ProgramRun run_program(const TempFolder& folder, const std::string& args,
                              const std::string& input = "") {
  return run_named_program(folder, VAREK_PROGRAM, args, input);
}

// A parameter file with the given value lines after a short header.
inline std::string parameter_file(const std::string& data, const std::string& column,
                                  const std::string& ti, const std::string& counts,
                                  const std::string& origin, const std::string& sizes,
                                  const std::string& threshold) {
  return "test parameters\nSTART OF PARAMETERS:\n" + data + "\n" + column + "\n" + ti + "\n" +
         counts + "\n" + origin + "\n" + sizes + "\n" + threshold + "\n";
}

}  // namespace varek::testing
