// The run's configuration: how a run goes about its work, as the environment
// and the terminal say, read once at the start of the program and handed to
// the stages, which read neither.
//
//   VAREK_THREADS   a whole number from 1 to 4096: the threads of the solver
//                   and of the run's worker pool; unset, empty or anything
//                   else: one per hardware thread (at least 1)
//   VAREK_KERNEL    "reference": the straightforward solver; unset, empty,
//                   "fast" or anything else: the fast one
//
// A setting that means nothing (any other value of VAREK_THREADS or
// VAREK_KERNEL than those named) gets one warning line on standard error,
// once in the process, naming it and what is used instead.
//   VAREK_TIMES     set to anything but "" or "0": one line on standard
//                   error at the end of the run saying where its time went
//   standard error  a terminal: the solves' progress line is drawn there
//
// The first two solves run side by side whenever the threads allow; only a
// benchmark turns that off, to weigh what it costs against what it saves.
// No setting changes a byte of the console output or the training image.
#pragma once

#include <string>

#include "flow_config.h"

namespace varek::run {

struct RunConfig {
  flow::FlowConfig flow;
  bool report_times = false;
  // Every record of the training image written from the calling thread (see
  // ti::write_training_records), for a caller that catches the text layer's
  // fatal conditions; the program lets a thread of its own write them.
  bool writes_on_calling_thread = false;
};

// The configuration these settings give: each is the text of its variable,
// nullptr when the variable is not set; hardware_threads is what the machine
// reports (0 when it cannot tell).
RunConfig run_config_from(const char* threads, const char* kernel, const char* times,
                          bool standard_error_is_terminal, unsigned hardware_threads);

// The warning for a VAREK_KERNEL setting that means nothing (neither unset,
// empty, "reference" nor "fast"); empty for any other.
std::string kernel_setting_warning(const char* kernel);

// Writes the warnings of the VAREK_THREADS and VAREK_KERNEL settings that
// mean nothing (thread_setting.h, kernel_setting_warning) for the
// configuration run_config_from made of them, each once in the process.
void warn_of_settings(const char* threads, const char* kernel, const RunConfig& config);

// The configuration of this process: its environment, its standard error and
// its machine (with the warnings above).
RunConfig read_run_config();

}  // namespace varek::run
