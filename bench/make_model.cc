// Writes one of the benchmark models (data file and parameter file) into a
// folder, for running the program on it by hand:
//   varek-make-model lognormal|contrast|channels|lognormal_channels|uncorrelated|big|huge FOLDER
//                    [--values N] [--column C] [--comma]
// --values: values per block record (default 1), --column: which of them is
// the permeability (default 1), --comma: a comma after each record's first
// value.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_generator.h"

int main(int argc, char** argv) {
  using namespace varek::bench;
  const char* usage =
      "usage: %s lognormal|contrast|channels|lognormal_channels|uncorrelated|big|huge FOLDER [--values N] [--column C] "
      "[--comma]\n";
  if (argc < 3) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  DataLayout layout;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--values" && i + 1 < argc) layout.values_per_record = std::atoi(argv[++i]);
    else if (a == "--column" && i + 1 < argc) layout.permeability_column = std::atoi(argv[++i]);
    else if (a == "--comma") layout.comma_after_first = true;
    else {
      std::fprintf(stderr, usage, argv[0]);
      return 2;
    }
  }
  const std::string kind = argv[1];
  Model m;
  if (kind == "lognormal") {
    m = standard_lognormal_model();
  } else if (kind == "contrast") {
    m = lognormal_model("contrast", 200, 200, 12, 42, 12.0, 2.5, 100.0);
  } else if (kind == "channels") {
    m = channel_model("channels", 100, 100, 20261222);
  } else if (kind == "lognormal_channels") {
    m = lognormal_channels_model();
  } else if (kind == "uncorrelated") {
    m = uncorrelated_model();
  } else if (kind == "big") {
    m = big_model();
  } else if (kind == "huge") {
    m = huge_model();
  } else {
    std::fprintf(stderr, "unknown model %s\n", kind.c_str());
    return 2;
  }
  write_model(m, argv[2], layout);
  std::printf("%s/%s.par, %s/%s.dat\n", argv[2], m.name.c_str(), argv[2], m.name.c_str());
  return 0;
}
