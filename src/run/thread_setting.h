// How many threads a program of the project runs on:
//
//   VAREK_THREADS   a whole number from 1 to 4096; unset or anything else:
//                   one per hardware thread (at least 1)
//
// Read once, at a program's start, by the program itself.
#pragma once

namespace varek::run {

// The threads a setting asks for: `setting` when it is a whole number from
// 1 to 4096, else hardware_threads (at least 1). nullptr: no setting.
int thread_count(const char* setting, unsigned hardware_threads);

// The threads this process is asked to run on: its VAREK_THREADS and its
// machine.
int threads_of_this_process();

}  // namespace varek::run
