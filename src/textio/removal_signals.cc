#include "removal_signals.h"

#include <pthread.h>

#include <atomic>

namespace varek::textio::detail {

namespace {

constexpr int removal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler calls, set once before the handler is installed.
std::atomic<void (*)()> removal{nullptr};

// An interrupted run removes the file it was writing beside the one it is to
// replace, then ends as the signal would have ended it (the signal is raised
// again with its default action, so the exit status says which it was).
void remove_unfinished_files_and_end(int sig) {
  if (void (*remove_files)() = removal.load(std::memory_order_acquire)) remove_files();
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  ::raise(sig);
}

}  // namespace

void install_removal_handlers(void (*remove_files)()) {
  static const bool installed = [remove_files] {
    removal.store(remove_files, std::memory_order_release);
    for (const int sig : removal_signals) {
      struct sigaction old{};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action{};
      action.sa_handler = remove_unfinished_files_and_end;
      sigemptyset(&action.sa_mask);
      for (const int other : removal_signals) sigaddset(&action.sa_mask, other);
      ::sigaction(sig, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

RemovalSignalsHeld::RemovalSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int sig : removal_signals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

RemovalSignalsHeld::~RemovalSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace varek::textio::detail
