// varek._core: the run's own libraries bound for Python. The package around
// it (varek/__init__.py) gives the functions their documented form; here
// every array is checked and converted, and every call of the libraries runs
// inside textio::catch_fatal on the thread that makes it, so that a fatal
// condition of the text layer comes back as a Python exception rather than
// ending the interpreter. Solves and file work run without the interpreter
// lock; a solve runs on a thread of its own while the calling thread watches
// for Ctrl-C (WatchedCall).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "block_flow.h"
#include "caught.h"
#include "converged_flows.h"
#include "convergence_estimate.h"
#include "data_values.h"
#include "model_layout.h"
#include "fatal.h"
#include "flow_simulation.h"
#include "grid.h"
#include "machine_memory.h"
#include "memory_grant.h"
#include "parameter_file.h"
#include "rethreshold.h"
#include "run_config.h"
#include "run_driver.h"
#include "run_model.h"
#include "run_warnings.h"
#include "standard_streams.h"
#include "summary.h"
#include "text_unit.h"
#include "units.h"
#include "thread_setting.h"
#include "ti_layouts.h"
#include "training_image.h"
#include "training_image_reader.h"
#include "worker_pool.h"

namespace py = pybind11;

namespace varek::python {

namespace {

// ---------------------------------------------------------------------------
// Exceptions

// Raises builtins.<type_name>(message), with `filename` set when given.
[[noreturn]] void raise_builtin(const char* type_name, const std::string& message,
                                const std::string* filename = nullptr) {
  py::object type = py::module_::import("builtins").attr(type_name);
  py::object error = type(message);
  if (filename != nullptr) error.attr("filename") = py::str(*filename);
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

// The line the program writes for a fatal condition, "varek: severe (N): ...".
std::string fatal_line(const textio::FatalCondition& c) {
  return "varek: severe (" + std::to_string(static_cast<int>(c.error)) +
         "): " + textio::message_text(c.error, c.unit, c.file_name);
}

// A fatal condition as the Python exception of its kind: MemoryError for
// want of memory, FileNotFoundError and PermissionError where they fit,
// OSError for every other, with the file's name and the error number.
[[noreturn]] void raise_fatal(const textio::FatalCondition& c) {
  // A refused file is a value that cannot be used, not a failure of reading.
  if (c.error == textio::Fatal::refused_input) raise_builtin("ValueError", "varek: " + c.message);
  const std::string line = fatal_line(c);
  if (c.error == textio::Fatal::insufficient_memory) raise_builtin("MemoryError", line);
  // The package makes the exception, whose message is the line itself.
  py::object error = py::module_::import("varek").attr("_file_error")(
      line, py::bytes(c.file_name), static_cast<int>(c.error), c.unit);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// Runs body inside catch_fatal; a condition becomes its Python exception.
// For bodies that hold the interpreter lock.
template <class Body>
void caught(Body&& body, std::vector<std::string>* problems = nullptr) {
  const std::optional<textio::FatalCondition> c = textio::catch_fatal(body, problems);
  if (c) raise_fatal(*c);
}

// The same for bodies that touch no Python object: run without the
// interpreter lock, so that other threads go on meanwhile.
template <class Body>
void caught_unlocked(Body&& body) {
  std::optional<textio::FatalCondition> c;
  {
    py::gil_scoped_release unlocked;
    c = textio::catch_fatal(body);
  }
  if (c) raise_fatal(*c);
}

[[noreturn]] void value_error(const std::string& message) { throw py::value_error(message); }

// ---------------------------------------------------------------------------
// Stopping a solve on request (Ctrl-C)

// Thrown by the watch of the solves' sweeps to abandon them.
struct SolveStopped {};

// A long call of the libraries (`body`, which touches no Python object),
// watched for Ctrl-C. The body runs on a thread of its own, inside
// catch_fatal there, while the calling thread, without the interpreter lock,
// asks the interpreter every 50 ms whether a signal's handler raised (it
// runs them on the main thread only, and this one may be it). When one did,
// every solve stops at its next sweep (sweep_watch, on whichever thread runs
// it) and the exception is raised once the body has ended. Solves side by
// side run on threads of their own, so the calling thread cannot be one of
// them: it is kept free to ask.
class WatchedCall {
 public:
  // For FlowConfig::watch_sweeps.
  std::function<void()> sweep_watch() {
    return [this] {
      if (stop_.load(std::memory_order_relaxed)) throw SolveStopped{};
    };
  }

  // Runs body as above: the fatal condition that ended it, if any. Raises
  // the handler's exception (a solve stopped, or the body ended meanwhile)
  // and passes on any other exception of the body.
  // `tick`, when given, is called on the calling thread with the
  // interpreter lock at each look for a signal and once more after the body
  // ended; an exception it raises stops the solves as Ctrl-C does.
  std::optional<textio::FatalCondition> run(const std::function<void()>& body,
                                            std::vector<std::string>* problems = nullptr,
                                            const std::function<void()>& tick = {}) {
    std::optional<textio::FatalCondition> condition;
    std::exception_ptr failure;
    bool done = false;
    std::mutex mutex;
    std::condition_variable ended;
    const auto work = [&] {
      try {
        condition = textio::catch_fatal(body, problems);
      } catch (const SolveStopped&) {
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
      ended.notify_one();
    };
    std::unique_ptr<py::error_already_set> raised;
    {
      py::gil_scoped_release unlocked;
      std::thread worker;
      try {
        worker = std::thread(work);
      } catch (const std::system_error&) {
        work();  // no thread to be had: the body here, not watched
      }
      if (worker.joinable()) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
          if (raised) continue;
          lock.unlock();
          {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) raised = std::make_unique<py::error_already_set>();
            if (!raised && tick) raised = ticked(tick);
          }
          if (raised) stop_.store(true, std::memory_order_relaxed);
          lock.lock();
        }
        lock.unlock();
        worker.join();
      }
    }
    if (!raised && !failure && tick) raised = ticked(tick);
    if (raised) {
      raised->restore();
      throw py::error_already_set();
    }
    if (failure) std::rethrow_exception(failure);
    return condition;
  }

 private:
  // Calls tick (with the interpreter lock): what it raised, if anything.
  static std::unique_ptr<py::error_already_set> ticked(const std::function<void()>& tick) {
    try {
      tick();
    } catch (py::error_already_set& e) {
      return std::make_unique<py::error_already_set>(std::move(e));
    }
    return nullptr;
  }

  std::atomic<bool> stop_{false};
};

// ---------------------------------------------------------------------------
// The solves' progress, for a callback of the caller's

// The latest sweep of each solve, recorded on whichever thread runs it
// (FlowConfig::report_sweeps, or the converged solve's iterations and
// relative residuals) and handed to a Python callable on the calling
// thread, with the interpreter lock, at a WatchedCall's ticks: at most one
// call per solve a tick, with its latest sweep, and only when it moved. The
// converged solve ends with its residual measured again after its last
// iteration: the same iteration with another residual is a move too.
class SweepRelay {
 public:
  std::function<void(char, std::int32_t, double)> recorder() {
    return [this](char axis, std::int32_t sweep, double dmax) {
      const std::lock_guard<std::mutex> lock(mutex_);
      Latest& l = latest_[slot(axis)];
      l.sweep = sweep;
      l.dmax = dmax;
    };
  }

