// The program run as a user runs it, from a benchmark: its wall time, its
// peak memory and the times it reports itself (VAREK_TIMES=1).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace varek::bench {

struct RunResult {
  double seconds = 0.0;
  long peak_kib = 0;
  int status = -1;
  // The program's own times (VAREK_TIMES): reading the data file, solving
  // (with reserving the run's storage), block flows, writing the training
  // image, and all of them; 0 when it did not say.
  double read_s = 0.0, solve_s = 0.0, flows_s = 0.0, write_s = 0.0, all_s = 0.0;
};

// The file's size in bytes, -1 when it cannot be had.
long long file_size(const std::string& path);

// Whether both files can be read and hold the same bytes; read in pieces, so
// that files of hundreds of MB are never held whole.
bool same_contents(const std::string& a, const std::string& b);

// The peak resident memory (VmHWM) of process `pid` so far, in KiB, or -1
// until it runs `program`.
long read_peak_kib(pid_t pid, const std::string& program);

// Runs `program` in `folder` on the parameter file `par`, after the
// arguments `options`, with VAREK_TIMES=1, VAREK_KERNEL and VAREK_THREADS
// unset and then the `env` additions ("NAME=value"). Its console output goes
// to `console`, its standard error to `console`.err; `image`, the training
// image it will write, is removed first.
RunResult run_program(const std::string& program, const std::string& folder,
                      const std::string& par, const std::vector<std::string>& env,
                      const std::string& console, const std::string& image,
                      const std::vector<std::string>& options = {});

}  // namespace varek::bench
