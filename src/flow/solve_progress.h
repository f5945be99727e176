// A one-line progress indicator for long pressure solves.
//
// Drawn on standard error only, and only when standard error is a terminal,
// so that scripted runs and their captured output stay exactly as they are.
// The line shows, for each solve under way, its axis, its sweep and its
// current largest change, against the tolerance; it is redrawn in place at
// most a few times a second and erased when the solves end. Solves running
// at the same time may report from their own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace varek::flow {

class SolveProgress {
 public:
  // enabled = false makes every call a no-op; the run enables it when
  // standard error is a terminal (FlowConfig::show_progress). `watch`, when
  // given, is called at every sweep of every solve, on the thread that runs
  // that solve, before anything is drawn; it may throw to abandon the solves
  // (see FlowConfig::watch_sweeps). `report`, when given, is called after it
  // with the solve's axis, the sweep and its largest change (see
  // FlowConfig::report_sweeps).
  explicit SolveProgress(bool enabled, std::function<void()> watch = {},
                         std::function<void(char, std::int32_t, float)> report = {});

  // A solve along `axis` ('x', 'y' or 'z') begins.
  void start(char axis, float tolerance);
  // One of its sweeps ended; cheap when nothing is due to be drawn and
  // nothing watches.
  void sweep(char axis, std::int32_t sweep, float dmax);
  // That solve ended; the others go on being shown.
  void done(char axis);
  // Every solve ended: the line is erased.
  void finish();

 private:
  struct Solve {
    bool shown = false;  // started since the last finish
    bool done = false;
    std::int32_t sweep = 0;
    float dmax = 0.0f;
  };
  static int slot(char axis) { return axis == 'y' ? 1 : axis == 'z' ? 2 : 0; }
  void draw();

  bool enabled_;
  std::function<void()> watch_;
  std::function<void(char, std::int32_t, float)> report_;
  std::mutex mutex_;
  Solve solves_[3];
  float tolerance_ = 0.0f;
  std::int64_t last_draw_ns_ = 0;
  bool drawn_ = false;
};

}  // namespace varek::flow