  // Calls report(axis, sweep, dmax) for every solve whose sweep moved since
  // the last call, in axis order. With the interpreter lock.
  void deliver(const py::object& report) {
    Latest now[3];
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      std::copy(std::begin(latest_), std::end(latest_), std::begin(now));
    }
    static constexpr char axes[3] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; ++a) {
      if (now[a].sweep == 0 || (now[a].sweep == told_[a].sweep && now[a].dmax == told_[a].dmax)) {
        continue;
      }
      told_[a] = now[a];
      report(std::string(1, axes[a]), now[a].sweep, now[a].dmax);
    }
  }

 private:
  struct Latest {
    std::int32_t sweep = 0;
    double dmax = 0.0;
  };
  static int slot(char axis) { return axis == 'y' ? 1 : axis == 'z' ? 2 : 0; }
  std::mutex mutex_;
  Latest latest_[3];
  Latest told_[3];
};

// ---------------------------------------------------------------------------
// Arrays

py::module_ numpy() { return py::module_::import("numpy"); }

py::array as_array(py::handle object) { return numpy().attr("asarray")(object); }

std::string shape_text(const py::array& a) {
  return py::str(py::tuple(py::cast(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()))))
      .cast<std::string>();
}

std::string dtype_text(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

// Float and integer dtypes are real numbers; bool, complex, text, objects
// and dates are not.
void require_real(const py::array& a, const std::string& what) {
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u') {
    value_error(what + " must hold real numbers (float32, or a float or integer dtype that is "
                       "rounded to float32), not dtype " + dtype_text(a));
  }
}

// An array over memory that someone else owns and keeps alive meanwhile.
template <class T>
py::array_t<T> borrowed(T* data, const std::vector<py::ssize_t>& shape) {
  // No values (an axis of no blocks): nothing to borrow, and a capsule may
  // not hold a null pointer.
  if (data == nullptr) return py::array_t<T>(shape);
  return py::array_t<T>(shape, data, py::capsule(data, [](void*) {}));
}

