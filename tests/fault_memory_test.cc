// Faults of memory and of settings injected into whole runs of the programs
// (fork and exec, with the limit set in the child): a record without a line
// feed under a memory control group's limit and under an address-space
// limit, the training image's records under address-space limits around a
// run's need, and settings of the environment that mean nothing. Every want
// of memory must be the one calm line of the fatal condition 41 (or Python's
// MemoryError), never a kill by the system, nor a failure after the solve,
// nor lines run together.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_run.h"
#include "test_support.h"

namespace varek {
namespace {

using testing::read_file_if_there;
using testing::TempFolder;
using testing::write_file;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// A memory control group of its own, with a limit and no swap, for the
// children of one case; removed at the end. Where none can be made (not root,
// no memory controller, a hierarchy that does not allow it), why_not() says
// why.
class MemoryGroup {
 public:
  explicit MemoryGroup(std::uint64_t limit) {
    static int made = 0;
    const std::string name = "varek-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    if (::geteuid() != 0) {
      why_not_ = "a memory control group can be made by root only";
      return;
    }
    std::string parent;
    bool version1 = false;
    if (const auto controllers = read_file_if_there("/sys/fs/cgroup/cgroup.subtree_control");
        controllers && controllers->find("memory") != std::string::npos) {
      // Version 2: a group of the root's, which alone may hold both
      // processes and groups with the memory controller.
      parent = "/sys/fs/cgroup";
    } else if (const auto groups = read_file_if_there("/proc/self/cgroup")) {
      // Version 1: a group inside this process's own memory group.
      std::istringstream lines(*groups);
      for (std::string line; std::getline(lines, line);) {
        const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string controllers = "," + line.substr(c1 + 1, c2 - c1 - 1) + ",";
        if (controllers.find(",memory,") != std::string::npos &&
            std::filesystem::is_directory("/sys/fs/cgroup/memory")) {
          parent = "/sys/fs/cgroup/memory" + line.substr(c2 + 1);
          version1 = true;
        }
      }
    }
    if (parent.empty()) {
      why_not_ = "no memory controller of control groups is mounted where this test looks";
      return;
    }
    folder_ = parent + "/" + name;
    if (::mkdir(folder_.c_str(), 0755) != 0) {
      why_not_ = "cannot make a control group in " + parent + ": " + std::strerror(errno);
      folder_.clear();
      return;
    }
    const std::string bytes = std::to_string(limit);
    if (!write_file(folder_ + (version1 ? "/memory.limit_in_bytes" : "/memory.max"), bytes)) {
      why_not_ = "cannot set the memory limit of " + folder_;
      return;
    }
    // No swap to spill into (the write fails where swap is not accounted).
    if (version1) {
      write_file(folder_ + "/memory.memsw.limit_in_bytes", bytes);
    } else {
      write_file(folder_ + "/memory.swap.max", "0");
    }
    procs_ = folder_ + "/cgroup.procs";
  }
  ~MemoryGroup() {
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  MemoryGroup(const MemoryGroup&) = delete;
  MemoryGroup& operator=(const MemoryGroup&) = delete;

  // The file a child writes its process id to; empty when there is no group.
  const std::string& procs() const { return procs_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string folder_, procs_, why_not_;
};

// What a child runs under, and what it leaves.
using Limits = varek::testing::ChildLimits;
using Outcome = varek::testing::ChildRun;
using varek::testing::run_child;

// ---------------------------------------------------------------------------
// A record without a line feed: 3 GiB of zero bytes (a sparse file), read as
// a data file and as a training image.

constexpr std::uint64_t long_record_bytes = std::uint64_t{3} << 30;

// A Python script for the module's readers; it prints the kind of exception.
[[maybe_unused]] std::string python_call(const std::string& call) {
  return "import varek\n"
         "try:\n"
         "    " + call + "\n"
         "    print('returned')\n"
         "except MemoryError as e:\n"
         "    print('MemoryError:', e)\n";
}

struct LongRecordCase {
  const char* name;
  enum { program, python } kind;
  std::vector<std::string> args;  // program and arguments, or the Python call
  int status;
  std::string err;  // standard error, or (Python) standard output
};

std::vector<LongRecordCase> long_record_cases() {
  const std::string line_41 = "severe (41): insufficient virtual memory\n";
  return {
      {"varek's data file", LongRecordCase::program, {VAREK_PROGRAM, "long.par"}, 41,
       "varek: " + line_41},
      {"varek-threshold's training image", LongRecordCase::program,
       {VAREK_THRESHOLD_PROGRAM, "long", "out_ti.out", "--share", "10"}, 1,
       "varek-threshold: " + line_41},
      {"varek-picture's training image", LongRecordCase::program, {VAREK_PICTURE_PROGRAM, "long"},
       1, "varek-picture: long: insufficient virtual memory\n"},
      {"varek.read_training_image", LongRecordCase::python,
       {"varek.read_training_image('long')"}, 0,
       "MemoryError: varek: severe (41): insufficient virtual memory\n"},
      {"varek.run's data file", LongRecordCase::python, {"varek.run('long.par')"}, 0,
       "MemoryError: varek: severe (41): insufficient virtual memory\n"},
  };
}

// How a case is limited: a memory group, or an address-space limit.
struct MemoryLimit {
  const char* name;
  std::uint64_t bytes;
  bool group;
};

constexpr MemoryLimit memory_limits[] = {
    {"memory group of 256 MiB", 256 * MiB, true},
    {"memory group of 1 GiB", 1024 * MiB, true},
    {"address space of 1.5 GiB", 1536 * MiB, false},
};

void make_long_record_inputs(const TempFolder& folder) {
  const std::string long_file = (folder.path() / "long").string();
  const int fd = ::open(long_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(long_record_bytes)), 0);
  ::close(fd);
  folder.write("long.par", testing::parameter_file("long", "1", "out_ti.out", "10 10 1",
                                                   "0.5 0.5 0.5", "1 1 1", "0.00001"));
}

TEST(MemoryFaults, RecordWithoutLineFeedIsOneCalmLineUnderEveryLimit) {
  TempFolder folder;
  make_long_record_inputs(folder);
  const std::set<std::string> inputs = folder.names();
  std::vector<std::string> skipped;
  for (const MemoryLimit& limit : memory_limits) {
    std::optional<MemoryGroup> group;
    Limits limits;
    if (limit.group) {
      group.emplace(limit.bytes);
      if (group->procs().empty()) {
        skipped.push_back(std::string(limit.name) + ": " + group->why_not());
        continue;
      }
      limits.group_procs = group->procs();
    } else {
      limits.address_space = limit.bytes;
    }
    for (const LongRecordCase& c : long_record_cases()) {
      SCOPED_TRACE(std::string(c.name) + " under a " + limit.name);
      std::vector<std::string> args = c.args;
#ifdef VAREK_PYTHON_DIR
      if (c.kind == LongRecordCase::python) {
        args = {"/usr/bin/python3", "-c", python_call(c.args[0])};
        limits.environment = {{"PYTHONPATH", VAREK_PYTHON_DIR}};
      }
#else
      if (c.kind == LongRecordCase::python) continue;  // the module is not built
#endif
      const Outcome r = run_child(folder, args, limits);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(c.kind == LongRecordCase::python ? r.out : r.err, c.err) << r.err;
      // Nothing written, nothing left behind.
      EXPECT_EQ(folder.names(), inputs);
      limits.environment.clear();
    }
  }
  if (!skipped.empty()) {
    std::string why;
    for (const std::string& s : skipped) why += s + "; ";
    GTEST_SKIP() << "the address-space cases ran; not run: " << why;
  }
}

// A training image whose counts announce 10^8 blocks (500 MB of indicators
// and flows), as many as its 3 GiB (all zero bytes after the header) could
// hold: refused with the readers' own line, under a memory group of 256 MiB
// as under an address-space limit of 400 000 kB.
TEST(MemoryFaults, AnnouncedBlocksBeyondTheLimitAreRefusedUnderEveryLimit) {
  TempFolder folder;
  {
    std::ofstream out(folder.path() / "many_ti.out", std::ios::binary);
    out << "TI\r\n2 1000 1000 100\r\nFault\r\nflow\r\n";
  }
  std::filesystem::resize_file(folder.path() / "many_ti.out", long_record_bytes);
  const std::set<std::string> inputs = folder.names();
  const std::string refusal = ": many_ti.out, record 2: not enough memory for 100000000 blocks\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"varek-picture", {VAREK_PICTURE_PROGRAM, "many_ti.out"}, "varek-picture" + refusal},
      {"varek-threshold", {VAREK_THRESHOLD_PROGRAM, "many_ti.out", "out_ti.out", "--share", "10"},
       "varek-threshold" + refusal},
  };
  MemoryGroup group(256 * MiB);
  Limits address_space;
  address_space.address_space = 400000 * 1024;
  Limits in_group;
  in_group.group_procs = group.procs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome limited = run_child(folder, c.args, address_space);
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, c.err);
    if (group.procs().empty()) continue;
    const Outcome grouped = run_child(folder, c.args, in_group);
    EXPECT_EQ(grouped.status, 1);
    EXPECT_EQ(grouped.err, c.err);
    EXPECT_EQ(folder.names(), inputs);
  }
  if (group.procs().empty()) GTEST_SKIP() << "the address-space cases ran; " << group.why_not();
}

