/*
 * Turns the text of a thread setting into a usable count and, when that text means nothing, into a
 * warning. Count and warning rest on the same test, so a non-empty setting is either used or
 * complained about, while an unset or empty one falls back silently.
 */
#include "thread_setting.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "problem.h"

namespace varek::model {

namespace {

bool meaningful(const char* setting, long& n) {
  char* end = nullptr;
  n = std::strtol(setting, &end, 10);
  // Text without digits leaves end at the start, and "8x" leaves it at the x; a number too large
  // for long comes back as LONG_MAX and fails the range.
  return end != setting && *end == '\0' && n >= 1 && n <= most_threads;
}

}  // namespace

std::string thread_range_words() {
  return "a whole number from 1 to " + std::to_string(most_threads);
}

int thread_count(const char* setting, unsigned hardware_threads) {
  long n = 0;
  if (setting != nullptr && meaningful(setting, n)) return static_cast<int>(n);
  return static_cast<int>(std::max(1u, hardware_threads));
}

std::string thread_setting_warning(const char* setting, int used) {
  long n = 0;
  if (setting == nullptr || *setting == '\0' || meaningful(setting, n)) return {};
  return "VAREK_THREADS=" + textio::shown_name(setting) +
         " is not " + thread_range_words() + ": " + std::to_string(used) +
         (used == 1 ? " thread (one per hardware thread) is" : " threads (one per hardware thread) are") +
         " used instead";
}

void warn_of_thread_setting(const char* setting, int used) {
  // Several parts of one process (a program and the library calls it makes,
  // or every call of the Python module) read the setting: it is told once.
  static std::atomic<bool> told{false};
  const std::string warning = thread_setting_warning(setting, used);
  // The flag is touched only when there is a warning, so a good setting does not use up the one
  // report.
  if (!warning.empty() && !told.exchange(true)) textio::report_problem(warning);
}

int threads_of_this_process() {
  const char* setting = std::getenv("VAREK_THREADS");
  const int threads = thread_count(setting, std::thread::hardware_concurrency());
  warn_of_thread_setting(setting, threads);
  return threads;
}

}  // namespace varek::model