// Where the first value that is not finite sits, as an index into `a`.
std::string index_text(std::size_t flat, const py::array& a) {
  std::vector<py::ssize_t> index(static_cast<std::size_t>(a.ndim()));
  for (py::ssize_t d = a.ndim() - 1; d >= 0; --d) {
    const auto n = static_cast<std::size_t>(a.shape(d));
    index[static_cast<std::size_t>(d)] = static_cast<py::ssize_t>(n == 0 ? 0 : flat % n);
    flat = n == 0 ? 0 : flat / n;
  }
  std::string text = "[";
  for (std::size_t d = 0; d < index.size(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(index[d]);
  }
  return text + "]";
}

// Rounds the values of `source` (real numbers, the shape of `target_shape`)
// into `target` as numpy's cast to float32 rounds them: to nearest, ties to
// even, which keeps every float32 and every integer up to 2^24 as it is.
// Unless `allow_not_finite`, a value that is not a number, infinite, or
// beyond the float32 range is refused.
void round_into(const py::array& source, float* target, const std::string& what,
                bool allow_not_finite) {
  require_real(source, what);
  const std::vector<py::ssize_t> shape(source.shape(), source.shape() + source.ndim());
  py::array_t<float> view = borrowed(target, shape);
  {
    py::object quiet = numpy().attr("errstate")(py::arg("all") = "ignore");
    quiet.attr("__enter__")();
    try {
      numpy().attr("copyto")(view, source, py::arg("casting") = "unsafe");
    } catch (...) {
      quiet.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
  }
  if (allow_not_finite) return;
  const auto n = static_cast<std::size_t>(view.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(target[i])) continue;
    const py::object value = numpy().attr("ravel")(source)[py::int_(i)];
    const double v = value.cast<double>();
    const std::string where = what + index_text(i, source);
    if (std::isnan(v)) value_error(where + " is not a number");
    if (std::isinf(v)) value_error(where + " is infinite");
    value_error(where + " = " + py::repr(value).cast<std::string>() +
                " lies beyond the range of a 32-bit float");
  }
}

// The shape of a 3-D array [nz, ny, nx] as the grid's counts.
struct Counts {
  std::int32_t nx = 0, ny = 0, nz = 0;
  std::size_t blocks() const {
    return core::extent(nx) * core::extent(ny) * core::extent(nz);
  }
  std::vector<py::ssize_t> shape() const { return {nz, ny, nx}; }
};

Counts counts_of(const py::array& a, const std::string& what, bool allow_empty) {
  if (a.ndim() != 3) {
    value_error(what + " must be a 3-D array indexed [iz, iy, ix], not one of " +
                std::to_string(a.ndim()) + " dimension(s) (shape " + shape_text(a) + ")");
  }
  constexpr auto most = static_cast<py::ssize_t>(std::numeric_limits<std::int32_t>::max());
  for (int d = 0; d < 3; ++d) {
    if (a.shape(d) > most) value_error(what + " has more blocks along an axis than a grid can");
    if (a.shape(d) == 0 && !allow_empty) {
      value_error(what + " must have at least one block along each axis, not shape " +
                  shape_text(a));
    }
  }
  return {static_cast<std::int32_t>(a.shape(2)), static_cast<std::int32_t>(a.shape(1)),
          static_cast<std::int32_t>(a.shape(0))};
}

// A field handed to Python: the array owns its values from now on.
py::array_t<float> array_of(core::Field&& field, const std::vector<py::ssize_t>& shape) {
  auto* owned = new core::ZeroedFloats(std::move(field.values));
  py::capsule owner(owned, [](void* p) { delete static_cast<core::ZeroedFloats*>(p); });
  if (owned->data() == nullptr) return py::array_t<float>(shape);
  return py::array_t<float>(shape, owned->data(), owner);
}

template <class T>
py::array_t<T> array_of(std::vector<T>&& values, const std::vector<py::ssize_t>& shape) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  if (owned->empty()) return py::array_t<T>(shape);
  return py::array_t<T>(shape, owned->data(), owner);
}

// The flows of an array as float32 (any shape), converted by the rule of
// round_into; NaN and infinite flows are flows like any other.
py::array_t<float, py::array::c_style> flows_of(py::handle object, const std::string& what) {
  py::array a = as_array(object);
  require_real(a, what);
  if (a.dtype().equal(py::dtype::of<float>()) &&
      (a.flags() & py::array::c_style) == py::array::c_style) {
    return a;
  }
  py::array_t<float, py::array::c_style> out(
      std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
  round_into(a, out.mutable_data(), what, true);
  return out;
}

// ---------------------------------------------------------------------------
// The run's configuration

run::RunConfig config_for(const py::object& threads) {
  const char* threads_setting = std::getenv("VAREK_THREADS");
  const char* kernel_setting = std::getenv("VAREK_KERNEL");
  run::RunConfig config = run::run_config_from(threads_setting, kernel_setting, nullptr, false,
                                               std::thread::hardware_concurrency());
  // A thread count given to the call takes the place of VAREK_THREADS.
  run::warn_of_settings(threads.is_none() ? threads_setting : nullptr, kernel_setting, config);
  config.writes_on_calling_thread = true;
  if (!threads.is_none()) {
    const std::string refused = "threads must be " + model::thread_range_words() + " or None";
    if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads)) {
      value_error(refused);
    }
    const long long t = threads.cast<long long>();
    if (t < 1 || t > model::most_threads) value_error(refused);
    config.flow.threads = static_cast<int>(t);
  }
  return config;
}

