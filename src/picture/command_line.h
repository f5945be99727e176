// The picture tool's command line:
//   varek-picture TI_FILE [OUTPUT_PREFIX] [--parameters PARAMETER_FILE]
//                 [--threshold VALUE] [--permeability] [--vti-ascii | --vti-zlib]
//   varek-picture --help | --version
// Options may stand anywhere on the line, before, between or after the two
// names; "--parameters=FILE" is the same as "--parameters FILE" (and likewise
// for --threshold), and "--" makes every later argument a name. An empty
// argument, a third name, an unknown option, an option given twice, both
// encodings, a threshold that is not one number, or --permeability without
// --parameters are usage errors.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vti_file.h"

namespace varek::picture {

// The .vti file is the training image's own layout (src/ti); the command
// line only chooses its encoding.
using ti::VtiEncoding;

struct PictureCommand {
  enum class Action { run, help, version, usage_error };
  Action action = Action::usage_error;
  std::string ti_file;
  std::string prefix;          // as given, else TI_FILE without its extension
  std::string parameter_file;  // empty: no model for the .vti file
  // --threshold, read as the parameter file reads its threshold line; it
  // stands before the parameter file's in the titles.
  std::optional<float> threshold;
  bool permeability = false;   // pictures of the model's permeability
  VtiEncoding encoding = VtiEncoding::binary;
  std::string error;           // for usage_error: what is wrong, in one line
};

// `args` are the arguments after the program's own name.
PictureCommand parse_command_line(std::span<const std::string_view> args);

// The usage text (several lines, each ending in a line feed).
std::string_view picture_usage();

}  // namespace varek::picture
