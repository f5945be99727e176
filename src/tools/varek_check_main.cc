// varek-check PARAMETER_FILE [--ti TI_FILE] [--write-ti FILE] [--picture PREFIX]
//             [--converged-only] [--direction x|y|z]
//
// How far from converged is a training image? Reads the parameter file and
// the data file through the program's own readers, runs the line solver as
// the program does (or takes its block flows from TI_FILE), solves the same
// pressure systems to a relative residual of 1e-10 or better with an
// independent solver (the same equations in double precision), and prints a
// few lines comparing the two: residuals,
// block flows, indicators at the threshold, mass balance, effective
// permeabilities and the thresholds at which the two training images agree.
// --write-ti writes the converged solution's training image, laid out as the
// program writes its own; it never replaces an input. --picture draws, per
// layer, where the two training images differ. --converged-only leaves the
// line solver out: it solves only the axis the block flows come from and
// prints that solve's figures. --direction y (or z) compares the flows of
// the solves along that axis instead, measured along it, as the Python
// module's simulate(direction=...) gives them. Exit status 0 when the
// check was made, 1 when an input was refused or a file could not be read or
// written (or a converged solve fell short of its residual, after the
// report), 2 for a wrong command line.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caught.h"
#include "check_report.h"
#include "converged_flows.h"
#include "data_file.h"
#include "difference_pictures.h"
#include "fatal.h"
#include "flow_simulation.h"
#include "model_check.h"
#include "parameter_file.h"
#include "problem.h"
#include "text_unit.h"
#include "thread_setting.h"
#include "tool_lines.h"
#include "training_image.h"
#include "training_image_reader.h"
#include "units.h"
#include "worker_pool.h"

using namespace varek;

namespace {

constexpr const char* program = "varek-check";
// The training image's unit, as the program writes it.
constexpr int output_unit = textio::units::training_image;

constexpr std::string_view usage =
    "usage: varek-check PARAMETER_FILE [--ti TI_FILE] [--write-ti FILE] [--picture PREFIX]\n"
    "                   [--converged-only] [--direction x|y|z]\n"
    "  Solves the model of PARAMETER_FILE twice, with the program's line solver\n"
    "  and to a relative residual of 1e-10 with an independent solver, and\n"
    "  tells how far the program's training image is from the converged one.\n"
    "  --ti TI_FILE     take the line solver's block flows from this training\n"
    "                   image instead of running the line solver\n"
    "  --write-ti FILE  write the converged solution's training image to FILE\n"
    "  --picture PREFIX  write PREFIX_difference_zN.png for the z layers: where\n"
    "                   the two training images differ\n"
    "  --converged-only solve only the axis the block flows come from, without\n"
    "                   the line solver, and tell that solve's figures\n"
    "  --direction D    compare the flows of the solves along D (x, y or z;\n"
    "                   x by default, the program's), measured along D\n"
    "  --help, --version\n"
    "  Exit status: 0 checked, 1 an input refused, a file not read or written,\n"
    "  or a converged solve short of its residual, 2 a wrong command line.\n";

const varek::textio::ToolLines tool(program, usage);

struct Request {
  std::string parameter_file;
  std::optional<std::string> ti_file, write_ti, picture;
  bool converged_only = false;
  // Nothing: the program's own flows (along x, or the first axis solved).
  std::optional<varek::flow::Axis> direction;
};

struct Parsed {
  std::optional<Request> request;
  int status = 0;
};

Parsed parse_command_line(int argc, char** argv) {
  Request r;
  bool have_parameters = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--ti" || a == "--write-ti" || a == "--picture") {
      std::optional<std::string>& target =
          a == "--ti" ? r.ti_file : a == "--write-ti" ? r.write_ti : r.picture;
      if (target || i + 1 == argc || argv[i + 1][0] == '\0') {
        return {std::nullopt, tool.wrong_command_line()};
      }
      target = argv[++i];
    } else if (a == "--direction") {
      const std::string_view d = i + 1 < argc ? std::string_view(argv[i + 1]) : "";
      if (r.direction || (d != "x" && d != "y" && d != "z")) {
        return {std::nullopt, tool.wrong_command_line()};
      }
      r.direction = d == "x" ? varek::flow::Axis::x
                    : d == "y" ? varek::flow::Axis::y
                               : varek::flow::Axis::z;
      ++i;
    } else if (a == "--converged-only" && !r.converged_only) {
      r.converged_only = true;
    } else if (a.starts_with("-") || have_parameters || a.empty()) {
      return {std::nullopt, tool.wrong_command_line()};
    } else {
      r.parameter_file = a;
      have_parameters = true;
    }
  }
  if (!have_parameters || (r.converged_only && (r.ti_file || r.picture))) {
    return {std::nullopt, tool.wrong_command_line()};
  }
  return {r, 0};
}

