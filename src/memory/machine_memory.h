// What the machine can give the process, and whether storage fits in it.
//
// Every storage that can be large asks here before it is taken: the run's
// fields, the solver's and the writer's working storage, and a buffer of the
// text layer that grows for a long record (textio/memory_grant.h). Storage
// that does not fit is refused with the fatal condition "insufficient
// virtual memory" before any of it is taken, rather than the process being
// stopped by the system part way through, after minutes of swapping, or
// killed outright under a control group's limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage_need.h"

namespace varek::memory {

// The bytes this process can still take, under each bound the machine puts
// on it; an empty one is a bound there is not (or that cannot be read).
struct MemoryAvailable {
  std::optional<std::uint64_t> memory;         // physical memory and swap not in use
  std::optional<std::uint64_t> cgroup;         // below its control groups' memory limits
  std::optional<std::uint64_t> address_space;  // below RLIMIT_AS
  std::optional<std::uint64_t> data;           // below RLIMIT_DATA
};

// Reads the bounds from /proc/meminfo (or sysinfo), the resource limits less
// what /proc/self/status says the process holds, and the memory limits of
// the process's control groups (version 2, and version 1's memory
// controller) less what they hold.
MemoryAvailable probe_available_memory();

// Whether storage with this need can be had: what it writes within the
// memory and the control groups' limits, what it allocates within the
// address-space and data limits.
bool fits(const StorageNeed& need, const MemoryAvailable& available);

// The pieces of the probe, on the text of the files it reads.

// MemAvailable plus SwapFree of /proc/meminfo, in bytes.
std::optional<std::uint64_t> meminfo_available(std::string_view meminfo);
// A "Key:   123 kB" line's value in bytes (/proc/meminfo, /proc/self/status).
std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key);
// A limit less what is used (nothing left when the use is over it).
std::uint64_t left_under(std::uint64_t limit, std::uint64_t used);

// A control group's memory files: the limit ("max" is none), the use, and
// its statistics, whose inactive page cache the kernel gives back before it
// refuses the group memory.
struct CgroupMemoryFiles {
  std::string limit, usage, stat;
  bool version1 = false;  // memory.limit_in_bytes and kin
};
// What the group can still take; empty when it has no limit.
std::optional<std::uint64_t> cgroup_left(const CgroupMemoryFiles& files);
// The folders whose memory limits bound the process, from its own group up
// to the hierarchy's root, as /proc/self/cgroup names them; `v2_root` and
// `v1_memory_root` are where the hierarchies are mounted.
struct CgroupFolder {
  std::string path;
  bool version1 = false;
};
std::vector<CgroupFolder> cgroup_folders(std::string_view proc_self_cgroup,
                                         std::string_view v2_root,
                                         std::string_view v1_memory_root);

}  // namespace varek::memory
