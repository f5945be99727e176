// varek-threshold TI_FILE OUTPUT_FILE (THRESHOLD | --share P | --spanning)
//
// Writes the training image TI_FILE again with the indicators of another
// threshold, without solving anything: the flows do not depend on the
// threshold. OUTPUT_FILE is the file the program writes for the same model
// with that threshold, written by the same code. The threshold used goes to
// standard output as a free-format record lays out a real, ready for line 7
// of a parameter file. Exit status 0 when the file was written, 1 when the
// input was refused or a file could not be read or written, 2 for a wrong
// command line.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convergence_file.h"
#include "fatal.h"
#include "problem.h"
#include "rethreshold.h"
#include "text_unit.h"
#include "threshold_warning.h"
#include "thread_setting.h"
#include "tool_lines.h"
#include "training_image.h"
#include "training_image_reader.h"
#include "units.h"
#include "whole_write.h"
#include "worker_pool.h"

using namespace varek;

namespace {


constexpr const char* program = "varek-threshold";
// The training image's unit, as the program writes it.
constexpr int output_unit = textio::units::training_image;

constexpr std::string_view usage =
    "usage: varek-threshold TI_FILE OUTPUT_FILE THRESHOLD\n"
    "       varek-threshold TI_FILE OUTPUT_FILE --share P\n"
    "       varek-threshold TI_FILE OUTPUT_FILE --spanning\n"
    "  Writes OUTPUT_FILE: the training image TI_FILE with the indicators of\n"
    "  another threshold (1 where a block's flow is above it), the file the\n"
    "  program writes for that threshold, and prints the threshold used as\n"
    "  line 7 of a parameter file takes it.\n"
    "  THRESHOLD    a number, read as line 7 of a parameter file reads it\n"
    "  --share P    the threshold whose share of vein blocks comes closest to\n"
    "               P percent (0 to 100); of two equally close, the smaller share\n"
    "  --spanning   the highest threshold that leaves vein blocks joining the\n"
    "               face ix = 1 to the face ix = nx\n"
    "  --help, --version\n";

const varek::textio::ToolLines tool(program, usage);

// The command line, taken apart.
struct Request {
  std::string ti_file, output;
  enum class Mode { number, share, spanning } mode = Mode::number;
  float threshold = 0.0f;
  ti::Share share;
};

// The request, or the exit status of a wrong command line (after its lines).
struct Parsed {
  std::optional<Request> request;
  int status = 0;
};

Parsed parse_command_line(int argc, char** argv) {
  std::vector<std::string_view> positional;
  std::optional<std::string_view> share_text;
  bool spanning = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--share") {
      if (share_text || spanning || i + 1 == argc) return {std::nullopt, tool.wrong_command_line()};
      share_text = argv[++i];
    } else if (a == "--spanning") {
      if (share_text || spanning) return {std::nullopt, tool.wrong_command_line()};
      spanning = true;
    } else if (a.starts_with("--") || a == "-h") {
      // --help and --version stand alone; any other option is unknown. A
      // single minus begins a negative threshold.
      return {std::nullopt, tool.wrong_command_line()};
    } else {
      positional.push_back(a);
    }
  }
  const bool chosen = share_text || spanning;
  if (positional.size() != (chosen ? 2u : 3u) || positional[0].empty() ||
      positional[1].empty()) {
    return {std::nullopt, tool.wrong_command_line()};
  }
  Request r;
  r.ti_file = positional[0];
  r.output = positional[1];
  if (spanning) {
    r.mode = Request::Mode::spanning;
  } else if (share_text) {
    const std::optional<ti::Share> share = ti::parse_share(*share_text);
    if (!share) {
      return {std::nullopt,
              tool.wrong_command_line("cannot read the share \"" + textio::shown_name(*share_text) +
                                 "\": a percentage from 0 to 100, at most 6 decimals")};
    }
    r.mode = Request::Mode::share;
    r.share = *share;
  } else {
    const std::optional<float> t = ti::parse_threshold(positional[2]);
    if (!t) {
      return {std::nullopt,
              tool.wrong_command_line("cannot read the threshold \"" +
                                 textio::shown_name(positional[2]) + "\" as one number")};
    }
    r.threshold = *t;
  }
  return {r, 0};
}

int rethreshold(const Request& r) {
  // The output never replaces the file it is made from.
  if (textio::same_file(r.ti_file, r.output)) {
    return tool.refuse(textio::shown_name(r.output) +
                  " is the training-image file itself: choose another OUTPUT_FILE");
  }
  ti::TrainingImage image;
  if (const textio::Outcome read = ti::read_training_image(r.ti_file, image); !read.ok) {
    return tool.refuse(read.message);
  }

  float threshold = r.threshold;
  if (r.mode != Request::Mode::number) {
    const ti::ChosenThreshold chosen = ti::choose_threshold(
        image, r.ti_file, r.mode == Request::Mode::share ? std::optional(r.share) : std::nullopt);
    if (!chosen.choice) return tool.refuse(chosen.refusal);
    threshold = chosen.choice->threshold;
  }

  // Made like the program's training image: it replaces an earlier file of
  // that name only once it is complete and closed.
  textio::TextUnit out = textio::TextUnit::create_replacing(output_unit, r.output);
  varek::core::WorkerPool pool(varek::model::threads_of_this_process());
  varek::ti::write_training_records(
      {image.nx, image.ny, image.nz}, std::span<const float>(image.flow.data(), image.flow.size()),
      threshold, std::move(out), pool);

  // The run's estimate of the flows holds at any threshold: it goes with
  // them when it is theirs, and an earlier one of the output's name goes.
  // At the new threshold its blocks at risk may be more than at the run's:
  // the same warning then, after the threshold line.
  std::optional<std::string> at_risk_warning;
  if (const auto record = varek::convergence::read_convergence_file(r.ti_file, image.flow)) {
    varek::convergence::write_convergence_file(r.output, *record);
    at_risk_warning = ti::flows_at_risk_warning(r.ti_file, image.flow, *record, threshold);
  } else {
    varek::convergence::remove_convergence_file(r.output);
  }

  if (const int e = tool.write_line(ti::threshold_text(threshold))) {
    return tool.refuse(std::string("standard output: cannot write (") + std::strerror(e) + ")");
  }
  if (at_risk_warning) std::fprintf(stderr, "%s: %s\n", program, at_risk_warning->c_str());
  if (const std::string note = ti::undecided_note(image, threshold); !note.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, note.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tool.run(argc, argv, [](int n, char** args) {
    const Parsed parsed = parse_command_line(n, args);
    if (!parsed.request) return parsed.status;
    return rethreshold(*parsed.request);
  });
}
