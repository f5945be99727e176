// The program with one choice of its configuration turned the other way, so
// that a benchmark can weigh what the choice costs against what it saves:
//
//   varek-config-run [--one-after-another] PARAMETER_FILE
//
// The run is the program's own (run_main), on the configuration it reads
// from the environment and the terminal, but with --one-after-another its
// solves run one after another, each on all the threads, instead of the
// first two side by side. The console output and the training image are the
// program's, byte for byte; only the time and the memory may differ.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include "fatal.h"
#include "run_config.h"
#include "run_driver.h"

int main(int argc, char** argv) {
  varek::run::RunConfig config = varek::run::read_run_config();
  if (argc > 1 && std::strcmp(argv[1], "--one-after-another") == 0) {
    config.flow.side_by_side = false;
    // The program sees its parameter file where it always does.
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  // As the program: standard output that goes away is a write error.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return varek::run::run_main(argc, argv, config);
  } catch (const std::bad_alloc&) {
    varek::textio::fatal_out_of_memory();
  }
}
