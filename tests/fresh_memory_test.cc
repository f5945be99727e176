// The solves give the same bits whatever the memory they are given held
// before. This test program hands out every aligned block (the fast
// kernel's arrays) filled with the bytes of a NaN, as a long-lived process
// (the Python module, solving model after model) hands back memory that
// earlier solves left behind, and compares the pressures of every kernel and
// thread count with the straightforward kernel's on fresh memory.
//
// Grids whose lane axis is not a multiple of eight have padding lanes, which
// no row writes into a kept state; a solve that converges after 2K sweeps or
// more (K the kept interval, 16 or more) goes back to the second kept state,
// so a padding lane that was never written there would bring its NaN back
// into the neighbouring rows.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "flow_simulation.h"
#include "grid.h"
#include "text_unit.h"
#include "worker_pool.h"

namespace textio = varek::textio;

void* operator new(std::size_t bytes, std::align_val_t align) {
  const std::size_t a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, (bytes + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0xFF, bytes);  // every float a NaN
  return p;
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace varek::flow {
namespace {

core::Field permeability_of(const core::Grid& g) {
  core::Field k = core::make_field(g);
  for (std::size_t i = 0; i < k.values.size(); ++i) {
    const double x = static_cast<double>(i);
    k.values[i] = static_cast<float>(std::exp(1.5 * std::sin(0.7 * x) + std::cos(1.3 * x)));
  }
  return k;
}

std::vector<float> pressures(const core::Grid& g, LsorKernel kernel, int threads) {
  const core::Field k = permeability_of(g);
  core::Field p = core::make_field(g);
  FlowConfig config;
  config.kernel = kernel;
  config.threads = threads;
  textio::TextUnit console = textio::TextUnit::memory_output(6, false);
  core::WorkerPool pool(threads);
  simulate_flow(g, k, p, config, console, pool);
  return std::vector<float>(p.values.begin(), p.values.end());
}

TEST(FreshMemory, SolvesDoNotReadWhatTheMemoryHeldBefore) {
  const core::Grid grids[] = {
      {13, 9, 4, 0, 0, 0, 1, 1, 1}, {13, 7, 3, 0, 0, 0, 1, 1, 1}, {20, 5, 6, 0, 0, 0, 1, 1, 1},
      {9, 6, 1, 0, 0, 0, 1, 1, 1},  {40, 3, 1, 0, 0, 0, 1, 1, 1}, {11, 17, 3, 0, 0, 0, 1, 1, 1},
      {8, 1, 19, 0, 0, 0, 1, 1, 1},
  };
  for (const core::Grid& g : grids) {
    SCOPED_TRACE(std::to_string(g.nx) + " x " + std::to_string(g.ny) + " x " +
                 std::to_string(g.nz));
    const std::vector<float> want = pressures(g, LsorKernel::reference, 1);
    for (const int threads : {1, 2, 3}) {
      SCOPED_TRACE(threads);
      const std::vector<float> got = pressures(g, LsorKernel::fast, threads);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
    }
  }
}

}  // namespace
}  // namespace varek::flow
