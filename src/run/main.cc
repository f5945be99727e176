#include <csignal>
#include <new>

#include "fatal.h"
#include "run_config.h"
#include "run_driver.h"

int main(int argc, char** argv) {
  // Standard output that goes away (a reader such as head that has read
  // enough) is a write error like any other, with its fatal line and status,
  // rather than a silent end by a signal in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // The environment and the terminal are read here, once, for the whole run.
    return varek::run::run_main(argc, argv, varek::run::read_run_config());
  } catch (const std::bad_alloc&) {
    varek::textio::fatal_out_of_memory();
  }
}
