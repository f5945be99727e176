// The run's configuration: what each setting of the environment and the
// terminal makes of a run, read from given settings rather than from this
// process's environment.
#include <gtest/gtest.h>

#include "run_config.h"

namespace varek::run {
namespace {

using flow::LsorKernel;

int threads_for(const char* setting, unsigned hardware = 15) {
  return run_config_from(setting, nullptr, nullptr, false, hardware).flow.threads;
}

TEST(RunConfig, Threads) {
  EXPECT_EQ(threads_for("4"), 4);
  EXPECT_EQ(threads_for("1"), 1);
  EXPECT_EQ(threads_for("4096"), 4096);  // the largest taken
  EXPECT_EQ(threads_for("+2"), 2);       // read as a whole number, sign and all
  // Anything but a whole number from 1 to 4096: one thread per hardware thread.
  EXPECT_EQ(threads_for(nullptr), 15);
  EXPECT_EQ(threads_for(""), 15);
  EXPECT_EQ(threads_for("0"), 15);
  EXPECT_EQ(threads_for("-3"), 15);
  EXPECT_EQ(threads_for("4097"), 15);
  EXPECT_EQ(threads_for("4x"), 15);
  EXPECT_EQ(threads_for("2.5"), 15);
  EXPECT_EQ(threads_for("many"), 15);
  // A machine that cannot tell its hardware threads still gets one.
  EXPECT_EQ(threads_for(nullptr, 0), 1);
  EXPECT_EQ(threads_for("3", 0), 3);
}

TEST(RunConfig, Kernel) {
  auto kernel_for = [](const char* setting) {
    return run_config_from(nullptr, setting, nullptr, false, 4).flow.kernel;
  };
  EXPECT_EQ(kernel_for("reference"), LsorKernel::reference);
  // Only that word, exactly, selects the straightforward solver.
  EXPECT_EQ(kernel_for(nullptr), LsorKernel::fast);
  EXPECT_EQ(kernel_for(""), LsorKernel::fast);
  EXPECT_EQ(kernel_for("fast"), LsorKernel::fast);
  EXPECT_EQ(kernel_for("Reference"), LsorKernel::fast);
  EXPECT_EQ(kernel_for("reference "), LsorKernel::fast);
}

TEST(RunConfig, TimesLine) {
  auto times_for = [](const char* setting) {
    return run_config_from(nullptr, nullptr, setting, false, 4).report_times;
  };
  EXPECT_TRUE(times_for("1"));
  EXPECT_TRUE(times_for("yes"));
  EXPECT_TRUE(times_for("00"));  // only "0" itself turns it off
  EXPECT_FALSE(times_for(nullptr));
  EXPECT_FALSE(times_for(""));
  EXPECT_FALSE(times_for("0"));
}

TEST(RunConfig, ProgressLineOnlyOnATerminalAndSolvesSideBySide) {
  EXPECT_TRUE(run_config_from(nullptr, nullptr, nullptr, true, 4).flow.show_progress);
  EXPECT_FALSE(run_config_from(nullptr, nullptr, nullptr, false, 4).flow.show_progress);
  // The program always lets the first two solves run side by side; whether
  // they do is the solver's to judge from its threads.
  EXPECT_TRUE(run_config_from("1", "reference", nullptr, false, 4).flow.side_by_side);
  EXPECT_TRUE(run_config_from(nullptr, nullptr, nullptr, false, 4).flow.side_by_side);
}

}  // namespace
}  // namespace varek::run
