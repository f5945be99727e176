// varek-picture TI_FILE [OUTPUT_PREFIX] [--parameters PARAMETER_FILE]
//               [--threshold VALUE] [--permeability] [--vti-ascii | --vti-zlib]
//
// Reads a training-image file, prints a summary that helps choose the
// threshold, and writes pictures of its z layers (PNG) and the whole grid as a
// VTK image-data file; with the run's parameter file, the .vti file has the
// model's geometry and permeability too, the titles the threshold in use,
// and --permeability draws the permeability of each layer. The default prefix is the file name
// without its extension. Exit status 0 when everything was written, 1 when an
// input was refused or an output could not be written, 2 for a wrong command
// line. Every failure of reading or writing ends the same calm way, with one
// line "varek-picture: ..." on standard error; the text layer's fatal
// conditions are caught (textio::catch_fatal), never the end of the tool.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "caught.h"
#include "command_line.h"
#include "convergence_file.h"
#include "fatal.h"
#include "layer_pictures.h"
#include "model_file.h"
#include "problem.h"
#include "replacing_files.h"
#include "standard_streams.h"
#include "summary.h"
#include "text_unit.h"
#include "thread_setting.h"
#include "tool_lines.h"
#include "training_image_reader.h"
#include "vti_file.h"
#include "whole_write.h"
#include "worker_pool.h"

using namespace varek;

