#include "parallel.h"

#include <algorithm>
#include <cassert>

namespace varek::flow {

WorkerPool::WorkerPool(int threads) {
  // Precondition: at least the calling thread.
  assert(threads >= 1);
  helpers_.reserve(static_cast<std::size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) {
    helpers_.emplace_back([this, t] { helper_loop(static_cast<std::size_t>(t)); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void WorkerPool::helper_loop(std::size_t index) {
  std::size_t seen = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (index >= ranges_) continue;
    const std::size_t b = n_ * index / ranges_, e = n_ * (index + 1) / ranges_;
    const auto* body = body_;
    lock.unlock();
    (*body)(b, e);
    lock.lock();
    if (--pending_ == 0) work_done_.notify_one();
  }
}

void WorkerPool::parallel_for(std::size_t n, std::size_t grain,
                              const std::function<void(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  const std::size_t ranges = std::clamp<std::size_t>(n / std::max<std::size_t>(grain, 1), 1,
                                                     static_cast<std::size_t>(threads()));
  if (ranges == 1) {
    body(0, n);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ = &body;
    n_ = n;
    ranges_ = ranges;
    pending_ = ranges - 1;
    ++generation_;
  }
  work_ready_.notify_all();
  body(0, n / ranges);
  std::unique_lock<std::mutex> lock(mutex_);
  work_done_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace varek::flow