// ---------------------------------------------------------------------------
// The training image's records under address-space limits around a run's
// need: the run fits (and writes its image) or it is refused before the
// solve, with one line; a want of memory met while the records are laid out
// on several threads is the fault.

// A uniform model of nx x ny x nz blocks of permeability 1 (k.dat, m.par,
// writing ti.out) in `folder`.
void make_uniform_model(const TempFolder& folder, int nx, int ny, int nz) {
  std::string data = "uniform\n1\nperm\n";
  const long blocks = static_cast<long>(nx) * ny * nz;
  data.reserve(data.size() + static_cast<std::size_t>(blocks) * 4);
  for (long b = 0; b < blocks; ++b) data += "1.0\n";
  folder.write("k.dat", data);
  folder.write("m.par", testing::parameter_file(
                            "k.dat", "1", "ti.out",
                            std::to_string(nx) + " " + std::to_string(ny) + " " + std::to_string(nz),
                            "0 0 0", "1 1 1", "0.00001"));
}

TEST(MemoryFaults, AddressSpaceLimitsNeverFailAfterTheSolve) {
  // A million blocks on 15 threads, whose records are laid out by all of
  // them (8192 records, about 240 kB, per thread and round, two rounds),
  // under limits from one the run cannot start under to ones it runs under
  // on every thread. Between them the run is fitted to its limit by its
  // thread count, with less to spare than a thread's stack; the limits of
  // 320 000, 536 000 and 656 000 kB, run three times each, are ones where
  // the records' memory was once met only after the solve.
  TempFolder folder;
  make_uniform_model(folder, 100, 100, 100);
  Limits limits;
  limits.environment = {{"VAREK_THREADS", "15"}};
  const Outcome free_run = run_child(folder, {VAREK_PROGRAM, "m.par"}, limits);
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const std::string image = folder.read("ti.out");
  ASSERT_FALSE(image.empty());
  std::filesystem::remove(folder.path() / "ti.out");

  std::vector<rlim_t> limits_kb = {320000, 320000, 320000, 536000, 536000,
                                   536000, 656000, 656000, 656000};
  for (rlim_t kb = 100000; kb <= 900000; kb += 40000) limits_kb.push_back(kb);
  int refused = 0, finished = 0;
  for (const rlim_t kb : limits_kb) {
    limits.address_space = kb * 1024;
    const Outcome r = run_child(folder, {VAREK_PROGRAM, "m.par"}, limits);
    SCOPED_TRACE("address space of " + std::to_string(kb) + " kB");
    if (r.status == 0) {
      ++finished;
      EXPECT_EQ(r.out, free_run.out);
      EXPECT_EQ(folder.read("ti.out"), image);
      std::filesystem::remove(folder.path() / "ti.out");
    } else {
      // Refused before the solve, with one line.
      ++refused;
      EXPECT_EQ(r.status, 41) << r.err;
      EXPECT_EQ(r.err, "varek: severe (41): insufficient virtual memory\n");
      EXPECT_EQ(r.out.find("flow simulating"), std::string::npos) << r.out;
    }
    EXPECT_EQ(folder.names(), (std::set<std::string>{"k.dat", "m.par"}));
  }
  // The limits crossed the run's need.
  EXPECT_GT(refused, 0);
  EXPECT_GT(finished, 0);
}

