#include "run_config.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "problem.h"
#include "thread_setting.h"

namespace varek::run {

RunConfig run_config_from(const char* threads, const char* kernel, const char* times,
                          bool standard_error_is_terminal, unsigned hardware_threads) {
  RunConfig config;
  config.flow.threads = model::thread_count(threads, hardware_threads);
  config.flow.kernel = kernel != nullptr && std::strcmp(kernel, "reference") == 0
                           ? flow::LsorKernel::reference
                           : flow::LsorKernel::fast;
  config.flow.side_by_side = true;
  config.flow.show_progress = standard_error_is_terminal;
  config.report_times = times != nullptr && *times != '\0' && std::strcmp(times, "0") != 0;
  return config;
}

std::string kernel_setting_warning(const char* kernel) {
  if (kernel == nullptr || *kernel == '\0' || std::strcmp(kernel, "reference") == 0 ||
      std::strcmp(kernel, "fast") == 0) {
    return {};
  }
  return "VAREK_KERNEL=" + textio::shown_name(kernel) +
         " is neither \"reference\" nor \"fast\": the fast solver is used instead";
}

void warn_of_settings(const char* threads, const char* kernel, const RunConfig& config) {
  model::warn_of_thread_setting(threads, config.flow.threads);
  static std::atomic<bool> told{false};
  const std::string warning = kernel_setting_warning(kernel);
  if (!warning.empty() && !told.exchange(true)) textio::report_problem(warning);
}

RunConfig read_run_config() {
  const char* threads = std::getenv("VAREK_THREADS");
  const char* kernel = std::getenv("VAREK_KERNEL");
  const RunConfig config =
      run_config_from(threads, kernel, std::getenv("VAREK_TIMES"), ::isatty(STDERR_FILENO) == 1,
                      std::thread::hardware_concurrency());
  warn_of_settings(threads, kernel, config);
  return config;
}

}  // namespace varek::run
