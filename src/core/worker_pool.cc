#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "spin_wait.h"

namespace varek::core {

// One worker's hand-over. A job is posted under the mutex, so the worker
// sees it together with its part and its count; the count of parts still
// running is the poster's (on its stack), and a worker's decrement of it
// (acq_rel) is its last touch of the job: the poster, which waits for zero
// with acquire, may return as soon as it sees it.
struct WorkerPool::Mailbox {
  std::mutex mutex;
  std::condition_variable posted;
  const std::function<void(int)>* job = nullptr;
  int part = 0;
  std::atomic<int>* running = nullptr;
  bool stopping = false;
};

WorkerPool::WorkerPool(int threads) {
  // Precondition: at least the calling thread.
  assert(threads >= 1);
  const std::size_t wanted = static_cast<std::size_t>(std::max(threads, 1) - 1);
  boxes_.reserve(wanted);
  workers_.reserve(wanted);
  for (std::size_t t = 0; t < wanted; ++t) {
    auto box = std::make_unique<Mailbox>();
    try {
      workers_.emplace_back([this, b = box.get()] { worker_main(*b); });
    } catch (const std::system_error&) {
      break;  // the threads that started are the pool
    }
    boxes_.push_back(std::move(box));
  }
}

WorkerPool::~WorkerPool() {
  for (auto& box : boxes_) {
    {
      std::lock_guard<std::mutex> lock(box->mutex);
      box->stopping = true;
    }
    box->posted.notify_one();
  }
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::worker_main(Mailbox& box) {
  for (;;) {
    const std::function<void(int)>* job = nullptr;
    int part = 0;
    std::atomic<int>* running = nullptr;
    {
      std::unique_lock<std::mutex> lock(box.mutex);
      box.posted.wait(lock, [&] { return box.stopping || box.job != nullptr; });
      if (box.job == nullptr) return;  // stopping, with nothing left to run
      job = std::exchange(box.job, nullptr);
      part = box.part;
      running = box.running;
    }
    (*job)(part);
    running->fetch_sub(1, std::memory_order_acq_rel);
  }
}

void WorkerPool::post(int thread, int part, const std::function<void(int)>& job,
                      std::atomic<int>& running) {
  // Precondition: a worker of this pool.
  assert(thread >= 1 && thread < threads());
  Mailbox& box = *boxes_[static_cast<std::size_t>(thread - 1)];
  {
    std::lock_guard<std::mutex> lock(box.mutex);
    assert(box.job == nullptr);  // the worker is idle
    box.job = &job;
    box.part = part;
    box.running = &running;
  }
  box.posted.notify_one();
}

void WorkerPool::finish(const std::function<void(int)>& job, std::atomic<int>& running) {
  job(0);
  Backoff backoff;
  while (running.load(std::memory_order_acquire) != 0) backoff.pause();
}

void WorkerPool::run_on(std::span<const int> threads, const std::function<void(int)>& job) {
  const int n = static_cast<int>(threads.size());
  if (n == 0) return;
  std::atomic<int> running{n - 1};
  for (int k = 1; k < n; ++k) post(threads[static_cast<std::size_t>(k)], k, job, running);
  finish(job, running);
}

void WorkerPool::run_range(int first, int parts, const std::function<void(int)>& job) {
  std::atomic<int> running{parts - 1};
  for (int k = 1; k < parts; ++k) post(first + k, k, job, running);
  finish(job, running);
}

ThreadTeam WorkerPool::team() { return ThreadTeam(*this, 0, threads()); }

void WorkerPool::parallel_for(std::size_t n, std::size_t grain,
                              const std::function<void(std::size_t, std::size_t)>& body) {
  if (n == 0) return;
  const std::size_t ranges = std::clamp<std::size_t>(n / std::max<std::size_t>(grain, 1), 1,
                                                     static_cast<std::size_t>(threads()));
  team().run(static_cast<int>(ranges), [&](int k) {
    const std::size_t i = static_cast<std::size_t>(k);
    body(n * i / ranges, n * (i + 1) / ranges);
  });
}

void ThreadTeam::run(int parts, const std::function<void(int)>& job) const {
  // Precondition: parts the team has threads for.
  assert(parts >= 1 && parts <= size_);
  pool_->run_range(first_, parts, job);
}

std::vector<ThreadTeam> ThreadTeam::split(std::span<const int> sizes) const {
  std::vector<ThreadTeam> teams;
  int next = first_;
  for (const int s : sizes) {
    // Precondition: every team has a thread, and the team has them all.
    assert(s >= 1 && next + s <= first_ + size_);
    teams.emplace_back(*pool_, next, s);
    next += s;
  }
  return teams;
}

void ThreadTeam::run_each(std::span<const ThreadTeam> teams,
                          const std::function<void(int)>& job) {
  if (teams.empty()) return;
  std::vector<int> firsts;
  for (const ThreadTeam& t : teams) firsts.push_back(t.first_);
  teams[0].pool_->run_on(firsts, job);
}

}  // namespace varek::core
