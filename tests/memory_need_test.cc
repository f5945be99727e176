// Memory a run needs and what the machine can give: the need worked out from
// the grid against what reserving really allocates, the probe's reading of
// the system's files, the check on given figures, and whole runs at the
// limits (a grid no machine holds, a data file far too short for its grid,
// an address-space limit).
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow_simulation.h"
#include "grid.h"
#include "lsor_solve.h"
#include "machine_memory.h"
#include "memory_grant.h"
#include "run_config.h"
#include "run_driver.h"
#include "run_model.h"
#include "child_run.h"
#include "test_support.h"
#include "worker_pool.h"

namespace textio = varek::textio;

namespace varek::flow {
namespace {

using varek::testing::parameter_file;
using varek::testing::TempFolder;
using varek::testing::grid_of;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Under AddressSanitizer the allocator is the sanitizer's: it keeps no malloc
// statistics, holds memory of its own (shadow, quarantine) and reserves
// terabytes of address space, so the memory the program takes cannot be
// measured there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#define SKIP_WHEN_SANITIZED() \
  if (sanitized) GTEST_SKIP() << "memory is not measured under AddressSanitizer"

// Bytes the allocator holds for the program, mapped chunks included.
std::uint64_t allocated_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.hblkhd + m.uordblks;
}

// The solves of a grid as the flow stage runs them: x, y, z, each skipped
// when it has a single block along its own axis.
std::vector<OrientedGrid> solves_of(int nx, int ny, int nz) {
  std::vector<OrientedGrid> s;
  for (const OrientedGrid& g : {OrientedGrid{nx, ny, nz, 1, 1, 1},
                                OrientedGrid{ny, nx, nz, 1, 1, 1},
                                OrientedGrid{nz, ny, nx, 1, 1, 1}}) {
    if (g.nx != 1) s.push_back(g);
  }
  return s;
}

TEST(StorageNeed, FieldIsOneFloatPerBlockAndUnboundedBeyondMemorySizes) {
  EXPECT_EQ(core::field_storage_need(grid_of(10, 20, 3)), (memory::StorageNeed{2400, 2400}));
  EXPECT_EQ(core::field_storage_need(grid_of(0, 20, 3)), (memory::StorageNeed{0, 0}));
  EXPECT_EQ(core::field_storage_need(grid_of(2147483647, 2147483647, 2147483647)),
            memory::StorageNeed::unbounded());
  // Sums stop at the largest need instead of wrapping.
  EXPECT_EQ(memory::StorageNeed::unbounded() + memory::StorageNeed({1, 1}), memory::StorageNeed::unbounded());
  EXPECT_EQ(memory::StorageNeed({3, 2}) * 4, (memory::StorageNeed{12, 8}));
}

TEST(StorageNeed, FieldsTakeNoMemoryUntilWritten) {
  SKIP_WHEN_SANITIZED();
  // 64 MiB of zeros: the allocator holds them, but the pages come only as
  // they are written.
  const core::Grid g = grid_of(4096, 4096, 1);
  const std::uint64_t before = allocated_bytes();
  core::Field f = core::make_field(g);
  EXPECT_GE(allocated_bytes() - before, 64 * MiB);
  ASSERT_EQ(f.values.size(), std::size_t{4096} * 4096);
  // mincore: how many of the field's pages are resident.
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(f.values.data()) + page - 1) / page * page;
  const std::size_t pages = (f.values.size() * sizeof(float) - page) / page;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(first), pages * page, resident.data()), 0);
  std::size_t in_memory = 0;
  for (unsigned char r : resident) in_memory += r & 1;
  EXPECT_LT(in_memory, pages / 100);
  EXPECT_EQ(f.values[12345], 0.0f);
  EXPECT_EQ(f(4096, 4096, 1), 0.0f);
}

// What LsorWorkspace::reserve allocates against what storage_need says it
// does, for both kernels, one solve after another and side by side. The
// need's threads are not the allocator's: each takes a stack.
struct WorkspaceCase {
  int nx, ny, nz;
  LsorKernel kernel;
  int threads;
  bool side_by_side = true;
};

