// The fast kernel's worker threads: every part of a job runs once, part 0
// on the calling thread, and what the parts wrote is there when run returns.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lsor_fast_threads.h"

namespace varek::flow::lsor_fast_detail {
namespace {

TEST(SweepThreads, EveryPartOnce) {
  SweepThreads pool;
  pool.start(4);
  EXPECT_EQ(pool.workers(), 4);
  std::vector<int> calls(4, 0);  // plain values: each part writes its own
  std::thread::id part0;
  const std::function<void(int)> job = [&](int k) {
    ++calls[static_cast<std::size_t>(k)];
    if (k == 0) part0 = std::this_thread::get_id();
  };
  pool.run(4, job);
  EXPECT_EQ(calls, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(part0, std::this_thread::get_id());
}

// A job for fewer parts than workers leaves the others out; they take part
// in the next job.
TEST(SweepThreads, FewerPartsThanWorkers) {
  SweepThreads pool;
  pool.start(4);
  std::vector<int> calls(4, 0);
  const std::function<void(int)> job = [&](int k) { ++calls[static_cast<std::size_t>(k)]; };
  pool.run(2, job);
  EXPECT_EQ(calls, (std::vector<int>{1, 1, 0, 0}));
  pool.run(1, job);
  EXPECT_EQ(calls, (std::vector<int>{2, 1, 0, 0}));
  for (int i = 0; i < 50; ++i) pool.run(4, job);
  EXPECT_EQ(calls, (std::vector<int>{52, 51, 50, 50}));
}

// The parts of one job run at the same time: each waits until all have
// started (a pool that ran them one after another would never return).
TEST(SweepThreads, PartsRunSideBySide) {
  SweepThreads pool;
  pool.start(3);
  std::atomic<int> started{0};
  const std::function<void(int)> job = [&](int) {
    started.fetch_add(1);
    while (started.load() < 3) std::this_thread::yield();
  };
  pool.run(3, job);
  EXPECT_EQ(started.load(), 3);
}

TEST(SweepThreads, StartedAgain) {
  SweepThreads pool;
  pool.start(4);
  pool.start(2);
  EXPECT_EQ(pool.workers(), 2);
  std::vector<int> calls(2, 0);
  const std::function<void(int)> job = [&](int k) { ++calls[static_cast<std::size_t>(k)]; };
  pool.run(2, job);
  EXPECT_EQ(calls, (std::vector<int>{1, 1}));
  SweepThreads alone;
  alone.start(1);
  EXPECT_EQ(alone.workers(), 1);
  alone.run(1, job);
  EXPECT_EQ(calls, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace varek::flow::lsor_fast_detail
