// A program started through fork and exec in a folder, as a shell starts one
// in the foreground (the signals at their default actions, none blocked),
// with what a test or a benchmark sets around it: the environment, standard
// input, descriptors closed, limits set in the child, a control group, and
// standard output and error read back through pipes. One started program
// can be read while it runs and signalled; run() is the whole run at once.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varek::testing {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when a signal ended it or it did not start
  int signal = 0;   // the signal that ended it; 0 when none did
  std::string out, err;
  long peak_kb = 0;  // its peak resident memory (ru_maxrss)
  bool signalled() const { return signal != 0; }
};

struct Launch {
  // Set in the child's environment (or, with "", unset); the rest is the
  // test's own.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string input;        // standard input's bytes; empty: /dev/null
  int out = -1;             // standard output into this descriptor, not a pipe read here
  int err = -1;             // likewise standard error
  std::vector<int> closed;  // standard descriptors closed just before exec
  std::optional<rlim_t> address_space;  // RLIMIT_AS, bytes
  std::optional<rlim_t> stack;          // RLIMIT_STACK, bytes: each thread's stack
  std::optional<rlim_t> file_size;      // RLIMIT_FSIZE, bytes
  // A control group's process file, which the child joins before anything
  // else; empty: none.
  std::string group_procs;
};

// A child that cannot be set up ends with 124 (the group), 125 (a limit) or
// 126 (its folder or descriptors), one that cannot be started with 127.
//
// command[0] is the program's path, the rest its arguments. No core files
// are written.
class Started {
 public:
  Started(const std::filesystem::path& folder, const std::vector<std::string>& command,
          const Launch& launch = {});
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  // A program still running is read to its end and waited for.
  ~Started();

  pid_t pid() const { return pid_; }
  // Standard output read so far.
  const std::string& out() const { return out_; }

  // Reads both pipes until standard output holds `marker` or both are at
  // their end; whether the marker came.
  bool read_until(const std::string& marker);

  // Whether the program has ended, without waiting for it.
  bool has_ended();

  // Reads both pipes to their end and waits for the program.
  ProgramRun end();

 private:
  // Reads both pipes until standard output holds *marker, or (null) to
  // their end.
  void read(const std::string* marker);
  void take(int& fd, std::string& to);
  void waited(int raw, const rusage& usage);

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool ended_ = false;
  ProgramRun result_;
};

// The whole run: started, read to the end and waited for.
ProgramRun run(const std::filesystem::path& folder, const std::vector<std::string>& command,
               const Launch& launch = {});

// A shell command line (sh -c) run in `folder`; its status is the last
// command's.
ProgramRun run_shell(const std::filesystem::path& folder, const std::string& command,
                     const Launch& launch = {});

}  // namespace varek::testing
