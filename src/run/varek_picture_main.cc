// varek-picture TI_FILE [OUTPUT_PREFIX]
//
// Reads a training-image file, prints a summary that helps choose the
// threshold, and writes pictures of its z layers (PNG) and the whole grid as a
// VTK image-data file. The default prefix is the file name without its
// extension. Exit status 0 when everything was written, 1 when the file was
// refused or an output could not be written, 2 for a wrong command line.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fatal.h"
#include "layer_pictures.h"
#include "problem.h"
#include "summary.h"
#include "text_unit.h"
#include "training_image_reader.h"
#include "vti_file.h"

namespace {

constexpr std::string_view usage =
    "usage: varek-picture TI_FILE [OUTPUT_PREFIX]\n"
    "  Prints a summary of the training image TI_FILE and writes\n"
    "  PREFIX_indicator_zN.png and PREFIX_flow_zN.png for its z layers,\n"
    "  PREFIX_overview.png, PREFIX_section_xz.png and PREFIX_section_yz.png\n"
    "  when it has more than one layer, and PREFIX.vti with every block.\n"
    "  PREFIX is TI_FILE without its extension.\n";

int refuse(const std::string& message) {
  varek::textio::flush_output_units();
  std::fprintf(stderr, "varek-picture: %s\n", message.c_str());
  return 1;
}

// Standard output that cannot be written (a reader that went away, a full
// disk) is an output that cannot be written, like a picture's file.
int refuse_standard_output(int error) {
  return refuse(std::string("standard output: cannot write (") + std::strerror(error) + ")");
}

// Writes one console line to standard output; the error number when that
// fails, else 0.
int write_line(std::string_view line) {
  std::string bytes(line);
  bytes.push_back('\n');
  const char* data = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace picture = varek::picture;
  // A write to standard output that goes away fails with an error, which is
  // reported, instead of ending the tool silently by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    if (std::fflush(stdout) != 0) return refuse_standard_output(errno);
    return 0;
  }
  if (argc < 2 || argc > 3 || std::string_view(argv[1]).empty() ||
      (argc == 3 && std::string_view(argv[2]).empty())) {
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
  }
  const std::string ti_file = argv[1];
  const std::string prefix =
      argc == 3 ? std::string(argv[2])
                : std::filesystem::path(ti_file).replace_extension().string();

  picture::TrainingImage image;
  const picture::Outcome read = picture::read_training_image(ti_file, image);
  if (!read.ok) return refuse(read.message);

  const picture::Summary summary = picture::summarise(image);
  for (const std::string& line : picture::summary_lines(ti_file, image, summary)) {
    if (const int e = write_line(line)) return refuse_standard_output(e);
  }
  if (image.blocks() == 0) {
    if (const int e = write_line("no pictures: the grid has no blocks")) {
      return refuse_standard_output(e);
    }
    return 0;
  }

  // The outputs never replace the training image they are made from.
  const std::string vti = prefix + ".vti";
  std::vector<std::string> outputs = {vti};
  for (std::string& name : picture::picture_names(image, prefix, picture::default_max_layers)) {
    outputs.push_back(std::move(name));
  }
  for (const std::string& out : outputs) {
    if (varek::textio::same_file(ti_file, out)) {
      return refuse(varek::textio::shown_name(out) +
                    " is the training-image file itself: choose another OUTPUT_PREFIX");
    }
  }

  if (const picture::Outcome o = picture::write_vti(vti, image); !o.ok) return refuse(o.message);
  picture::PicturesWritten written;
  if (const picture::Outcome o =
          picture::write_pictures(image, summary, ti_file, prefix, picture::default_max_layers,
                                  written);
      !o.ok) {
    return refuse(o.message);
  }
  std::vector<std::string> lines = {"wrote " + vti};
  for (const std::vector<std::string>& files : written.lines) {
    std::string line = "wrote ";
    for (std::size_t i = 0; i < files.size(); ++i) line += (i ? ", " : "") + files[i];
    lines.push_back(std::move(line));
  }
  for (const std::string& note : written.notes) lines.push_back("note: " + note);
  for (const std::string& line : lines) {
    if (const int e = write_line(line)) return refuse_standard_output(e);
  }
  return 0;
}
