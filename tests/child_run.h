// A program run through fork and exec in a test's folder, under limits set
// in the child (an address space, a stack, a control group, settings), with
// standard input from /dev/null and its output and error caught: what the
// tests of memory and its limits need that a shell line does not give.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace varek::testing {

struct ChildLimits {
  std::optional<rlim_t> address_space;  // RLIMIT_AS, bytes
  std::optional<rlim_t> stack;          // RLIMIT_STACK, bytes: each thread's stack
  // A control group's process file, which the child joins before anything
  // else; empty: none.
  std::string group_procs;
  std::vector<std::pair<std::string, std::string>> environment;  // set (or, with "", unset)
};

struct ChildRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
  long peak_kb = 0;  // its peak resident memory (ru_maxrss)
};

// Runs args[0] with its arguments in `folder` under `limits`. A child that
// cannot be set up ends with 124 (the group), 125 (a limit) or 126 (its
// files), one that cannot be started with 127.
inline ChildRun run_child(const TempFolder& folder, const std::vector<std::string>& args,
                          const ChildLimits& limits = {}) {
  const std::string dir = folder.path().string();
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!limits.group_procs.empty()) {
      const std::string id = std::to_string(::getpid());
      const int fd = ::open(limits.group_procs.c_str(), O_WRONLY | O_CLOEXEC);
      const bool joined =
          fd >= 0 && ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
      if (fd < 0 || ::close(fd) != 0 || !joined) ::_exit(124);
    }
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    for (const auto& [name, value] : limits.environment) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const auto limit = [](int resource, std::optional<rlim_t> bytes) {
      if (!bytes) return;
      const rlimit l{*bytes, *bytes};
      if (::setrlimit(resource, &l) != 0) ::_exit(125);
    };
    limit(RLIMIT_AS, limits.address_space);
    limit(RLIMIT_STACK, limits.stack);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ChildRun r;
  int raw = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &raw, 0, &usage) == pid) {
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    r.peak_kb = usage.ru_maxrss;
  }
  r.out = folder.read(".stdout");
  r.err = folder.read(".stderr");
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

}  // namespace varek::testing
