// The fast kernel's worker threads (see lsor_fast_threads.h).
#include "lsor_fast_threads.h"

#include <algorithm>
#include <cassert>

namespace varek::flow::lsor_fast_detail {

SweepThreads::~SweepThreads() { stop_all(); }

void SweepThreads::start(int workers) {
  stop_all();
  shutdown_ = false;
  threads_.reserve(static_cast<std::size_t>(std::max(0, workers - 1)));
  for (int k = 1; k < workers; ++k) threads_.emplace_back([this, k] { worker_main(k); });
}

void SweepThreads::run(int count, const std::function<void(int)>& job) {
  // Precondition: the pool has enough workers.
  assert(count >= 1 && count <= workers());
  if (count == 1) {
    job(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    job_count_ = count;
    pending_.store(count - 1, std::memory_order_relaxed);
    ++generation_;
  }
  posted_.notify_all();
  job(0);
  Backoff backoff;
  while (pending_.load(std::memory_order_acquire) != 0) backoff.pause();
}

void SweepThreads::worker_main(int k) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      posted_.wait(lock, [&] { return shutdown_ || generation_ != seen; });
      if (shutdown_) return;
      seen = generation_;
      if (k < job_count_) job = job_;
    }
    if (job != nullptr) {
      (*job)(k);
      // The last access to the job: the caller may return, and the job end,
      // as soon as this count reaches zero.
      pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
}

void SweepThreads::stop_all() {
  if (threads_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
  }
  posted_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace varek::flow::lsor_fast_detail
