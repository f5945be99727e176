// varek-export TI_FILE OUTPUT [--threshold T | --share P | --spanning]
//              [--parameters PARAMETER_FILE] [--flow] [--layout LAYOUT]
//
// Writes the training image TI_FILE in a layout that other tools read,
// chosen by OUTPUT's ending (.txt or .grid: the grid-header text file of
// Python multiple-point tools; .npy; .npz; .vti) or by --layout. With a
// threshold, a share or --spanning the indicators are those varek-threshold
// gives for it (the same choice, from the same flows), and the threshold
// used goes to standard output as line 7 of a parameter file takes it;
// without, the indicators are the file's own. --parameters places the blocks
// (origin and block sizes) as the picture tool does. Exit status 0 when the
// file was written, 1 when the input was refused or a file could not be read
// or written, 2 for a wrong command line.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_geometry.h"
#include "convergence_file.h"
#include "model_file.h"
#include "problem.h"
#include "rethreshold.h"
#include "text_unit.h"
#include "thread_setting.h"
#include "threshold_warning.h"
#include "ti_layouts.h"
#include "tool_lines.h"
#include "training_image.h"
#include "training_image_reader.h"
#include "worker_pool.h"

using namespace varek;

namespace {

constexpr const char* program = "varek-export";

constexpr std::string_view usage =
    "usage: varek-export TI_FILE OUTPUT [--threshold T | --share P | --spanning]\n"
    "                    [--parameters PARAMETER_FILE] [--flow] [--layout LAYOUT]\n"
    "  Writes the training image TI_FILE to OUTPUT in the layout of its ending:\n"
    "    .txt, .grid  text: the line \"nx ny nz sx sy sz ox oy oz\", the number of\n"
    "                 variables, their names, one line per block (x fastest)\n"
    "    .npy         the indicator, a uint8 array [iz, iy, ix]\n"
    "    .npz         the arrays indicator (uint8) and flow (float32), [iz, iy, ix]\n"
    "    .vti         VTK image data with the indicator and the flow\n"
    "  --layout L     grid, npy, npz or vti, whatever OUTPUT's ending\n"
    "  --threshold T  the indicators of threshold T (as varek-threshold gives them);\n"
    "  --share P      of the threshold whose vein share comes closest to P percent;\n"
    "  --spanning     of the highest threshold whose veins join face ix = 1 to ix = nx\n"
    "                 (with any of the three the threshold used is printed)\n"
    "  --parameters   the run's parameter file: the origin and block sizes (else\n"
    "                 unit blocks from 0 0 0)\n"
    "  --flow         the flow as a second variable of the text layout (.npz and\n"
    "                 .vti always hold it)\n"
    "  --help, --version\n";

const textio::ToolLines tool(program, usage);

struct Request {
  std::string ti_file, output, parameter_file;
  ti::Layout layout = ti::Layout::grid;
  bool with_flow = false;
  enum class Mode { as_written, number, share, spanning } mode = Mode::as_written;
  float threshold = 0.0f;
  ti::Share share;
};

struct Parsed {
  std::optional<Request> request;
  int status = 0;
};

Parsed parse_command_line(int argc, char** argv) {
  std::vector<std::string_view> positional;
  std::optional<std::string_view> threshold_text, share_text, parameters, layout_text;
  bool spanning = false, with_flow = false;
  const auto wrong = [](const std::string& message = {}) {
    return Parsed{std::nullopt, tool.wrong_command_line(message)};
  };
  // Each option at most once; the value options take the next argument.
  const auto value = [&](std::optional<std::string_view>& slot, int& i) {
    if (slot || i + 1 == argc) return false;
    slot = argv[++i];
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    bool ok = true;
    if (a == "--threshold") {
      ok = value(threshold_text, i);
    } else if (a == "--share") {
      ok = value(share_text, i);
    } else if (a == "--parameters") {
      ok = value(parameters, i);
    } else if (a == "--layout") {
      ok = value(layout_text, i);
    } else if (a == "--spanning") {
      ok = !spanning;
      spanning = true;
    } else if (a == "--flow") {
      ok = !with_flow;
      with_flow = true;
    } else if (a.starts_with("-") && a.size() > 1) {
      // --help and --version stand alone; any other option is unknown.
      ok = false;
    } else {
      positional.push_back(a);
    }
    if (!ok) return wrong();
  }
  if ((threshold_text ? 1 : 0) + (share_text ? 1 : 0) + (spanning ? 1 : 0) > 1) {
    return wrong("--threshold, --share and --spanning exclude each other");
  }
  if (positional.size() != 2 || positional[0].empty() || positional[1].empty() ||
      (parameters && parameters->empty())) {
    return wrong();
  }
  Request r;
  r.ti_file = positional[0];
  r.output = positional[1];
  if (parameters) r.parameter_file = *parameters;
  r.with_flow = with_flow;

  const std::optional<ti::Layout> layout =
      layout_text ? ti::layout_named(*layout_text) : ti::layout_of_name(r.output);
  if (!layout) {
    return wrong(layout_text ? "unknown layout \"" + textio::shown_name(*layout_text) +
                                   "\": grid, npy, npz or vti"
                             : "cannot tell the layout of " + textio::shown_name(r.output) +
                                   " from its ending (.txt, .grid, .npy, .npz or .vti): name "
                                   "one with --layout");
  }
  r.layout = *layout;
  if (r.layout == ti::Layout::npy && with_flow) {
    return wrong("a .npy file holds one array, the indicator: the flow goes into a .npz");
  }

  if (spanning) {
    r.mode = Request::Mode::spanning;
  } else if (share_text) {
    const std::optional<ti::Share> share = ti::parse_share(*share_text);
    if (!share) {
      return wrong("cannot read the share \"" + textio::shown_name(*share_text) +
                   "\": a percentage from 0 to 100, at most 6 decimals");
    }
    r.mode = Request::Mode::share;
    r.share = *share;
  } else if (threshold_text) {
    const std::optional<float> t = ti::parse_threshold(*threshold_text);
    if (!t) {
      return wrong("cannot read the threshold \"" + textio::shown_name(*threshold_text) +
                   "\" as one number");
    }
    r.mode = Request::Mode::number;
    r.threshold = *t;
  }
  return {r, 0};
}

int export_image(const Request& r) {
  // The output never replaces the file it is made from.
  if (textio::same_file(r.ti_file, r.output)) {
    return tool.refuse(textio::shown_name(r.output) +
                       " is the training-image file itself: choose another OUTPUT");
  }
  ti::TrainingImage image;
  if (const textio::Outcome read = ti::read_training_image(r.ti_file, image); !read.ok) {
    return tool.refuse(read.message);
  }

  // The model is read before anything is written, as the picture tool reads
  // it, so that a parameter file that is refused leaves nothing behind.
  ti::LayoutOptions options;
  options.with_flow = r.with_flow;
  if (!r.parameter_file.empty()) {
    model::PictureModel model;
    std::vector<std::string> warnings;
    core::WorkerPool pool(model::threads_of_this_process());
    const textio::Outcome o =
        model::read_picture_model(r.parameter_file, r.ti_file, image.counts(), model, warnings,
                                  &pool);
    for (const std::string& w : warnings) std::fprintf(stderr, "%s: %s\n", program, w.c_str());
    if (!o.ok) return tool.refuse(o.message);
    options.geometry = ti::block_geometry(model.grid);
  }

  std::optional<float> threshold;
  if (r.mode == Request::Mode::number) {
    threshold = r.threshold;
  } else if (r.mode != Request::Mode::as_written) {
    const ti::ChosenThreshold chosen = ti::choose_threshold(
        image, r.ti_file, r.mode == Request::Mode::share ? std::optional(r.share) : std::nullopt);
    if (!chosen.choice) return tool.refuse(chosen.refusal);
    threshold = chosen.choice->threshold;
  }
  if (threshold) {
    for (std::size_t b = 0; b < image.blocks(); ++b) {
      image.indicator[b] = static_cast<std::uint8_t>(ti::vein_indicator(image.flow[b], *threshold));
    }
  }

  if (const textio::Outcome o = ti::write_in_layout(r.layout, r.output, image, options); !o.ok) {
    return tool.refuse(o.message);
  }
  if (!threshold) return 0;

  // What varek-threshold says of the same threshold: the threshold line,
  // then the run's estimate of the flows at it, then the undecided blocks.
  if (const int e = tool.write_line(ti::threshold_text(*threshold))) {
    return tool.refuse_standard_output(e);
  }
  if (const auto record = convergence::read_convergence_file(r.ti_file, image.flow)) {
    if (const auto warning = ti::flows_at_risk_warning(r.ti_file, image.flow, *record, *threshold)) {
      std::fprintf(stderr, "%s: %s\n", program, warning->c_str());
    }
  }
  if (const std::string note = ti::undecided_note(image, *threshold); !note.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, note.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tool.run(argc, argv, [](int n, char** args) {
    const Parsed parsed = parse_command_line(n, args);
    if (!parsed.request) return parsed.status;
    return export_image(*parsed.request);
  });
}