TEST(StorageNeed, LineSolverWorkspaceAsReserveAllocates) {
  SKIP_WHEN_SANITIZED();
  constexpr LsorKernel fast = LsorKernel::fast, reference = LsorKernel::reference;
  const WorkspaceCase cases[] = {
      {40, 30, 5, fast, 1},   {40, 30, 5, fast, 2},       {40, 30, 5, fast, 4},
      {300, 3, 1, fast, 3},   {7, 50, 60, fast, 1},       {7, 50, 60, reference, 4},
      {512, 512, 8, fast, 2}, {2000, 1, 40, reference, 1},
      // Side by side turned off: one workspace on all the threads.
      {40, 30, 5, fast, 4, false}, {512, 512, 8, fast, 2, false},
  };
  for (const WorkspaceCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " x " +
                 std::to_string(c.nz) + (c.kernel == fast ? " fast" : " reference") + " on " +
                 std::to_string(c.threads) + (c.side_by_side ? "" : ", one after another"));
    const std::vector<OrientedGrid> solves = solves_of(c.nx, c.ny, c.nz);
    std::vector<std::size_t> row_lengths;
    for (const OrientedGrid& g : solves) row_lengths.push_back(static_cast<std::size_t>(g.nx));
    const std::size_t cells = static_cast<std::size_t>(c.nx) * c.ny * c.nz;
    const std::size_t row_capacity = static_cast<std::size_t>(std::max({c.nx, c.ny, c.nz}));
    const LsorKernel k = c.kernel;

    const memory::StorageNeed need =
        LsorWorkspace::storage_need(cells, row_capacity, solves, k, c.threads, c.side_by_side);
    // The threads are the run's pool's, counted with it: the workspace
    // starts none.
    core::WorkerPool pool(c.threads);
    const std::uint64_t before = allocated_bytes();
    {
      LsorWorkspace ws;
      ws.reserve(cells, row_capacity, row_lengths, k, pool.team(), c.side_by_side);
      const std::uint64_t taken = allocated_bytes() - before;
      const std::uint64_t expected = need.address_space;
      // Within 2% and 64 KiB: the allocator's own headers and rounding.
      EXPECT_NEAR(static_cast<double>(taken), static_cast<double>(expected),
                  0.02 * static_cast<double>(expected) + 65536.0);
    }
    EXPECT_LE(need.resident, need.address_space);
    EXPECT_GT(need.resident, 0u);
  }
}

TEST(MachineMemory, ReadsMeminfoAndStatusFields) {
  const std::string meminfo =
      "MemTotal:       24678060 kB\nMemFree:        23356820 kB\n"
      "MemAvailable:   1000 kB\nSwapTotal:      8 kB\nSwapFree:       24 kB\n";
  EXPECT_EQ(memory::meminfo_available(meminfo), std::optional<std::uint64_t>(1024 * 1024));
  EXPECT_EQ(memory::meminfo_available("MemTotal: 5 kB\nSwapFree: 1 kB\n"), std::nullopt);
  const std::string status =
      "Name:\tvarek\nVmPeak:\t    3060 kB\nVmSize:\t    2048 kB\nVmData:\t 360 kB\n";
  EXPECT_EQ(memory::kb_field(status, "VmSize"), std::optional<std::uint64_t>(2048 * 1024));
  EXPECT_EQ(memory::kb_field(status, "VmData"), std::optional<std::uint64_t>(360 * 1024));
  EXPECT_EQ(memory::kb_field(status, "VmSwap"), std::nullopt);
  EXPECT_EQ(memory::kb_field(status, "Vm"), std::nullopt);
  EXPECT_EQ(memory::left_under(100, 30), 70u);
  EXPECT_EQ(memory::left_under(100, 130), 0u);
}

TEST(MachineMemory, ControlGroupLimitsLessWhatTheyHold) {
  struct Case {
    memory::CgroupMemoryFiles files;
    std::optional<std::uint64_t> left;
  };
  const Case cases[] = {
      {{"max\n", "5000\n", "", false}, std::nullopt},
      {{"1000000\n", "300000\n", "anon 1\nfile 2\n", false}, 700000},
      // The inactive page cache is given back before the group is refused.
      {{"1000000\n", "300000\n", "active_file 9\ninactive_file 100000\n", false}, 800000},
      {{"1000000\n", "1200000\n", "", false}, 0},
      {{"9223372036854771712\n", "4923392\n", "", true}, std::nullopt},
      {{"2000000\n", "500000\n", "inactive_file 7\ntotal_inactive_file 100000\n", true}, 1600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.limit + " " + c.files.usage);
    EXPECT_EQ(memory::cgroup_left(c.files), c.left);
  }
}

