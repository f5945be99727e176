// The fast kernel's own worker threads, and how its threads wait for one
// another.
//
// SweepThreads is a pool of persistent workers, started once per run
// (LsorFastWorkspace::reserve) and handed one job at a time: run(count, job)
// calls job(k) for k = 0 .. count - 1, job(0) on the calling thread and the
// others on workers 1 .. count - 1, and returns when every call has
// returned. A solve hands it two or three jobs (loading the system, a pass
// or two of sweeps); the waiting inside a job, thread for thread, is done
// with spins on atomics (lsor_fast_schedule.h), never through the pool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varek::flow::lsor_fast_detail {

// A hint to the processor that this thread is spinning.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waiting for another thread: a short spin, then yielding the processor, so
// that a machine with fewer cores than threads still makes progress.
class Backoff {
 public:
  void pause() {
    if (spins_ < spin_limit) {
      ++spins_;
      cpu_relax();
    } else {
      if (spins_ == spin_limit) {
        ++spins_;
        yielding_since_ = std::chrono::steady_clock::now();
      }
      std::this_thread::yield();
    }
  }
  // Whether the wait has gone on so long (a few milliseconds, about a time
  // slice) that the thread waited for has probably lost its processor.
  bool long_wait() const {
    return spins_ > spin_limit &&
           std::chrono::steady_clock::now() - yielding_since_ > std::chrono::milliseconds(3);
  }

 private:
  static constexpr int spin_limit = 512;
  int spins_ = 0;
  std::chrono::steady_clock::time_point yielding_since_{};
};

class SweepThreads {
 public:
  SweepThreads() = default;
  SweepThreads(const SweepThreads&) = delete;
  SweepThreads& operator=(const SweepThreads&) = delete;
  ~SweepThreads();

  // Stops any workers and starts workers - 1 new ones (the calling thread
  // is worker 0).
  void start(int workers);
  int workers() const { return static_cast<int>(threads_.size()) + 1; }

  // Calls job(0) .. job(count - 1) as above; everything the calls wrote is
  // visible to the caller when run returns. Precondition: 1 <= count <=
  // workers(), and one run at a time.
  void run(int count, const std::function<void(int)>& job);

 private:
  void worker_main(int k);
  void stop_all();

  // The hand-over goes through the mutex, so that a worker always sees a job
  // together with the generation it belongs to (a worker left out of one job
  // may wake only when the next is posted). The end of a job is counted down
  // in pending_ (acq_rel by each worker, acquire by the caller), so that the
  // caller sees every worker's writes.
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::uint64_t generation_ = 0;
  const std::function<void(int)>* job_ = nullptr;
  int job_count_ = 0;
  bool shutdown_ = false;
  std::atomic<int> pending_{0};
};

}  // namespace varek::flow::lsor_fast_detail
