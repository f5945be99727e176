// Plumbing shared by the tests that run the programs or touch files: a
// folder of the test's own, whole files, runs of the programs (launch.h) and
// generated models (models.h).
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "launch.h"
#include "models.h"

namespace varek::testing {

// A fresh empty folder under the system's temporary folder, removed at the end.
// Its name holds the test's name, the process id and a count of the folders
// made, so that test suites run at the same time (two build trees, say) and
// two folders of one test never share a folder.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> made{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "varek-" + std::to_string(::getpid()) + "-" + std::to_string(++made) + "-";
    if (info != nullptr) name += std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // The path of `file` in the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  void write(const std::string& file, const std::string& bytes) const {
    write_file(path_ / file, bytes);
  }
  std::string read(const std::string& file) const { return read_file(path_ / file); }
  bool exists(const std::string& file) const { return std::filesystem::exists(path_ / file); }
  // The names of every entry of the folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      out.insert(e.path().filename().string());
    }
    return out;
  }
  // The same names as a sorted list.
  std::vector<std::string> sorted_names() const {
    const std::set<std::string> all = names();
    return {all.begin(), all.end()};
  }

 private:
  std::filesystem::path path_;
};

// The file's bytes; a failure of the test where it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_file_if_there(path);
  EXPECT_TRUE(bytes) << "cannot read " << path;
  return bytes.value_or("");
}

// Runs a shell command line in `folder` with the given standard input; its
// status is the last command's.
inline ProgramRun run_in_folder(const TempFolder& folder, const std::string& command,
                                const std::string& input = "") {
  Launch launch;
  launch.input = input;
  return run_shell(folder.path(), command, launch);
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

}  // namespace varek::testing
