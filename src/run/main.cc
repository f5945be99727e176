#include <csignal>
#include <new>

#include "fatal.h"
#include "run_driver.h"

int main(int argc, char** argv) {
  // Standard output that goes away (a reader such as head that has read
  // enough) is a write error like any other, with its fatal line and status,
  // rather than a silent end by a signal in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return varek::run::run_main(argc, argv);
  } catch (const std::bad_alloc&) {
    varek::textio::fatal_out_of_memory();
  }
}
