#include "run_config.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "thread_setting.h"

namespace varek::run {

RunConfig run_config_from(const char* threads, const char* kernel, const char* times,
                          bool standard_error_is_terminal, unsigned hardware_threads) {
  RunConfig config;
  config.flow.threads = thread_count(threads, hardware_threads);
  config.flow.kernel = kernel != nullptr && std::strcmp(kernel, "reference") == 0
                           ? flow::LsorKernel::reference
                           : flow::LsorKernel::fast;
  config.flow.side_by_side = true;
  config.flow.show_progress = standard_error_is_terminal;
  config.report_times = times != nullptr && *times != '\0' && std::strcmp(times, "0") != 0;
  return config;
}

RunConfig read_run_config() {
  return run_config_from(std::getenv("VAREK_THREADS"), std::getenv("VAREK_KERNEL"),
                         std::getenv("VAREK_TIMES"), ::isatty(STDERR_FILENO) == 1,
                         std::thread::hardware_concurrency());
}

}  // namespace varek::run
