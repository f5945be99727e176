// Waiting for another thread by watching memory rather than sleeping: the
// fast line solver's threads wait on one another once per step, far more
// often than a sleep and a wake-up could keep up with.
#pragma once

#include <chrono>
#include <thread>

namespace varek::core {

// A hint to the processor that this thread is spinning.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A short spin, then yielding the processor, so that a machine with fewer
// cores than threads still makes progress.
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

}  // namespace varek::core
