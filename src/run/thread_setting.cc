#include "thread_setting.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace varek::run {

int thread_count(const char* setting, unsigned hardware_threads) {
  if (setting != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(setting, &end, 10);
    if (end != setting && *end == '\0' && n >= 1 && n <= 4096) return static_cast<int>(n);
  }
  return static_cast<int>(std::max(1u, hardware_threads));
}

int threads_of_this_process() {
  return thread_count(std::getenv("VAREK_THREADS"), std::thread::hardware_concurrency());
}

}  // namespace varek::run
