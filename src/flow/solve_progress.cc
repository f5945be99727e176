// The progress line is a courtesy to someone watching a terminal, so it must
// cost nothing when nobody is: a disabled indicator returns at once, and an
// enabled one reads a coarse monotonic clock once per sweep (a few
// nanoseconds, no system call) and draws only when a redraw is due.
//
// The line is drawn only once a solve has run for a moment, so the many short
// solves of a small model never flicker on the screen. It is always padded to
// the same width (narrower on a narrow terminal, where a wrapped line could
// not be redrawn in place), so a redraw covers what the previous one left and
// erasing is a carriage return, that many blanks and another carriage return.
#include "solve_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

namespace varek::flow {

namespace {

// Redraws at most five times a second; the first draw waits as long.
constexpr std::int64_t redraw_interval_ns = 200'000'000;
// Every drawn line is padded to this width (below 80 columns, so that it never
// wraps on a standard terminal, which would break the redraw in place).
constexpr int line_width = 72;

std::int64_t monotonic_ns() {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The width of every drawn line: line_width, or one column less than a
// narrower terminal has.
int drawn_width() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && ws.ws_col <= line_width) {
    return ws.ws_col - 1;
  }
  return line_width;
}

void write_to_standard_error(const char* text, int length) {
  std::fwrite(text, 1, static_cast<std::size_t>(length), stderr);
  std::fflush(stderr);
}

}  // namespace

SolveProgress::SolveProgress(bool enabled, std::function<void()> watch,
                             std::function<void(char, std::int32_t, float)> report)
    : enabled_(enabled), watch_(std::move(watch)), report_(std::move(report)) {}

void SolveProgress::start(char axis, float tolerance) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  bool any = false;
  for (const Solve& s : solves_) any = any || s.shown;
  // The first draw waits a moment after the first solve begins.
  if (!any) last_draw_ns_ = monotonic_ns();
  solves_[slot(axis)] = Solve{true, false, 0, 0.0f};
  tolerance_ = tolerance;
}

void SolveProgress::sweep(char axis, std::int32_t sweep, float dmax) {
  if (watch_) watch_();
  if (report_) report_(axis, sweep, dmax);
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  Solve& s = solves_[slot(axis)];
  s.shown = true;  // a solve that waited for a workspace shows from its first sweep
  s.sweep = sweep;
  s.dmax = dmax;
  const std::int64_t now = monotonic_ns();
  if (now - last_draw_ns_ < redraw_interval_ns) return;
  last_draw_ns_ = now;
  draw();
}

void SolveProgress::done(char axis) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  solves_[slot(axis)].done = true;
}

void SolveProgress::draw() {
  static constexpr char axes[3] = {'x', 'y', 'z'};
  const int width = drawn_width();
  char line[line_width + 2];
  const std::size_t room = sizeof line - 1;
  int shown = 0, only = 0;
  for (int a = 0; a < 3; ++a) {
    if (solves_[a].shown) {
      ++shown;
      only = a;
    }
  }
  int n = 0;
  if (shown == 1) {
    n = std::snprintf(line + 1, room, "%c solve: sweep %d, largest change %.4E (tolerance %.4E)",
                      axes[only], static_cast<int>(solves_[only].sweep),
                      static_cast<double>(solves_[only].dmax), static_cast<double>(tolerance_));
  } else {
    n = std::snprintf(line + 1, room, "solves:");
    for (int a = 0; a < 3 && n >= 0 && static_cast<std::size_t>(n) < room; ++a) {
      const Solve& s = solves_[a];
      if (!s.shown) continue;
      const int m = s.done ? std::snprintf(line + 1 + n, room - static_cast<std::size_t>(n),
                                           " %c done,", axes[a])
                           : std::snprintf(line + 1 + n, room - static_cast<std::size_t>(n),
                                           " %c %d (%.2E),", axes[a], static_cast<int>(s.sweep),
                                           static_cast<double>(s.dmax));
      n = m < 0 ? m : n + m;
    }
    if (n >= 0 && static_cast<std::size_t>(n) < room) {
      const int m = std::snprintf(line + 1 + n, room - static_cast<std::size_t>(n),
                                  " tolerance %.2E", static_cast<double>(tolerance_));
      n = m < 0 ? m : n + m;
    }
  }
  if (n < 0) return;
  if (n > width) n = width;
  for (int i = n; i < width; ++i) line[1 + i] = ' ';
  line[0] = '\r';
  write_to_standard_error(line, width + 1);
  drawn_ = true;
}

void SolveProgress::finish() {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Solve& s : solves_) s = Solve{};
  if (!drawn_) return;
  // A line drawn before the terminal narrowed leaves a wrapped remainder that
  // no erase can reach; everything else is covered.
  const int width = drawn_width();
  char blank[line_width + 2];
  blank[0] = '\r';
  for (int i = 1; i <= width; ++i) blank[i] = ' ';
  blank[width + 1] = '\r';
  write_to_standard_error(blank, width + 2);
  drawn_ = false;
}

}  // namespace varek::flow