std::int32_t block_size_of(const py::handle& value, const char* axis) {
  const std::string what = std::string("block_size ") + axis;
  py::object index;
  try {
    index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
  } catch (const py::error_already_set&) {
    value_error(what + " must be a whole number (a block size is read as an integer), not " +
                py::repr(value).cast<std::string>());
  }
  const long long v = index.cast<long long>();
  if (v == 0) value_error(what + " of 0 cannot be used");
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    value_error(what + " must fit in 32 bits");
  }
  return static_cast<std::int32_t>(v);
}

// ---------------------------------------------------------------------------
// The solves and what they leave

py::list outcomes_of(const std::vector<flow::AxisOutcome>& solves) {
  py::list list;
  for (const flow::AxisOutcome& s : solves) {
    list.append(py::make_tuple(std::string(1, flow::axis_letter(s.axis)), s.outcome.sweeps, s.outcome.dmax,
                               s.outcome.converged));
  }
  return list;
}

flow::Axis axis_named(char letter) {
  return letter == 'y' ? flow::Axis::y : letter == 'z' ? flow::Axis::z : flow::Axis::x;
}

// The axis a letter names; nothing for None.
std::optional<flow::Axis> axis_of(const py::object& direction) {
  if (direction.is_none()) return std::nullopt;
  const std::string d = direction.cast<std::string>();
  if (d == "x") return flow::Axis::x;
  if (d == "y") return flow::Axis::y;
  if (d == "z") return flow::Axis::z;
  value_error("direction must be \"x\", \"y\" or \"z\"");
}

