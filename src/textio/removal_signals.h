// The signals on which a process removes the files it was writing beside the
// ones they are to replace (file_beside.h): SIGINT, SIGTERM, SIGHUP and
// SIGQUIT. An interrupted run thus leaves each earlier file as it was, then
// ends as the signal would have ended it.
#pragma once

#include <signal.h>

namespace varek::textio::detail {

// Installs the removal handler, once per process, on each removal signal that
// has its default action: a signal the process was told to ignore (nohup, a
// background job), or one that has a handler of its own, is left as it is.
// The handler calls `remove_files` (async-signal-safe: file_beside.h's
// remove_unfinished_files), then ends the process as the signal would have;
// the first call's `remove_files` is the one used.
void install_removal_handlers(void (*remove_files)());

// Holds the removal signals back in this thread while it lives, so that a
// removal slot and its file change together: a handler never sees a file
// without its slot armed or a slot armed without its file.
class RemovalSignalsHeld {
 public:
  RemovalSignalsHeld();
  ~RemovalSignalsHeld();
  RemovalSignalsHeld(const RemovalSignalsHeld&) = delete;
  RemovalSignalsHeld& operator=(const RemovalSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace varek::textio::detail