namespace {

const varek::textio::ToolLines tool("varek-picture", varek::picture::picture_usage());

// Reads the training image; a fatal condition of the text layer (a file it
// may not read) comes back as the message.
varek::textio::Outcome read_image(const std::string& ti_file,
                                   varek::ti::TrainingImage& image) {
  varek::textio::Outcome read;
  if (const auto c = varek::textio::catch_fatal(
          [&] { read = varek::ti::read_training_image(ti_file, image); })) {
    return varek::textio::Outcome::failure(varek::textio::shown_name(ti_file) + ": " +
                                            std::string(varek::textio::message_words(c->error)));
  }
  return read;
}

// The outputs, checked so that none replaces the training image or an input
// of the model: a message when one would, else empty.
std::string refused_outputs(const std::vector<std::string>& outputs, const std::string& ti_file,
                            const std::string& parameter_file, const std::string& data_file) {
  for (const std::string& out : outputs) {
    if (varek::textio::same_file(ti_file, out)) {
      return varek::textio::shown_name(out) +
             " is the training-image file itself: choose another OUTPUT_PREFIX";
    }
    if (!parameter_file.empty() &&
        (varek::textio::same_file(parameter_file, out) || varek::textio::same_file(data_file, out))) {
      return varek::textio::shown_name(out) +
             " is an input of the model: choose another OUTPUT_PREFIX";
    }
  }
  return {};
}

// The lines that say what was written.
std::vector<std::string> written_lines(const std::string& vti,
                                       const varek::picture::PicturesWritten& written) {
  std::vector<std::string> lines = {"wrote " + vti};
  for (const std::vector<std::string>& files : written.lines) {
    std::string line = "wrote ";
    for (std::size_t i = 0; i < files.size(); ++i) line += (i ? ", " : "") + files[i];
    lines.push_back(std::move(line));
  }
  for (const std::string& note : written.notes) lines.push_back("note: " + note);
  return lines;
}

// The summary, the pictures and the .vti of a training image read without
// fault; the tool's exit status.
int draw(const varek::picture::PictureCommand& command, const varek::ti::TrainingImage& image,
         const varek::model::PictureModel& model) {
  const std::string& ti_file = command.ti_file;
  ti::Summary summary = ti::summarise(image);
  // What the run estimated of these flows, when the file beside the
  // training image is of them.
  if (const auto record = varek::convergence::read_convergence_file(ti_file, image.flow)) {
    ti::add_convergence(summary, image, record->flow_uncertainty);
  }
  for (const std::string& line : ti::summary_lines(ti_file, image, summary)) {
    if (const int e = tool.write_line(line)) return tool.refuse_standard_output(e);
  }
  if (image.blocks() == 0) {
    if (const int e = tool.write_line("no pictures: the grid has no blocks")) {
      return tool.refuse_standard_output(e);
    }
    return 0;
  }

  const std::string vti = command.prefix + ".vti";
  std::vector<std::string> outputs = {vti};
  for (std::string& name : picture::picture_names(image, command.prefix,
                                                  picture::default_max_layers,
                                                  command.permeability)) {
    outputs.push_back(std::move(name));
  }
  if (const std::string problem =
          refused_outputs(outputs, ti_file, command.parameter_file, model.data_file);
      !problem.empty()) {
    return tool.refuse(problem);
  }

  // The .vti file and the pictures take the places of earlier ones of their
  // names together, once every one is written: a failure on the way leaves
  // the earlier set as it was.
  varek::textio::ReplacingFiles files;
  const ti::VtiModel vti_model =
      command.parameter_file.empty() ? ti::VtiModel{} : ti::vti_model(model);
  if (const textio::Outcome o =
          ti::write_vti(files, vti, image, vti_model, command.encoding);
      !o.ok) {
    return tool.refuse(o.message);
  }
  picture::PictureExtras extras;
  if (command.threshold) {
    extras.threshold = picture::KnownThreshold{*command.threshold, "--threshold"};
  } else if (!command.parameter_file.empty()) {
    extras.threshold = picture::KnownThreshold{
        model.threshold,
        std::filesystem::path(varek::textio::shown_name(command.parameter_file)).filename().string()};
  }
  if (command.permeability) extras.permeability = model.permeability.values;
  picture::PicturesWritten written;
  if (const textio::Outcome o =
          picture::write_pictures(files, image, summary, ti_file, command.prefix,
                                  picture::default_max_layers, written, extras);
      !o.ok) {
    return tool.refuse(o.message);
  }
  if (const textio::Outcome o = textio::put_in_place(files); !o.ok) {
    return tool.refuse(o.message);
  }
  for (const std::string& line : written_lines(vti, written)) {
    if (const int e = tool.write_line(line)) return tool.refuse_standard_output(e);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to standard output that goes away, or one past a limit on file
  // size, fails with an error, which is reported, instead of ending the tool
  // silently by a signal; a closed standard stream gets a stand-in, so that
  // no file takes its number.
  const varek::textio::ClosedStandardStreams closed = varek::textio::start_program();
  // Whatever failure of reading or writing no step catches ends the tool
  // with its own name on the line and its status 1.
  varek::textio::set_fatal_identity("varek-picture", 1);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const picture::PictureCommand command = picture::parse_command_line(args);
  if (command.action == picture::PictureCommand::Action::usage_error) {
    return tool.wrong_command_line(command.error);
  }
  // A closed standard output is refused before anything is read: the
  // summary would have nowhere to go.
  if (closed.output) return tool.refuse_standard_output(EBADF);
  if (command.action == picture::PictureCommand::Action::help) return tool.help();
  if (command.action == picture::PictureCommand::Action::version) return tool.version();
  const std::string& ti_file = command.ti_file;
  ti::TrainingImage image;
  const textio::Outcome read = read_image(ti_file, image);
  if (!read.ok) return tool.refuse(read.message);
  // The model is read before anything is written, so that a parameter file
  // or data file that is refused leaves no output behind.
  model::PictureModel picture_model;
  if (!command.parameter_file.empty()) {
    std::vector<std::string> warnings;
    varek::core::WorkerPool pool(varek::model::threads_of_this_process());
    const textio::Outcome o = model::read_picture_model(command.parameter_file, ti_file, image.counts(),
                                                           picture_model, warnings, &pool);
    for (const std::string& w : warnings) std::fprintf(stderr, "varek-picture: %s\n", w.c_str());
    if (!o.ok) return tool.refuse(o.message);
  }

  return draw(command, image, picture_model);
}