py::dict simulate(py::handle permeability_object, py::tuple block_size, py::object threads,
                  bool converged, py::object direction, py::object progress) {
  py::array permeability_array = as_array(permeability_object);
  const Counts counts = counts_of(permeability_array, "permeability", false);
  require_real(permeability_array, "permeability");
  if (block_size.size() != 3) value_error("block_size must be three whole numbers (x, y, z)");
  core::Grid grid;
  grid.nx = counts.nx;
  grid.ny = counts.ny;
  grid.nz = counts.nz;
  grid.xsize = block_size_of(block_size[0], "x");
  grid.ysize = block_size_of(block_size[1], "y");
  grid.zsize = block_size_of(block_size[2], "z");
  const std::optional<flow::Axis> axis = axis_of(direction);
  if (axis) {
    const std::vector<flow::Axis> solved = flow::solved_axes(grid);
    if (std::find(solved.begin(), solved.end(), *axis) == solved.end()) {
      value_error(std::string("direction ") + flow::axis_letter(*axis) +
                  ": the model is one block long along " + flow::axis_letter(*axis) +
                  ", so nothing flows along it");
    }
  }
  run::RunConfig config = config_for(threads);

  WatchedCall call;
  config.flow.watch_sweeps = call.sweep_watch();
  SweepRelay relay;
  std::function<void()> tick;
  check::ConvergedProgress report_iterations;
  if (!progress.is_none()) {
    config.flow.report_sweeps = relay.recorder();
    tick = [&relay, &progress] { relay.deliver(progress); };
    // The converged solve's iterations as sweeps, its relative residual as
    // their change: the axis is the direction's, else the first solved.
    const std::vector<flow::Axis> solved = flow::solved_axes(grid);
    if (converged && !solved.empty()) {
      const char letter = flow::axis_letter(axis ? *axis : solved.front());
      report_iterations = [record = relay.recorder(), letter](std::int32_t iterations,
                                                              double residual) {
        record(letter, iterations, residual);
      };
    }
  }
  textio::TextUnit console = textio::TextUnit::memory_output(textio::units::console_output, false);
  // The array's values rounded into the run's permeability field, on the
  // thread that runs the stages, with the interpreter lock; the caller's
  // array is let go of once they are in.
  const auto fill = [&](core::Field& permeability) {
    py::gil_scoped_acquire gil;
    round_into(permeability_array, permeability.values.data(), "permeability", false);
    permeability_array = py::array();
  };
  run::ModelRun run;
  // The converged solve's figures take the place of the line solver's:
  // (axis, iterations, relative residual, reached 1e-10).
  py::list converged_solves;
  std::optional<check::ConvergedAxis> converged_axis;
  const std::optional<textio::FatalCondition> condition = call.run(
      [&] {
        if (converged) {
          // The same fitting and fields as a run's; the converged solve in
          // place of the line solver's.
          run.config = run::fit_run_to_memory(grid, config);
          run.pressure = core::make_field(grid);
          run.block_flow = core::make_field(grid);
          run.permeability = core::make_field(grid);
          fill(run.permeability);
          core::WorkerPool pool(run.config.flow.threads);
          check::ConvergedFlows c = check::converged_block_flows(
              grid, run.permeability, flow::standard_solver_settings(), pool, call.sweep_watch(),
              axis, report_iterations);
          converged_axis = c.solve;
          run.pressure = std::move(c.pressure);
          run.block_flow = std::move(c.flows);
          return;
        }
        run::ModelOptions options;
        options.messages = &console;
        options.direction = axis;
        options.estimate = true;
        options.fill_permeability = [&](core::Field& permeability, core::WorkerPool&) {
          fill(permeability);
        };
        run = run::run_model(grid, config, options);
        run.pool.reset();
      },
      nullptr, tick);
  if (condition) raise_fatal(*condition);
  if (converged_axis) {
    converged_solves.append(py::make_tuple(std::string(1, converged_axis->axis),
                                           converged_axis->iterations, converged_axis->residual,
                                           converged_axis->converged));
  }

  py::dict result;
  const std::optional<flow::Axis> kept =
      converged ? (converged_axis ? std::optional<flow::Axis>(axis_named(converged_axis->axis))
                                  : std::nullopt)
                : run.direction;
  if (const auto non_finite = run::diagnose_non_finite_flows(
          grid, run.permeability, run.pressure, run.block_flow, flow::solve_permeability_floor,
          kept ? flow::axis_letter(*kept) : 'x')) {
    result["non_finite"] = py::bytes(run::non_finite_flow_text(*non_finite));
  }
  result["solves"] = converged ? converged_solves : outcomes_of(run.solves);
  result["direction"] = kept ? py::object(py::str(std::string(1, flow::axis_letter(*kept))))
                             : py::object(py::none());
  result["flow_uncertainty"] =
      converged      ? py::object(py::float_(0.0))
      : run.estimate ? py::object(py::float_(run.estimate->flow_uncertainty))
                     : py::object(py::none());
  result["messages"] = py::bytes(console.contents());
  result["flow"] = array_of(std::move(run.block_flow), counts.shape());
  result["pressure"] = array_of(std::move(run.pressure), counts.shape());
  result["permeability"] = array_of(std::move(run.permeability), counts.shape());
  return result;
}

py::dict run_parameter_file(const std::string& name, py::object threads) {
  run::RunConfig config = config_for(threads);
  // The name as the program takes it from its command line.
  const model::NameBuffer buffer = model::name_buffer(name);
  const std::string taken(model::file_name(buffer));
  if (taken.empty() || taken[0] == ' ') {
    value_error("a parameter file's name must be given, and not begin with a blank");
  }
  // The run opens files: none may take the number of a closed standard stream.
  textio::keep_standard_streams_open();
  WatchedCall call;
  config.flow.watch_sweeps = call.sweep_watch();
  textio::TextUnit console = textio::TextUnit::memory_output(textio::units::console_output, false);
  std::vector<std::string> problems;
  run::FinishedRun finished;
  bool ran = false;
  int status = 0;
  const std::optional<textio::FatalCondition> condition = call.run(
      [&] {
        status = run::run_named(taken, config, console, &finished);
        ran = finished.finished;
      },
      &problems);
  py::dict result;
  result["console"] = py::bytes(console.contents());
  py::list problem_lines;
  for (const std::string& p : problems) problem_lines.append(py::bytes("varek: " + p));
  result["problems"] = problem_lines;
  result["status"] = status;
  if (condition) {
    result["fatal"] = py::make_tuple(fatal_line(*condition), static_cast<int>(condition->error),
                                     condition->unit, py::bytes(condition->file_name));
  }
  result["finished"] = ran && !condition;
  if (!ran || condition) return result;
  const model::RunParameters& p = finished.params;
  const Counts counts{p.grid.nx, p.grid.ny, p.grid.nz};
  result["solves"] = outcomes_of(finished.solves);
  result["flow_uncertainty"] = finished.convergence
                                   ? py::object(py::float_(finished.convergence->estimate.flow_uncertainty))
                                   : py::none();
  result["threshold"] = p.threshold;
  result["data_file"] = py::bytes(std::string(model::file_name(p.data_file)));
  result["ti_file"] = py::bytes(std::string(model::file_name(p.ti_file)));
  result["perm_column"] = p.perm_column;
  result["block_size"] = py::make_tuple(p.grid.xsize, p.grid.ysize, p.grid.zsize);
  result["origin"] = py::make_tuple(p.grid.xmin, p.grid.ymin, p.grid.zmin);
  result["flow"] = array_of(std::move(finished.block_flow), counts.shape());
  result["pressure"] = array_of(std::move(finished.pressure), counts.shape());
  result["permeability"] = array_of(std::move(finished.permeability), counts.shape());
  return result;
}

