// The run driver: the program's entry and the whole of its control flow,
// each stage a call on the run-long records (the parameters, the training
// image's unit, the fields, the worker pool, the console):
//
//   find the parameter file (command line, else the console, else Varek.par)
//   -> missing: say so, write the blank template for the default name, end
//   -> read and echo the parameters -> check them
//   -> open the training image -> check the run's memory -> make the fields
//   -> read the data file -> simulate the flow -> compute the block flows
//   -> write the training image
//
// Its console lines, in order: the parameter echo, "flow simulating ... ",
// the flow stage's start banner, then, once the data file has been read
// (its warning and its fatal conditions go to standard error, after that
// banner), the non-convergence messages of the solves, the finish banner,
// "calculating flow rates in blocks ... " and the training image's line.
#pragma once

#include <string>

#include "parameter_file.h"
#include "run_config.h"
#include "storage_need.h"

namespace varek::run {

// Runs the program as `config` says; returns its exit status: 0 for a
// finished run and for a blank template written on request, 1 for input the
// program refuses. Fatal conditions of reading and writing end the process
// from within.
int run_main(int argc, char** argv, const RunConfig& config);

// The memory a run of `grid` takes as `config` says, worked out before any of
// it is taken: its three fields, the data file's reading, the flow stage's
// storage and the pool's threads.
core::StorageNeed run_storage_need(const core::Grid& grid, const RunConfig& config);

// A problem with parameters that were read without error but cannot be run
// (a column below 1, a block size of 0, a training-image file that is one of
// the run's inputs): the message, or empty when the parameters can be run.
std::string check_parameters(const RunParameters& params, std::string_view parameter_file);

}  // namespace varek::run