// A fatal condition of the text layer in the tool's words:
// "data file perm.out: end-of-file during read".
std::string condition_message(std::string_view what, const textio::FatalCondition& c) {
  if (c.error == textio::Fatal::refused_input) return c.message;
  if (c.error == textio::Fatal::insufficient_memory) {
    return std::string(textio::message_words(c.error));
  }
  return std::string(what) + " " + textio::shown_name(c.file_name) + ": " +
         std::string(textio::message_words(c.error));
}

std::string counts_text(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
  return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

// The pictures of where the two training images differ, and the console
// lines that name them; 0, or the status of a file that was refused or not
// written. Without the flows (`result` null), only the check that no
// picture would replace an input or the --write-ti file, made before
// anything is solved.
int draw_differences(const Request& r, const varek::core::Grid& g,
                     const varek::check::ModelCheck* result, float threshold,
                     const std::string& data_file) {
  picture::ImagePair pair;
  pair.nx = g.nx;
  pair.ny = g.ny;
  pair.nz = g.nz;
  pair.threshold = threshold;
  pair.model_name = textio::shown_name(r.parameter_file);
  if (r.ti_file) pair.line_source = "--ti " + textio::shown_name(*r.ti_file);
  std::vector<std::string> inputs = {r.parameter_file, data_file};
  if (r.ti_file) inputs.push_back(*r.ti_file);
  if (r.write_ti) inputs.push_back(*r.write_ti);
  if (result == nullptr) {
    const std::string refused = picture::refused_difference_outputs(
        pair, *r.picture, picture::default_max_layers, inputs);
    return refused.empty() ? 0 : tool.refuse(refused);
  }
  // A check that made no image of one of the solves has nothing to compare.
  if (result->line_flows.size() != result->converged_flows.size()) {
    return tool.refuse("--picture needs the training images of both solves");
  }
  pair.line = result->line_flows;
  pair.converged = result->converged_flows;
  picture::PicturesWritten written;
  if (const textio::Outcome o = picture::write_difference_pictures(
          pair, *r.picture, picture::default_max_layers, inputs, written);
      !o.ok) {
    return tool.refuse(o.message);
  }
  std::string text;
  for (const std::string& file : written.files) text += "wrote " + file + "\n";
  for (const std::string& note : written.notes) text += "note: " + note + "\n";
  if (const int e = tool.write(text)) return tool.refuse_standard_output(e);
  return 0;
}

int check_training_image(const Request& r) {
  const std::string shown = "parameter file " + textio::shown_name(r.parameter_file);
  model::RunParameters params;
  model::ParameterReadResult read;
  std::vector<std::string> warnings;
  // The program echoes the parameters on its console; the report names them.
  textio::TextUnit echo = textio::TextUnit::memory_output(textio::units::console_output, false);
  if (const auto c = textio::catch_fatal(
          [&] { read = model::read_parameters(r.parameter_file, params, echo); }, &warnings)) {
    return tool.refuse(condition_message("parameter file", *c));
  }
  switch (read.status) {
    case model::ParameterReadResult::Status::ok:
      break;
    case model::ParameterReadResult::Status::no_header:
      return tool.refuse(shown + " has no line beginning with \"STAR\" to end its header");
    case model::ParameterReadResult::Status::malformed_line:
      return tool.refuse(shown + ", value line " + std::to_string(read.line) + ": cannot read " +
                    std::string(model::value_line_description(read.line)));
  }
  const varek::core::Grid& g = params.grid;
  if (params.perm_column < 1) {
    return tool.refuse(shown + ", value line 2: the permeability column must be 1 or more (it is " +
                  std::to_string(params.perm_column) + ")");
  }
  if (g.xsize <= 0 || g.ysize <= 0 || g.zsize <= 0) {
    return tool.refuse(shown + ", value line 6: the block sizes must be 1 or more (they are " +
                  counts_text(g.xsize, g.ysize, g.zsize) + ")");
  }
  if (!varek::core::block_count(g)) {
    return tool.refuse(shown + ": the grid of " + counts_text(g.nx, g.ny, g.nz) +
                  " blocks cannot be held");
  }
  const std::string data_file(model::file_name(params.data_file));
  if (r.direction && varek::flow::orient(g, *r.direction).nx < 2) {
    const std::string axis(1, varek::flow::axis_letter(*r.direction));
    return tool.refuse(shown + ": the grid is one block long along " + axis +
                       ", so nothing flows along " + axis + " (--direction " + axis + ")");
  }

  // Never over an input.
  if (r.write_ti) {
    const std::string out = textio::shown_name(*r.write_ti);
    if (textio::same_file(*r.write_ti, r.parameter_file)) {
      return tool.refuse(out + " is the parameter file itself: choose another FILE for --write-ti");
    }
    if (textio::same_file(*r.write_ti, data_file)) {
      return tool.refuse(out + " is the data file: choose another FILE for --write-ti");
    }
    if (r.ti_file && textio::same_file(*r.write_ti, *r.ti_file)) {
      return tool.refuse(out + " is the training image given with --ti: choose another FILE "
                          "for --write-ti");
    }
  }

  if (r.picture) {
    if (const int status = draw_differences(r, g, nullptr, params.threshold, data_file)) return status;
  }

  varek::ti::TrainingImage given;
  if (r.ti_file) {
    varek::textio::Outcome o = varek::textio::Outcome::success();
    if (const auto c = textio::catch_fatal(
            [&] { o = varek::ti::read_training_image(*r.ti_file, given); })) {
      return tool.refuse(condition_message("training image", *c));
    }
    if (!o.ok) return tool.refuse(o.message);
    if (given.nx != g.nx || given.ny != g.ny || given.nz != g.nz) {
      return tool.refuse(shown + ": the grid is " + counts_text(g.nx, g.ny, g.nz) +
                    " blocks, the training image " + textio::shown_name(*r.ti_file) +
                    " holds " + counts_text(given.nx, given.ny, given.nz));
    }
  }

  varek::core::WorkerPool pool(model::threads_of_this_process());
  varek::core::Field permeability;
  if (const auto c = textio::catch_fatal(
          [&] {
            permeability = varek::core::make_field(g);
            model::read_data_file(data_file, params.perm_column, permeability, pool);
          },
          &warnings)) {
    return tool.refuse(condition_message("data file", *c));
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "%s: note: %s\n", program, w.c_str());

  const varek::flow::SolverSettings settings = varek::flow::standard_solver_settings();
  // The flows the training image is written from, and whether every
  // converged solve can stand as the reference (empty) or why not.
  std::span<const float> flows;
  std::vector<std::pair<char, std::string>> reached;
  varek::check::ConvergedFlows converged;
  varek::check::ModelCheck result;
  std::string text;
  if (r.converged_only) {
    converged = varek::check::converged_block_flows(g, permeability, settings, pool, {},
                                                    r.direction);
    flows = std::span<const float>(converged.flows.values.data(), converged.flows.values.size());
    for (const std::string& line :
         varek::check::converged_report_lines(textio::shown_name(r.parameter_file), g, converged)) {
      text += line + "\n";
    }
    if (converged.solve) {
      reached.emplace_back(converged.solve->axis,
                           varek::check::untrusted_reason(converged.solve->converged,
                                                          converged.solve->flows));
    }
  } else {
    std::optional<std::span<const float>> given_flows;
    if (r.ti_file) given_flows = std::span<const float>(given.flow.data(), given.flow.size());
    result = varek::check::check_model(g, permeability, params.threshold, settings, pool,
                                       given_flows, r.direction);
    varek::check::ReportInputs in;
    in.parameter_file = textio::shown_name(r.parameter_file);
    in.grid = g;
    in.threshold = params.threshold;
    in.inlet_pressure = settings.inlet_pressure;
    in.outlet_pressure = settings.outlet_pressure;
    if (r.ti_file) in.given_ti = textio::shown_name(*r.ti_file);
    for (const std::string& line : varek::check::report_lines(in, result)) text += line + "\n";
    flows = std::span<const float>(result.converged_flows.data(), result.converged_flows.size());
    for (const auto& a : result.axes) {
      reached.emplace_back(a.axis, varek::check::untrusted_reason(a.converged, a.converged_flows));
    }
  }
  if (const int e = tool.write(text)) return tool.refuse_standard_output(e);

  if (r.write_ti) {
    // Made like the program's training image: it replaces an earlier file of
    // that name only once it is complete and closed.
    if (const auto c = textio::catch_fatal([&] {
          textio::TextUnit out = textio::TextUnit::create_replacing(output_unit, *r.write_ti);
          ti::write_training_records({g.nx, g.ny, g.nz}, flows, params.threshold,
                                      std::move(out), pool);
        })) {
      return tool.refuse(condition_message("training image", *c));
    }
  }
  if (r.picture) {
    if (const int status = draw_differences(r, g, &result, params.threshold, data_file)) return status;
  }
  for (const auto& [axis, reason] : reached) {
    if (!reason.empty()) {
      return tool.refuse("the converged solution along " + std::string(1, axis) +
                         " is no reference: " + reason);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tool.run(argc, argv, [](int n, char** args) {
    const Parsed parsed = parse_command_line(n, args);
    if (!parsed.request) return parsed.status;
    return check_training_image(*parsed.request);
  });
}