// ---------------------------------------------------------------------------
// Settings that mean nothing: one warning line naming the variable, its value
// and what was used instead; the run's bytes as without the setting.

struct SettingCase {
  const char* variable;
  const char* value;
  std::string warning;  // empty: a setting that means something, no line
};

std::vector<SettingCase> setting_cases() {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::string used = std::to_string(hardware) +
                           (hardware == 1 ? " thread (one per hardware thread) is"
                                          : " threads (one per hardware thread) are") +
                           " used instead\n";
  const std::string kernel_used =
      " is neither \"reference\" nor \"fast\": the fast solver is used instead\n";
  return {
      {"VAREK_THREADS", "abc", "varek: VAREK_THREADS=abc is not a whole number from 1 to 4096: " + used},
      {"VAREK_THREADS", "0", "varek: VAREK_THREADS=0 is not a whole number from 1 to 4096: " + used},
      {"VAREK_THREADS", "-1", "varek: VAREK_THREADS=-1 is not a whole number from 1 to 4096: " + used},
      {"VAREK_THREADS", "99999",
       "varek: VAREK_THREADS=99999 is not a whole number from 1 to 4096: " + used},
      {"VAREK_THREADS", "3", ""},
      {"VAREK_KERNEL", "abc", "varek: VAREK_KERNEL=abc" + kernel_used},
      {"VAREK_KERNEL", "Reference", "varek: VAREK_KERNEL=Reference" + kernel_used},
      {"VAREK_KERNEL", "reference", ""},
      {"VAREK_KERNEL", "fast", ""},
  };
}

