#include "run_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "block_flow.h"
#include "data_file.h"
#include "edited.h"
#include "flow_simulation.h"
#include "free_format.h"
#include "grid.h"
#include "machine_memory.h"
#include "memory_grant.h"
#include "problem.h"
#include "run_model.h"
#include "run_warnings.h"
#include "text_unit.h"
#include "training_image.h"
#include "worker_pool.h"

namespace varek::run {

namespace {

// The default name as the driver stores it: "Varek.par" in 20 characters.
constexpr std::size_t default_name_width = 20;

bool file_exists(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  struct stat st;
  return ::stat(std::string(name).c_str(), &st) == 0;
}

model::NameBuffer parameter_file_name(int argc, char** argv, textio::TextUnit& console) {
  model::NameBuffer name = model::name_buffer("");
  if (argc > 1) name = model::name_buffer(argv[1]);
  if (name[0] == ' ') {
    textio::write_free(console, {"Which file do you want to use?"});
    textio::TextUnit answer = textio::TextUnit::console_input();
    textio::read_edited(answer, {textio::TextField{name, 0}});
  }
  if (name[0] == ' ') {
    std::fill_n(name.begin(), default_name_width, ' ');
    std::copy(model::default_parameter_file.begin(), model::default_parameter_file.end(), name.begin());
  }
  return name;
}

}  // namespace

std::string check_parameters(const model::RunParameters& params, std::string_view parameter_file) {
  const std::string where =
      "parameter file " + textio::shown_name(parameter_file) + ", value line ";
  if (params.perm_column < 1) {
    return where + "2: the permeability column must be 1 or more (it is " +
           std::to_string(params.perm_column) + ")";
  }
  const core::Grid& g = params.grid;
  if (g.xsize == 0 || g.ysize == 0 || g.zsize == 0) {
    return where + "6: a block size of 0 cannot be used (block sizes are read as whole "
                   "numbers, so a size written as 0.5 reads as 0)";
  }
  const std::string_view ti = model::file_name(params.ti_file);
  const std::string_view data = model::file_name(params.data_file);
  if (textio::same_file(ti, parameter_file)) {
    return where + "3: the training-image file " + textio::shown_name(ti) +
           " is the parameter file itself; the run stops so that it is not overwritten";
  }
  if (textio::same_file(ti, data)) {
    return where + "3: the training-image file " + textio::shown_name(ti) +
           " is the data file; the run stops so that it is not overwritten";
  }
  return {};
}

namespace {

// The console lines for a parameter file that does not exist, and the blank
// template when it has the default name; returns the run's exit status.
int answer_missing_parameter_file(std::string_view name, textio::TextUnit& console) {
  textio::write_free(console, {"ERROR - the file does not exist,"});
  textio::write_free(console, {"        check for the file and try again  "});
  textio::write_free(console, std::span<const textio::FreeItem>{});
  // Only the default name, exactly, gets a blank template: any other name
  // is the user's own file gone missing, and nothing may replace it. Either
  // way standard error names the file, for a run whose console nobody reads.
  if (name != model::default_parameter_file) {
    textio::report_problem("parameter file " + textio::shown_name(name) + " does not exist");
    return 1;
  }
  textio::write_free(console, {"        creating a blank parameter file"});
  model::write_parameter_template();
  textio::write_free(console, std::span<const textio::FreeItem>{});
  textio::report_problem("parameter file " + std::string(model::default_parameter_file) +
                         " did not exist: a blank one to fill in was written in its place");
  return 0;
}

// Reads (and echoes) the parameters of `name` and checks them: false, after
// one message on standard error, when they cannot be run.
bool read_checked_parameters(std::string_view name, model::RunParameters& params,
                             textio::TextUnit& console) {
  const model::ParameterReadResult read = model::read_parameters(name, params, console);
  if (read.status != model::ParameterReadResult::Status::ok) {
    // The run says too that it goes no further than the header.
    const std::string suffix =
        read.status == model::ParameterReadResult::Status::no_header ? "; no value was read" : "";
    textio::report_problem(model::parameter_read_problem(name, read) + suffix);
    return false;
  }
  if (const std::string problem = check_parameters(params, name); !problem.empty()) {
    textio::report_problem(problem);
    return false;
  }
  return true;
}

// Where a run's time went, for the VAREK_TIMES line: each stage's seconds,
// and "all" from the start of the flow simulation to the training image's
// file being closed.
struct RunTimes {
  double reading = 0.0;  // the data file: its header and its blocks' records
  double solving = 0.0;  // reserving the solver's storage, the systems, the solves
  double block_flows = 0.0;
  double writing = 0.0;  // the training image, until its file is closed
  double all = 0.0;
};

void report_times(const RunTimes& t) {
  char line[200];
  std::snprintf(line, sizeof line,
                "times (s): reading data %.4f, solving %.4f, block flows %.4f, "
                "writing TI %.4f, all %.4f",
                t.reading, t.solving, t.block_flows, t.writing, t.all);
  textio::report_problem(line);
}

// After the run, so that the lines follow its console lines. Returns the
// run's exit status: flows that are not finite make it a failure, though
// the training image is written.
int warn_of_unusual_values(const model::RunParameters& params, const ModelRun& fields,
                           const std::vector<flow::AxisOutcome>& solves) {
  const std::optional<std::string> permeability =
      permeability_warning(count_unusual_permeabilities(fields.permeability),
                           model::file_name(params.data_file), flow::solve_permeability_floor);
  if (permeability) textio::report_problem(*permeability);
  const std::optional<NonFiniteFlows> flows = diagnose_non_finite_flows(
      params.grid, fields.permeability, fields.pressure, fields.block_flow,
      flow::solve_permeability_floor, solves.empty() ? 'x' : flow::axis_letter(solves.front().axis));
  if (!flows) return 0;
  textio::report_problem(non_finite_flow_line(*flows, model::file_name(params.ti_file)));
  return non_finite_flow_status;
}

}  // namespace

int run_main(int argc, char** argv, const RunConfig& config) {
  textio::TextUnit console = textio::TextUnit::console_output();
  const model::NameBuffer name_field = parameter_file_name(argc, argv, console);
  return run_named(model::file_name(name_field), config, console);
}

int run_named(std::string_view name, const RunConfig& config, textio::TextUnit& console,
              FinishedRun* finished) {
  if (!file_exists(name)) return answer_missing_parameter_file(name, console);

  model::RunParameters params;
  if (!read_checked_parameters(name, params, console)) return 1;
  // Opened before anything is solved, so that a name that cannot be written
  // ends the run at once; an earlier training image stays as it was until the
  // new one is complete.
  textio::TextUnit ti = ti::open_training_image(params);
  // The training image's records are given their room with the fields,
  // before anything is solved.
  std::optional<ti::TrainingRecordRoom> record_room;
  ModelOptions stages;
  stages.console = &console;
  stages.on_fitted = [&](const RunConfig& fitted) {
    record_room.emplace(core::block_count(params.grid).value_or(0), fitted.flow.threads);
  };
  stages.fill_permeability = [&](core::Field& permeability, core::WorkerPool& pool) {
    // Only the first model::name_field_width characters of the data file
    // name can be non-blank.
    model::read_data_file(model::file_name(params.data_file), params.perm_column, permeability,
                          pool);
  };
  ModelRun fields = run_model(params.grid, config, stages);
  const RunConfig& run = fields.config;
  RunTimes times;
  times.reading = fields.filling_seconds;
  times.solving = fields.solving_seconds;
  times.block_flows = fields.block_flow_seconds;
  const auto writing = std::chrono::steady_clock::now();
  // The file is closed (and put in place) before it returns, so that its last
  // records are out before the times are taken.
  ti::write_training_image(params, fields.block_flow, std::move(ti), console, *fields.pool,
                           run.writes_on_calling_thread, &*record_room);
  const auto written = std::chrono::steady_clock::now();
  times.writing = std::chrono::duration<double>(written - writing).count();
  times.all = std::chrono::duration<double>(written - fields.started).count();
  if (run.report_times) report_times(times);
  std::vector<flow::AxisOutcome>& solves = fields.solves;
  const int status = warn_of_unusual_values(params, fields, solves);
  std::optional<RunConvergence> convergence = report_convergence(
      params, name, solves, fields.permeability, fields.pressure, fields.block_flow);
  if (finished != nullptr) {
    *finished = FinishedRun{true,
                            params,
                            std::move(fields.permeability),
                            std::move(fields.pressure),
                            std::move(fields.block_flow),
                            std::move(solves),
                            convergence};
  }
  return status;
}

}  // namespace varek::run