TEST(MachineMemory, ControlGroupFoldersFromTheGroupUpToTheRoot) {
  using Folders = std::vector<std::pair<std::string, bool>>;
  auto folders = [](std::string_view text, std::string_view v2, std::string_view v1) {
    Folders out;
    for (const memory::CgroupFolder& f : memory::cgroup_folders(text, v2, v1)) out.emplace_back(f.path, f.version1);
    return out;
  };
  EXPECT_EQ(folders("0::/user.slice/run.scope\n", "/cg", ""),
            (Folders{{"/cg/user.slice/run.scope", false},
                     {"/cg/user.slice", false},
                     {"/cg", false}}));
  EXPECT_EQ(folders("0::/\n", "/cg", ""), (Folders{{"/cg", false}}));
  EXPECT_EQ(folders("0::/../other\n", "/cg", ""), (Folders{{"/cg", false}}));
  EXPECT_EQ(folders("5:cpu,memory:/jobs/a\n4:pids:/x\n0::/\n", "", "/m"),
            (Folders{{"/m/jobs/a", true}, {"/m/jobs", true}, {"/m", true}}));
  EXPECT_EQ(folders("4:memory:/j\n0::/k\n", "/u", "/m"),
            (Folders{{"/m/j", true}, {"/m", true}, {"/u/k", false}, {"/u", false}}));
}

TEST(MachineMemory, FitsOnlyWithinEveryBound) {
  const memory::StorageNeed need{5000, 3000};
  struct Case {
    memory::MemoryAvailable available;
    bool fits;
  };
  const Case cases[] = {
      {{}, true},
      {{3000, std::nullopt, std::nullopt, std::nullopt}, true},
      {{2999, std::nullopt, std::nullopt, std::nullopt}, false},
      {{std::nullopt, 3000, std::nullopt, std::nullopt}, true},
      {{std::nullopt, 2999, std::nullopt, std::nullopt}, false},
      {{std::nullopt, std::nullopt, 5000, std::nullopt}, true},
      {{std::nullopt, std::nullopt, 4999, std::nullopt}, false},
      {{std::nullopt, std::nullopt, std::nullopt, 5000}, true},
      {{std::nullopt, std::nullopt, std::nullopt, 4999}, false},
      // The memory bounds are for what is written, the limits for what is allocated.
      {{4000, 4000, 6000, 6000}, true},
      {{4000, 4000, 4000, 6000}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(memory::fits(need, cases[i].available), cases[i].fits);
  }
}

// In a child under an address-space limit of 64 MiB more than it holds:
// the probe sees that much left, and a need within it passes the check.
void check_under_a_small_address_space_limit(const memory::StorageNeed& need) {
  std::ifstream in("/proc/self/status");
  std::stringstream status;
  status << in.rdbuf();
  const std::uint64_t held = memory::kb_field(status.str(), "VmSize").value_or(0);
  const rlim_t bytes = static_cast<rlim_t>(held + 64 * MiB);
  const rlimit limit{bytes, bytes};
  if (held == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(100);
  const memory::MemoryAvailable available = memory::probe_available_memory();
  if (!available.address_space || *available.address_space > 64 * MiB ||
      *available.address_space < 32 * MiB) {
    std::_Exit(101);
  }
  textio::require_memory(need, available);
  std::_Exit(0);
}

TEST(MachineMemoryDeathTest, SmallAddressSpaceLimit) {
  EXPECT_EXIT(check_under_a_small_address_space_limit({MiB, MiB}), ::testing::ExitedWithCode(0),
              "^$");
  // Little to write, but more to allocate than the limit leaves.
  EXPECT_EXIT(check_under_a_small_address_space_limit({256 * MiB, MiB}),
              ::testing::ExitedWithCode(41),
              "^varek: severe \\(41\\): insufficient virtual memory\n$");
}

// A run of the program through fork and exec, so that its own peak resident
// memory can be read.
using varek::testing::ChildRun;

ChildRun run_child(const TempFolder& folder, const std::string& parameter_file_name,
                   std::optional<rlim_t> address_space_limit = std::nullopt) {
  varek::testing::ChildLimits limits;
  limits.address_space = address_space_limit;
  return varek::testing::run_child(folder, {VAREK_PROGRAM, parameter_file_name}, limits);
}

std::string grid_parameters(const std::string& counts) {
  return parameter_file("k.dat", "1", "ti.out", counts, "0 0 0", "1 1 1", "0.5");
}

const std::string five_records = "title\n1\nperm\n1\n1\n1\n1\n1\n";
const std::string fatal_41 = "varek: severe (41): insufficient virtual memory\n";

// The whole run's need as the run driver works it out for the program run
// here, which reads the same environment as this test.
memory::StorageNeed run_need(const core::Grid& g) { return run::run_storage_need(g, run::read_run_config()); }

TEST(MemoryLimits, GridNoMachineHoldsEndsWithFatal41BeforeTakingAnything) {
  for (const char* counts : {"65536 65536 1", "2147483647 2 1"}) {
    SCOPED_TRACE(counts);
    TempFolder dir;
    dir.write("p.par", grid_parameters(counts));
    dir.write("k.dat", five_records);
    const ChildRun r = run_child(dir, "p.par");
    EXPECT_EQ(r.status, 41);
    EXPECT_EQ(r.err, fatal_41);
    EXPECT_EQ(r.out.find("flow simulating"), std::string::npos);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"p.par", "k.dat"}));
    // Nothing of the grid's 51 GB was taken: the program's own few megabytes.
    if (!sanitized) {
      EXPECT_LT(r.peak_kb, 64 * 1024);
    }
  }
}

