// Generated models for the tests and the benchmarks: grids, parameter files
// and permeability fields, the same numbers on every run and machine (the
// generator of random.h, no library distributions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"
#include "random.h"

namespace varek::testing {

// A grid of nx x ny x nz blocks of the given whole-number sizes, origin 0.
core::Grid grid_of(int nx, int ny, int nz, int xsize = 1, int ysize = 1, int zsize = 1);

// A parameter file with the given value lines after a short header.
std::string parameter_file(const std::string& data, const std::string& column,
                           const std::string& ti, const std::string& counts,
                           const std::string& origin, const std::string& sizes,
                           const std::string& threshold);

// `cells` permeabilities spread log-uniformly over `decades` decades from
// 0.001, drawn one after another from `rng`.
std::vector<float> log_uniform_permeability(std::size_t cells, double decades, Random& rng);

// A smooth Gaussian field of mean 0 and variance 1 in field order (x
// fastest): standard normal numbers, smoothed twice by moving averages over
// about `correlation` blocks along x and y and a quarter of that along z.
std::vector<double> gaussian_field(int nx, int ny, int nz, std::uint64_t seed, double correlation);

}  // namespace varek::testing
