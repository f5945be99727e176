// A program run through fork and exec in a test's folder under limits set in
// the child (an address space, a stack, a control group, settings), with
// standard input from /dev/null and its output and error caught: what the
// tests of memory and its limits need that a shell line does not give. A
// shape of launch.h's run() whose status also tells a signal.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launch.h"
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
  Launch launch;
  launch.environment = limits.environment;
  launch.address_space = limits.address_space;
  launch.stack = limits.stack;
  launch.group_procs = limits.group_procs;
  const ProgramRun r = run(folder.path(), args, launch);
  ChildRun c;
  c.status = r.signalled() ? 128 + r.signal : r.status;
  c.out = r.out;
  c.err = r.err;
  c.peak_kb = r.peak_kb;
  return c;
}

}  // namespace varek::testing