// ---------------------------------------------------------------------------
// Training images

std::size_t indicators_at_risk(py::handle flow_object, float threshold, double flow_uncertainty) {
  const py::array_t<float, py::array::c_style> flows = flows_of(flow_object, "flow");
  return convergence::indicators_at_risk(
      std::span<const float>(flows.data(), static_cast<std::size_t>(flows.size())), threshold,
      flow_uncertainty);
}

py::array_t<std::uint8_t> training_image(py::handle flow_object, float threshold) {
  const py::array_t<float, py::array::c_style> flows = flows_of(flow_object, "flow");
  py::array_t<std::uint8_t> indicator(
      std::vector<py::ssize_t>(flows.shape(), flows.shape() + flows.ndim()));
  const float* f = flows.data();
  std::uint8_t* out = indicator.mutable_data();
  const auto n = static_cast<std::size_t>(flows.size());
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(ti::vein_indicator(f[i], threshold));
  }
  return indicator;
}

// Indicators of an array: 0 or 1 each, of an integer or bool dtype.
std::vector<std::uint8_t> indicators_of(py::handle object, const Counts& counts) {
  py::array a = as_array(object);
  const char kind = a.dtype().kind();
  if (kind != 'b' && kind != 'i' && kind != 'u') {
    value_error("indicator must hold 0 or 1 of an integer or bool dtype, not dtype " +
                dtype_text(a));
  }
  const Counts given = counts_of(a, "indicator", true);
  if (given.nx != counts.nx || given.ny != counts.ny || given.nz != counts.nz) {
    value_error("indicator has shape " + shape_text(a) + ", flow (" + std::to_string(counts.nz) +
                ", " + std::to_string(counts.ny) + ", " + std::to_string(counts.nx) + ")");
  }
  const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> wide(a);
  std::vector<std::uint8_t> out(counts.blocks());
  const std::int64_t* v = wide.data();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (v[i] != 0 && v[i] != 1) {
      value_error("indicator" + index_text(i, a) + " is " + std::to_string(v[i]) +
                  ", not 0 or 1");
    }
    out[i] = static_cast<std::uint8_t>(v[i]);
  }
  return out;
}

ti::TrainingImage image_of(py::handle indicator_object, py::handle flow_object) {
  const py::array_t<float, py::array::c_style> flows = flows_of(flow_object, "flow");
  const Counts counts = counts_of(flows, "flow", true);
  ti::TrainingImage image;
  image.nx = counts.nx;
  image.ny = counts.ny;
  image.nz = counts.nz;
  image.flow.assign(flows.data(), flows.data() + flows.size());
  if (indicator_object.is_none()) {
    image.indicator.assign(image.flow.size(), 0);
  } else {
    image.indicator = indicators_of(indicator_object, counts);
  }
  return image;
}

void write_training_image(const std::string& name, py::handle indicator_object,
                          py::handle flow_object) {
  const ti::TrainingImage image = image_of(indicator_object, flow_object);
  textio::keep_standard_streams_open();
  caught_unlocked([&] {
    core::WorkerPool pool(model::threads_of_this_process());
    ti::write_training_records(
        {image.nx, image.ny, image.nz}, image.flow, image.indicator,
        textio::TextUnit::create_replacing(textio::units::training_image, name), pool, true);
  });
}

// The training image in a layout of other tools (ti_layouts.h), through the
// export tool's own writer: None once written, else the message naming the
// file. Precondition: `layout` is one of the layout words, and with_flow
// is false for "npy" (the package checks both).
py::object write_training_image_in_layout(const std::string& name, const std::string& layout,
                                          py::handle indicator_object, py::handle flow_object,
                                          bool with_flow, const std::array<double, 3>& origin,
                                          const std::array<double, 3>& spacing) {
  const std::optional<ti::Layout> chosen = ti::layout_named(layout);
  if (!chosen || (*chosen == ti::Layout::npy && with_flow)) {
    value_error("no layout \"" + layout + "\"" + (with_flow ? " with the flow" : ""));
  }
  const ti::TrainingImage image = image_of(indicator_object, flow_object);
  ti::LayoutOptions options;
  options.geometry = {origin, spacing};
  options.with_flow = with_flow;
  textio::Outcome written;
  {
    py::gil_scoped_release unlocked;
    written = ti::write_in_layout(*chosen, name, image, options);
  }
  if (written.ok) return py::none();
  return py::bytes(written.message);
}

