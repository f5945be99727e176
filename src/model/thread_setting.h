// How many threads a program of the project runs on:
//
//   VAREK_THREADS   a whole number from 1 to 4096; unset, empty or anything
//                   else: one per hardware thread (at least 1); anything
//                   else also gets one warning line on standard error
//
// Read once, at a program's start, by the program itself.
#pragma once

#include <string>

namespace varek::model {

// The most threads a run may be asked for: a setting, or a Python call's
// `threads`, above it means nothing.
inline constexpr int most_threads = 4096;

// The words every message about a thread count uses for the counts taken:
// "a whole number from 1 to 4096".
std::string thread_range_words();

// The threads a setting asks for: `setting` when it is a whole number from
// 1 to 4096, else hardware_threads (at least 1). nullptr: no setting.
int thread_count(const char* setting, unsigned hardware_threads);

// The warning for a setting that means nothing (neither unset nor empty nor
// a whole number from 1 to 4096), naming it and the `used` threads that run
// instead; empty for any other.
std::string thread_setting_warning(const char* setting, int used);

// Writes that warning, if there is one, as a problem line (textio/problem.h);
// only the first call in a process writes it.
void warn_of_thread_setting(const char* setting, int used);

// The threads this process is asked to run on: its VAREK_THREADS and its
// machine (with the warning above for a setting that means nothing).
int threads_of_this_process();

}  // namespace varek::model
