#include "command_line.h"

#include <filesystem>
#include <vector>

#include "rethreshold.h"

namespace varek::picture {

namespace {

constexpr std::string_view parameters_option = "--parameters";
constexpr std::string_view threshold_option = "--threshold";

PictureCommand usage_error(std::string error) {
  PictureCommand c;
  c.action = PictureCommand::Action::usage_error;
  c.error = std::move(error);
  return c;
}

}  // namespace

std::string_view picture_usage() {
  return "usage: varek-picture TI_FILE [OUTPUT_PREFIX] [--parameters PARAMETER_FILE]\n"
         "                     [--threshold VALUE] [--permeability]\n"
         "                     [--vti-ascii | --vti-zlib]\n"
         "       varek-picture --help | --version\n"
         "  Prints a summary of the training image TI_FILE and writes\n"
         "  PREFIX_indicator_zN.png and PREFIX_flow_zN.png for its z layers,\n"
         "  with --permeability PREFIX_permeability_zN.png too,\n"
         "  PREFIX_overview.png, PREFIX_section_xz.png and PREFIX_section_yz.png\n"
         "  when it has more than one layer, and PREFIX.vti with every block.\n"
         "  PREFIX is TI_FILE without its extension.\n"
         "  --parameters  the parameter file of the run that made TI_FILE: the .vti\n"
         "                file then has the model's origin and block sizes and the\n"
         "                permeability of every block, read from its data file,\n"
         "                and the titles show the threshold of its line 7\n"
         "  --threshold   the threshold the training image was made with, for the\n"
         "                titles (before the parameter file's)\n"
         "  --permeability  pictures of the permeability too (needs --parameters)\n"
         "  --vti-ascii   the .vti arrays as text (the default is raw binary)\n"
         "  --vti-zlib    the .vti arrays as binary compressed with zlib\n"
         "  Exit status: 0 done, 1 an input refused or an output not written,\n"
         "  2 a wrong command line.\n";
}

PictureCommand parse_command_line(std::span<const std::string_view> args) {
  PictureCommand c;
  c.action = PictureCommand::Action::run;
  std::vector<std::string_view> names;
  bool help = false, version = false, options_end = false, have_parameters = false;
  bool ascii = false, zlib = false;
  // The value of an option "--name VALUE" or "--name=VALUE"; empty when
  // there is none.
  const auto value_of = [&](std::string_view option, std::size_t& i) -> std::string_view {
    if (args[i] == option) return i + 1 == args.size() ? std::string_view() : args[++i];
    return args[i].substr(option.size() + 1);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a.empty()) return usage_error("an argument is empty");
    if (options_end || a[0] != '-' || a == "-") {
      names.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "--vti-ascii") {
      if (ascii) return usage_error("--vti-ascii is given twice");
      ascii = true;
    } else if (a == "--vti-zlib") {
      if (zlib) return usage_error("--vti-zlib is given twice");
      zlib = true;
    } else if (a == "--permeability") {
      if (c.permeability) return usage_error("--permeability is given twice");
      c.permeability = true;
    } else if (a == parameters_option || a.starts_with("--parameters=")) {
      if (have_parameters) return usage_error("--parameters is given twice");
      have_parameters = true;
      const std::string_view file = value_of(parameters_option, i);
      if (file.empty()) return usage_error("--parameters needs a file name");
      c.parameter_file = std::string(file);
    } else if (a == threshold_option || a.starts_with("--threshold=")) {
      if (c.threshold) return usage_error("--threshold is given twice");
      const std::string_view text = value_of(threshold_option, i);
      if (text.empty()) return usage_error("--threshold needs a value");
      c.threshold = ti::parse_threshold(text);
      if (!c.threshold) {
        return usage_error("cannot read the threshold \"" + std::string(text) + "\"");
      }
    } else {
      return usage_error("unknown option " + std::string(a));
    }
  }
  if (help) {
    c.action = PictureCommand::Action::help;
    return c;
  }
  if (version) {
    c.action = PictureCommand::Action::version;
    return c;
  }
  if (ascii && zlib) return usage_error("--vti-ascii and --vti-zlib exclude each other");
  if (c.permeability && !have_parameters) {
    return usage_error("--permeability needs --parameters, which names the data file");
  }
  if (names.empty()) return usage_error("no training-image file is named");
  if (names.size() > 2) {
    return usage_error("unexpected argument " + std::string(names[2]));
  }
  c.encoding = ascii ? VtiEncoding::ascii : zlib ? VtiEncoding::zlib : VtiEncoding::binary;
  c.ti_file = std::string(names[0]);
  c.prefix = names.size() == 2
                 ? std::string(names[1])
                 : std::filesystem::path(c.ti_file).replace_extension().string();
  return c;
}

}  // namespace varek::picture
