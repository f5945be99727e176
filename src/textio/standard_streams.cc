#include "standard_streams.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace varek::textio {

namespace {

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// Puts a stand-in on descriptor `fd`, which is closed and above every closed
// lower one (they are filled in order, so an open gives this number).
void stand_in(int fd) {
  const int against = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
  int got;
  do {
    got = ::open("/dev/null", against | O_NOCTTY);
  } while (got < 0 && errno == EINTR);
  // Without /dev/null (a bare chroot), the root folder: a descriptor on
  // which reads and writes fail just the same.
  if (got < 0) got = ::open("/", O_RDONLY | O_DIRECTORY);
  if (got >= 0 && got != fd) {
    ::dup2(got, fd);
    ::close(got);
  }
}

}  // namespace

ClosedStandardStreams keep_standard_streams_open() noexcept {
  ClosedStandardStreams closed;
  closed.input = is_closed(STDIN_FILENO);
  closed.output = is_closed(STDOUT_FILENO);
  closed.error = is_closed(STDERR_FILENO);
  if (closed.input) stand_in(STDIN_FILENO);
  if (closed.output) stand_in(STDOUT_FILENO);
  if (closed.error) stand_in(STDERR_FILENO);
  return closed;
}

ClosedStandardStreams start_program() noexcept {
  const ClosedStandardStreams closed = keep_standard_streams_open();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#ifdef M_ARENA_MAX
  // One heap for every thread: the C library would otherwise reserve 64 MB
  // of address space for each thread's own heap as it first allocates, in an
  // order that depends on timing, so that under a limit on address space
  // (ulimit -v) a run fitted to the limit could still fail part way. The
  // threads take their working storage once, before the solve, so they
  // never queue for the one heap where it matters.
  ::mallopt(M_ARENA_MAX, 1);
#endif
  return closed;
}

}  // namespace varek::textio
