// Deterministic permeability models for the benchmarks: the same numbers on
// every run and every machine (the tests' generator and Gaussian fields of
// tests/support/models.h, no library distributions), written as a data file
// and a parameter file the program reads like any user's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"

namespace varek::bench {

struct Model {
  std::string name;   // file stem
  std::string title;  // first record of the data file
  core::Grid grid;
  std::vector<float> permeability;  // one value per block, field order
  float threshold = 0.000015f;      // training-image threshold
};

// A log-normal field: exp(ln(median) + sigma * g) with g a Gaussian field of
// unit variance, smoothed over about `correlation` blocks along x and y and a
// quarter of that along z (layers).
Model lognormal_model(const std::string& name, int nx, int ny, int nz, std::uint64_t seed,
                      double correlation, double sigma, double median);

// The log-normal models of the benchmarks' whole runs: 200 x 200 x 12
// (480 000 blocks, smoothed over 8 blocks), and at scale 400 x 400 x 20
// (3.2 million) and 640 x 640 x 25 (10.24 million), both smoothed over 12
// blocks with the same sigma, so that the larger one is the smaller one's
// shape grown by 1.6 along every axis.
Model standard_lognormal_model();
Model big_model();
Model huge_model();

// The two 200 x 200 x 12 models of the side-by-side ratios against the plain
// computation (varek-plain): a log-normal field (smoothed over 8 blocks,
// sigma 1.5) crossed along x by three sinuous high-permeability channels in
// every layer, wandering from layer to layer (`lognormal_channels`); and an
// uncorrelated log-normal field of sigma 3 with block sizes 60 1 60, whose x
// and z solves reach the 2500-sweep limit (`uncorrelated`).
Model lognormal_channels_model();
Model uncorrelated_model();

// A two-dimensional model of three sinuous high-permeability channels (about
// 400) running along x through a tight matrix (about 0.5).
Model channel_model(const std::string& name, int nx, int ny, std::uint64_t seed);

// How the block records of a data file are laid out.
struct DataLayout {
  // Values of each block's record; the others are made-up values of other
  // kinds (negative, tiny, large), the same on every run.
  int values_per_record = 1;
  int permeability_column = 1;  // 1 = the first value
  // A comma after the first value of every record, which the program reads
  // as the same values but only one record after another.
  bool comma_after_first = false;
};

// Writes <folder>/<name>.dat (title, the variables' count and names, one
// record per block) and <folder>/<name>.par (pointing at it and its
// permeability column, training image <name>_ti.out).
void write_model(const Model& model, const std::string& folder, const DataLayout& layout = {});

}  // namespace varek::bench
