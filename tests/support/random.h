// A small deterministic generator (splitmix64): the same sequence on every
// platform and with every standard library, so that generated models and
// systems are the same wherever the tests and benchmarks run.
#pragma once

#include <cmath>
#include <cstdint>

namespace varek::testing {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [0, 1), on a grid of 2^-53.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  // In (0, 1): half a step off the grid, so that a logarithm of it is finite.
  double open_uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }
  // A standard normal number from two open_uniform() draws, first u then v:
  // sqrt(-2 ln u) cos(2 pi v).
  double normal() {
    const double u = open_uniform();
    const double v = open_uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  // A whole number from lo to hi, both included.
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::uint64_t state_;
};

}  // namespace varek::testing