TEST(SettingFaults, MeaninglessSettingIsOneWarningLineAndTheSameRun) {
  TempFolder folder;
  make_uniform_model(folder, 6, 4, 2);
  Limits plain;
  plain.environment = {{"VAREK_THREADS", ""}, {"VAREK_KERNEL", ""}};
  const Outcome reference = run_child(folder, {VAREK_PROGRAM, "m.par"}, plain);
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(reference.err, "");
  const std::string image = folder.read("ti.out");
  for (const SettingCase& c : setting_cases()) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    Limits limits = plain;
    limits.environment.push_back({c.variable, c.value});
    const Outcome r = run_child(folder, {VAREK_PROGRAM, "m.par"}, limits);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warning);
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(folder.read("ti.out"), image);
    // A tool reads VAREK_THREADS too, and says so once as well.
    if (std::string(c.variable) == "VAREK_THREADS") {
      const Outcome t = run_child(
          folder, {VAREK_THRESHOLD_PROGRAM, "ti.out", "again_ti.out", "--share", "10"}, limits);
      EXPECT_EQ(t.status, 0) << t.err;
      EXPECT_EQ(t.err.substr(0, c.warning.size()), c.warning);
      EXPECT_EQ(t.err.find("VAREK_THREADS", c.warning.size()), std::string::npos) << t.err;
    }
  }
}

#ifdef VAREK_PYTHON_DIR
// A name that holds a NUL names no file at all: the call is wrong, as with
// Python's own file functions.
TEST(SettingFaults, PythonNameHoldingANulIsAValueError) {
  TempFolder folder;
  const std::string script =
      "import varek\n"
      "for call in (lambda: varek.run('a\\0b'), lambda: varek.read_training_image('a\\0b')):\n"
      "    try:\n"
      "        call()\n"
      "        print('returned')\n"
      "    except ValueError:\n"
      "        print('ValueError')\n"
      "    except Exception as e:\n"
      "        print(type(e).__name__)\n";
  Limits limits;
  limits.environment = {{"PYTHONPATH", VAREK_PYTHON_DIR}};
  const Outcome r = run_child(folder, {"/usr/bin/python3", "-c", script}, limits);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ValueError\nValueError\n");
}
#endif

}  // namespace
}  // namespace varek
