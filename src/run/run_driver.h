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

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flow_simulation.h"
#include "grid.h"
#include "parameter_file.h"
#include "run_config.h"
#include "run_convergence.h"
#include "storage_need.h"

namespace varek::textio {
class TextUnit;
}

namespace varek::run {

// Runs the program as `config` says; returns its exit status: 0 for a
// finished run and for a blank template written on request, 1 for input the
// program refuses, non_finite_flow_status (run_warnings.h) for a run that
// wrote its training image but whose flows are not all finite. Fatal conditions of reading and writing end the process
// from within.
int run_main(int argc, char** argv, const RunConfig& config);

// What a finished run leaves behind, for a caller that runs it in-process.
struct FinishedRun {
  bool finished = false;  // the run finished, and what follows is its own
  model::RunParameters params;
  core::Field permeability;  // as read from the data file
  core::Field pressure;      // of the first solve
  core::Field block_flow;
  std::vector<flow::AxisOutcome> solves;
  // How far from converged, as the run reported it; nothing when no solve
  // ran or a flow is not finite.
  std::optional<RunConvergence> convergence;
};

// The run of the parameter file `name`, once the name is known, with its
// console lines on `console`: everything run_main does from there on, with
// the same lines, files and exit status. A finished run's fields and solves
// are moved to `finished` when it is given.
int run_named(std::string_view name, const RunConfig& config, textio::TextUnit& console,
              FinishedRun* finished = nullptr);

// A problem with parameters that were read without error but cannot be run
// (a column below 1, a block size of 0, a training-image file that is one of
// the run's inputs): the message, or empty when the parameters can be run.
std::string check_parameters(const model::RunParameters& params, std::string_view parameter_file);

}  // namespace varek::run
