// varek [PARAMETER_FILE]
//
// Simulates steady flow through the permeability model that PARAMETER_FILE
// describes and writes its training image. Without an argument the program
// asks for the parameter file's name; an empty answer means Varek.par.
#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <string_view>

#include "fatal.h"
#include "run_config.h"
#include "run_driver.h"
#include "standard_streams.h"

namespace {

constexpr std::string_view usage =
    "usage: varek [PARAMETER_FILE]\n"
    "  Simulates steady single-phase flow through the permeability model that\n"
    "  PARAMETER_FILE describes and writes its training image. Without\n"
    "  PARAMETER_FILE the program asks for it; an empty answer means Varek.par,\n"
    "  which is written as a blank template to fill in when it does not exist.\n"
    "  Environment: VAREK_THREADS (threads, default one per hardware thread),\n"
    "  VAREK_KERNEL=reference (the straightforward solver), VAREK_TIMES=1\n"
    "  (where the time went, on standard error).\n";

// A parameter file may be called --help: an option is one only when no
// file of that name exists.
bool is_option(std::string_view arg, std::string_view option) {
  struct stat st;
  return arg == option && ::stat(arg.data(), &st) != 0;
}

int write_usage(std::FILE* to, int status) {
  std::fwrite(usage.data(), 1, usage.size(), to);
  return std::fflush(to) == 0 || to == stderr ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output that goes away (a reader such as head that has read
  // enough) or a limit on file size is a write error like any other, with its
  // fatal line and status, rather than a silent end by a signal in the middle
  // of a write; a closed standard stream never lends its number to a file.
  varek::textio::start_program();
  if (argc == 2 && (is_option(argv[1], "--help") || is_option(argv[1], "-h"))) {
    return write_usage(stdout, 0);
  }
  if (argc == 2 && is_option(argv[1], "--version")) {
    std::printf("varek %s\n", VAREK_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // One parameter file a run: a second name is a mistake, not a second run.
  if (argc > 2) return write_usage(stderr, 2);
  try {
    // The environment and the terminal are read here, once, for the whole run.
    return varek::run::run_main(argc, argv, varek::run::read_run_config());
  } catch (const std::bad_alloc&) {
    varek::textio::fatal_out_of_memory();
  }
}
