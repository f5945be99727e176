// Splitting independent per-block work over threads.
//
// Used where every element's value is computed on its own (the links and
// centre coefficients of the pressure system, the block flows, the layout of
// the training-image records), so the result is the same bits whatever the
// number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varek::flow {

// Threads kept for the whole run (starting a thread costs about as much as a
// pass over a small grid), waiting for work between passes.
class WorkerPool {
 public:
  // threads - 1 helpers are started; the calling thread is the first worker.
  // Precondition: threads >= 1.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls body(begin, end) on consecutive ranges covering [0, n), at most one
  // per thread, each of at least `grain` elements (one range on the calling
  // thread when n is small). Returns when all are done. Not re-entrant.
  void parallel_for(std::size_t n, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& body);

 private:
  void helper_loop(std::size_t index);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable work_ready_, work_done_;
  const std::function<void(std::size_t, std::size_t)>* body_ = nullptr;
  std::size_t n_ = 0, ranges_ = 0;
  std::size_t generation_ = 0, pending_ = 0;
  bool stopping_ = false;
};

}  // namespace varek::flow