py::tuple read_training_image(const std::string& name) {
  ti::TrainingImage image;
  textio::Outcome outcome;
  caught_unlocked([&] { outcome = ti::read_training_image(name, image); });
  if (!outcome.ok) return py::make_tuple(false, py::bytes(outcome.message));
  const Counts counts{std::max(image.nx, 0), std::max(image.ny, 0), std::max(image.nz, 0)};
  return py::make_tuple(true, py::make_tuple(image.nx, image.ny, image.nz),
                        array_of(std::move(image.indicator), counts.shape()),
                        array_of(std::move(image.flow), counts.shape()));
}

py::object optional_float(const std::optional<float>& v) {
  return v ? py::object(py::float_(*v)) : py::object(py::none());
}

py::object choice_of(const std::optional<ti::ThresholdChoice>& c) {
  if (!c) return py::none();
  return py::make_tuple(c->threshold, c->vein_blocks);
}

// The faces of the axis a letter names (the package checks the letter).
core::Axis faces_along(const std::string& direction) {
  return axis_named(direction.empty() ? 'x' : direction[0]);
}

py::dict summary(py::handle indicator_object, py::handle flow_object,
                 const std::string& direction) {
  const ti::TrainingImage image = image_of(indicator_object, flow_object);
  const core::Axis along = faces_along(direction);
  ti::Summary s;
  std::optional<ti::ThresholdChoice> spanning;
  {
    py::gil_scoped_release unlocked;
    s = ti::summarise(image, along);
    spanning = ti::spanning_threshold(image, along);
  }
  py::dict d;
  d["blocks"] = s.blocks;
  d["vein_blocks"] = s.vein_blocks;
  d["nan_blocks"] = s.nan_blocks;
  d["clusters"] = s.clusters;
  d["largest_cluster"] = s.largest_cluster;
  d["spanning"] = s.inlet_joined_to_outlet;
  d["spanning_clusters"] = s.joining_clusters;
  d["largest_spanning_cluster"] = s.largest_joining_cluster;
  py::dict q;
  if (s.quantiles) {
    for (std::size_t i = 0; i < ti::summary_quantiles.size(); ++i) {
      q[py::float_(ti::summary_quantiles[i])] = (*s.quantiles)[i];
    }
  }
  d["quantiles"] = q;
  d["highest_rock_flow"] = optional_float(s.highest_rock_flow);
  d["lowest_vein_flow"] = optional_float(s.lowest_vein_flow);
  d["indicators_follow_one_threshold"] = s.indicators_follow_one_threshold;
  d["percolation_threshold"] = optional_float(s.joining_threshold);
  d["spanning_threshold"] = choice_of(spanning);
  return d;
}

py::object threshold_for_share(py::handle flow_object, const std::string& share_text) {
  const std::optional<ti::Share> share = ti::parse_share(share_text);
  if (!share) {
    value_error("a vein share is a percentage from 0 to 100 with at most 6 decimals, not " +
                share_text);
  }
  const ti::TrainingImage image = image_of(py::none(), flow_object);
  std::optional<ti::ThresholdChoice> choice;
  {
    py::gil_scoped_release unlocked;
    choice = ti::threshold_for_share(image, *share);
  }
  return choice_of(choice);
}

py::object spanning_threshold(py::handle flow_object, const std::string& direction) {
  const ti::TrainingImage image = image_of(py::none(), flow_object);
  const core::Axis along = faces_along(direction);
  std::optional<ti::ThresholdChoice> choice;
  {
    py::gil_scoped_release unlocked;
    choice = ti::spanning_threshold(image, along);
  }
  return choice_of(choice);
}

// ---------------------------------------------------------------------------
// Data files

py::tuple read_data(const std::string& name, py::object shape) {
  std::optional<std::size_t> blocks;
  std::vector<py::ssize_t> block_shape;
  if (!shape.is_none()) {
    const auto dims = shape.cast<std::vector<long long>>();
    if (dims.size() != 3) value_error("shape must be (nz, ny, nx)");
    std::size_t n = 1;
    for (const long long d : dims) {
      if (d < 0 || d > std::numeric_limits<std::int32_t>::max()) {
        value_error("shape must be three counts from 0 to 2147483647");
      }
      n *= static_cast<std::size_t>(d);
      block_shape.push_back(static_cast<py::ssize_t>(d));
    }
    blocks = n;
  }
  model::DataValues values;
  caught_unlocked([&] { values = model::read_data_values(name, blocks); });
  std::vector<py::ssize_t> array_shape{static_cast<py::ssize_t>(values.nvar)};
  if (blocks) {
    array_shape.insert(array_shape.end(), block_shape.begin(), block_shape.end());
  } else {
    array_shape.push_back(static_cast<py::ssize_t>(values.blocks));
  }
  py::list names;
  for (const std::string& n : values.names) names.append(py::bytes(n));
  return py::make_tuple(py::bytes(values.title), names,
                        array_of(std::move(values.values), array_shape));
}