TEST(MemoryLimits, DataFileFarTooShortEndsWithFatal24WithoutTheGridsMemory) {
  // 90 million blocks, some 10 GB of storage; the data file holds five.
  const core::Grid g = grid_of(3000, 3000, 10);
  if (!memory::fits(run_need(g), memory::probe_available_memory())) {
    GTEST_SKIP() << "this machine cannot hold a run of 3000 x 3000 x 10 blocks";
  }
  TempFolder dir;
  dir.write("p.par", grid_parameters("3000 3000 10"));
  dir.write("k.dat", five_records);
  const ChildRun r = run_child(dir, "p.par");
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(r.err, "varek: severe (24): end-of-file during read, unit 1, file k.dat\n");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"p.par", "k.dat"}));
  // Its three fields alone would be 1080 MB.
  if (!sanitized) {
    EXPECT_LT(r.peak_kb, 128 * 1024);
  }
}

TEST(MemoryLimits, AddressSpaceLimitBelowTheNeedEndsWithFatal41) {
  SKIP_WHEN_SANITIZED();
  // 8 million blocks need well over 512 MiB of address space; a small grid
  // runs under the same limit.
  const rlim_t limit = 512 * MiB;
  ASSERT_GT(run_need(grid_of(1000, 1000, 8)).address_space, limit + limit / 4);
  {
    TempFolder dir;
    dir.write("p.par", grid_parameters("1000 1000 8"));
    dir.write("k.dat", five_records);
    const ChildRun r = run_child(dir, "p.par", limit);
    EXPECT_EQ(r.status, 41);
    EXPECT_EQ(r.err, fatal_41);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"p.par", "k.dat"}));
  }
  {
    TempFolder dir;
    dir.write("p.par", grid_parameters("3 2 1"));
    dir.write("k.dat", "title\n1\nperm\n1\n2\n3\n4\n5\n6\n");
    const ChildRun r = run_child(dir, "p.par", limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists("ti.out"));
  }
}

TEST(MemoryLimits, PeakResidentMemoryOfARunIsWithinItsNeed) {
  SKIP_WHEN_SANITIZED();
  // An independent measure of the need: the kernel's count of the pages a
  // whole run of 450000 blocks held at its peak. The need is an upper bound
  // (the data file's window, threads' stacks), close to the peak for a grid
  // of this size.
  const int nx = 150, ny = 150, nz = 20;
  std::string data = "title\n1\nperm\n";
  for (std::int64_t b = 0; b < nx * ny * nz; ++b) {
    data += std::to_string(1.0 + 0.25 * static_cast<double>((b * 7919) % 13)) + "\n";
  }
  TempFolder dir;
  dir.write("p.par", grid_parameters("150 150 20"));
  dir.write("k.dat", data);
  const ChildRun r = run_child(dir, "p.par");
  ASSERT_EQ(r.status, 0) << r.err;
  const double need_kb = static_cast<double>(run_need(grid_of(nx, ny, nz)).resident) / 1024.0;
  // The program itself (code, libraries) is not storage: a few megabytes.
  EXPECT_LE(static_cast<double>(r.peak_kb), need_kb + 16 * 1024);
  EXPECT_GE(static_cast<double>(r.peak_kb), 0.5 * need_kb);
}

}  // namespace
}  // namespace varek::flow