// A model file of any layout: the names of its variables and values
// [ivar, iz, iy, ix]; shape (nz, ny, nx) for a GRDECL file of arrays alone.
py::tuple read_model(const std::string& name, py::object shape) {
  model::ModelGrid grid;
  if (!shape.is_none()) {
    const auto dims = shape.cast<std::vector<long long>>();
    if (dims.size() != 3) value_error("shape must be (nz, ny, nx)");
    for (const long long d : dims) {
      if (d < 1 || d > std::numeric_limits<std::int32_t>::max()) {
        value_error("shape must be three counts from 1 to 2147483647");
      }
    }
    grid.counts = model::ModelCounts{static_cast<std::size_t>(dims[2]),
                                     static_cast<std::size_t>(dims[1]),
                                     static_cast<std::size_t>(dims[0])};
  }
  const model::ModelLayout layout = model::model_layout_of(name);
  if (layout == model::ModelLayout::data_file) {
    value_error("a model file's name ends in .grdecl, .GRDECL, .inc, .INC, .vti or .npy "
                "(read_data reads a data file)");
  }
  model::ModelValues values;
  caught_unlocked([&] { values = model::read_model_values(name, layout, grid); });
  const model::ModelCounts& c = values.read.counts;
  py::list names;
  for (const std::string& n : values.read.names) names.append(py::bytes(n));
  return py::make_tuple(names, array_of(std::move(values.values),
                                        {static_cast<py::ssize_t>(values.read.names.size()),
                                         static_cast<py::ssize_t>(c[2]),
                                         static_cast<py::ssize_t>(c[1]),
                                         static_cast<py::ssize_t>(c[0])}));
}

void require_one_record(const std::string& text, const std::string& what) {
  if (text.find_first_of("\r\n") != std::string::npos) {
    value_error(what + " must be one line: it holds a line ending");
  }
}

void write_data(const std::string& name, const std::string& title,
                const std::vector<std::string>& names, py::handle values_object) {
  require_one_record(title, "the title");
  for (const std::string& n : names) require_one_record(n, "a variable's name");
  py::array a = as_array(values_object);
  if (a.ndim() != 4) {
    value_error("values must be a 4-D array indexed [ivar, iz, iy, ix], not one of " +
                std::to_string(a.ndim()) + " dimension(s) (shape " + shape_text(a) + ")");
  }
  if (a.shape(0) == 0) value_error("values must hold at least one variable");
  if (static_cast<std::size_t>(a.shape(0)) != names.size()) {
    value_error("values holds " + std::to_string(a.shape(0)) + " variables, names " +
                std::to_string(names.size()));
  }
  const std::size_t blocks = static_cast<std::size_t>(a.shape(1) * a.shape(2) * a.shape(3));
  std::vector<float> converted(names.size() * blocks);
  round_into(a, converted.data(), "values", false);
  textio::keep_standard_streams_open();
  caught_unlocked([&] { model::write_data_values(name, title, names, blocks, converted); });
}

}  // namespace

}  // namespace varek::python

PYBIND11_MODULE(_core, m) {
  using namespace varek::python;
  m.doc() = "The run's own libraries; see the varek package for their documented form.";
  m.attr("version") = VAREK_VERSION;
  m.attr("solve_permeability_floor") = varek::flow::solve_permeability_floor;
  m.attr("thread_range_words") = varek::model::thread_range_words();
  m.attr("max_sweeps") = varek::flow::standard_solver_settings().max_iterations;
  m.attr("tolerance") = varek::flow::standard_solver_settings().tolerance;
  m.attr("converged_max_iterations") = varek::check::converged_max_iterations;
  m.attr("converged_residual") = varek::check::largest_converged_residual;
  m.def("simulate", &simulate);
  m.def("run", &run_parameter_file);
  m.def("training_image", &training_image);
  m.def("indicators_at_risk", &indicators_at_risk);
  m.def("write_training_image", &write_training_image);
  m.def("write_training_image_in_layout", &write_training_image_in_layout);
  m.def("read_training_image", &read_training_image);
  m.def("summary", &summary);
  m.def("threshold_for_share", &threshold_for_share);
  m.def("spanning_threshold", &spanning_threshold);
  m.def("read_data", &read_data);
  m.def("write_data", &write_data);
  m.def("read_model", &read_model);
}
