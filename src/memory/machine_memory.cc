/*
 * Measures how many bytes the process can still take under each of several independent bounds, and
 * tests a storage need against them. The probe reads the kernel's files whole and hands their text
 * to the parsing functions, which open nothing themselves and return views into the caller's text
 * where they can. Each bound is gathered on its own, so one that cannot be read leaves the others
 * in force. The result is a snapshot: nothing is reserved, and later allocations make it stale.
 */
#include "machine_memory.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace varek::memory {

namespace {

// Streams to the end instead of asking for a size first, because files under /proc report a size
// of zero. A file that opens but holds nothing gives an empty string, not an empty optional.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// stat follows symbolic links, so a link to a folder counts as one.
bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string_view trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Reads the leading digits and ignores what follows them: "12 kB" gives 12. Text such as "max", a
// minus sign, nothing but blanks, or a number above 2^64 - 1 gives an empty result.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  s = trim(s);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end == s.data()) return std::nullopt;
  return v;
}

// The value after `key` at the start of a line of `text` ("key value" or
// "key: value ...").
std::optional<std::string_view> line_value(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    // The blank after the key stops a longer name that begins with it from matching, and the size
    // test keeps that index inside the line. The blank stays in the returned text, so callers trim
    // it.
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        (line[key.size()] == ' ' || line[key.size()] == '\t')) {
      return line.substr(key.size());
    }
    at = end + 1;
  }
  return std::nullopt;
}

// A limit of version 1 that is this large or more is none: "unlimited" is
// shown as the largest page count in bytes, just under 2^63.
constexpr std::uint64_t v1_unlimited = std::uint64_t{1} << 62;

// Works from the soft limit, the one the kernel enforces. When the held amount cannot be found it
// counts as 0, so the whole limit is reported as left.
std::optional<std::uint64_t> limit_left(int resource, std::string_view status,
                                        std::string_view held_key) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const std::uint64_t held = kb_field(status, held_key).value_or(0);
  return left_under(static_cast<std::uint64_t>(limit.rlim_cur), held);
}

}  // namespace

std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key) {
  // line_value wants a blank straight after the key, so the colon has to be part of it; "VmSize"
  // alone would never match "VmSize:".
  const std::string with_colon = std::string(key) + ":";
  const std::optional<std::string_view> rest = line_value(text, with_colon);
  if (!rest) return std::nullopt;
  std::string_view v = trim(*rest);
  // Without a unit, find gives npos and substr keeps the whole value. "123 kB" becomes 123, then
  // 123 * 1024 = 125952 bytes.
  const std::size_t unit = v.find(' ');
  const std::optional<std::uint64_t> n = whole_number(v.substr(0, unit));
  if (!n) return std::nullopt;
  return saturating_mul(*n, 1024);
}

std::optional<std::uint64_t> meminfo_available(std::string_view meminfo) {
  // A missing MemAvailable empties the result even when SwapFree is there, which sends the probe
  // to sysinfo; a missing SwapFree only counts as no swap.
  const std::optional<std::uint64_t> available = kb_field(meminfo, "MemAvailable");
  if (!available) return std::nullopt;
  return saturating_add(*available, kb_field(meminfo, "SwapFree").value_or(0));
}

std::uint64_t left_under(std::uint64_t limit, std::uint64_t used) {
  return used >= limit ? 0 : limit - used;
}

std::optional<std::uint64_t> cgroup_left(const CgroupMemoryFiles& files) {
  if (!files.version1 && trim(files.limit) == "max") return std::nullopt;
  const std::optional<std::uint64_t> limit = whole_number(files.limit);
  if (!limit || (files.version1 && *limit >= v1_unlimited)) return std::nullopt;
  std::uint64_t used = whole_number(files.usage).value_or(0);
  std::optional<std::string_view> inactive;
  // Version 1 keeps separate totals that include the groups below, so those are preferred there;
  // version 2's plain figure already includes them.
  if (files.version1) inactive = line_value(files.stat, "total_inactive_file");
  if (!inactive) inactive = line_value(files.stat, "inactive_file");
  // Usage and statistics come from separate reads and may disagree, so the subtraction is capped
  // to keep the unsigned value from wrapping. With a limit of 1000, a usage of 700 and 200
  // inactive, used is 500 and 500 are left.
  if (inactive) used -= std::min(used, whole_number(*inactive).value_or(0));
  return left_under(*limit, used);
}

// With the version 2 root at /sys/fs/cgroup, the line "0::/a/b" gives /sys/fs/cgroup/a/b,
// /sys/fs/cgroup/a and /sys/fs/cgroup, in that order. A hierarchy whose root is passed empty is
// skipped.
std::vector<CgroupFolder> cgroup_folders(std::string_view proc_self_cgroup,
                                         std::string_view v2_root,
                                         std::string_view v1_memory_root) {
  std::vector<CgroupFolder> folders;
  std::size_t at = 0;
  while (at < proc_self_cgroup.size()) {
    std::size_t end = proc_self_cgroup.find('\n', at);
    if (end == std::string_view::npos) end = proc_self_cgroup.size();
    const std::string_view line = proc_self_cgroup.substr(at, end - at);
    at = end + 1;
    // hierarchy-ID:controller-list:path
    const std::size_t c1 = line.find(':');
    // A missing first colon carries npos into c2, so the one test below rejects both malformed
    // cases. Later colons stay in the path.
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, c1);
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    std::string_view path = line.substr(c2 + 1);
    bool version1 = false;
    // Version 2's entry is the one with hierarchy 0 and no controllers.
    if (id == "0" && controllers.empty()) {
      if (v2_root.empty()) continue;
    } else {
      bool memory = false;
      // Compares whole names between commas. For "cpu,memory" b goes 0, 4, 11, and 11 is past the
      // size of 10, which ends the loop.
      for (std::size_t b = 0; b <= controllers.size();) {
        std::size_t e = controllers.find(',', b);
        if (e == std::string_view::npos) e = controllers.size();
        memory = memory || controllers.substr(b, e - b) == "memory";
        b = e + 1;
      }
      if (!memory || v1_memory_root.empty()) continue;
      version1 = true;
    }
    const std::string root(version1 ? v1_memory_root : v2_root);
    // A group outside the process's view (a path through "..") is bounded at
    // least by the root it sees.
    if (path.empty() || path[0] != '/' || path.find("/..") != std::string_view::npos) path = "/";
    // The group itself, then each group above it, up to the root.
    for (;;) {
      while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
      folders.push_back({path == "/" ? root : root + std::string(path), version1});
      if (path == "/") break;
      // The path starts with '/' here, so a slash is found; one at position 0 means the parent is
      // the root.
      const std::size_t slash = path.rfind('/');
      path = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    }
  }
  return folders;
}

MemoryAvailable probe_available_memory() {
  MemoryAvailable available;

  if (const std::optional<std::string> meminfo = read_text("/proc/meminfo")) {
    available.memory = meminfo_available(*meminfo);
  }
  if (!available.memory) {
    struct sysinfo info {};
    if (::sysinfo(&info) == 0) {
      // A unit of 0 is taken as bytes, or the product would report no memory at all.
      const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
      available.memory = saturating_mul(
          saturating_add(saturating_add(info.freeram, info.bufferram), info.freeswap), unit);
    }
  }

  const std::string status = read_text("/proc/self/status").value_or("");
  available.address_space = limit_left(RLIMIT_AS, status, "VmSize");
  available.data = limit_left(RLIMIT_DATA, status, "VmData");

  if (const std::optional<std::string> groups = read_text("/proc/self/cgroup")) {
    // Version 2 at /sys/fs/cgroup, or beside version 1 at /sys/fs/cgroup/unified.
    std::string v2_root;
    // This file exists at the top of a version 2 mount, so it tells one from a folder that only
    // holds version 1 mounts.
    if (std::ifstream("/sys/fs/cgroup/cgroup.controllers")) {
      v2_root = "/sys/fs/cgroup";
    } else if (is_folder("/sys/fs/cgroup/unified")) {
      v2_root = "/sys/fs/cgroup/unified";
    }
    const std::string v1_root = is_folder("/sys/fs/cgroup/memory") ? "/sys/fs/cgroup/memory" : "";
    for (const CgroupFolder& folder : cgroup_folders(*groups, v2_root, v1_root)) {
      CgroupMemoryFiles files;
      files.version1 = folder.version1;
      const std::optional<std::string> limit = read_text(
          folder.path + (folder.version1 ? "/memory.limit_in_bytes" : "/memory.max"));
      // A folder without a limit file, as the version 2 root is, adds no bound, and the groups
      // above it are still looked at.
      if (!limit) continue;
      files.limit = *limit;
      files.usage = read_text(folder.path + (folder.version1 ? "/memory.usage_in_bytes"
                                                             : "/memory.current"))
                        .value_or("");
      files.stat = read_text(folder.path + "/memory.stat").value_or("");
      if (const std::optional<std::uint64_t> left = cgroup_left(files)) {
        // Every group on the way up binds the process, so the smallest remainder wins: 300 left in
        // its own group and 200 in the parent gives 200. The first one found starts the minimum.
        available.cgroup = std::min(available.cgroup.value_or(*left), *left);
      }
    }
  }
  return available;
}

bool fits(const StorageNeed& need, const MemoryAvailable& available) {
  // A bound that is absent passes, and a need exactly equal to the bound still fits.
  const auto within = [](std::uint64_t bytes, const std::optional<std::uint64_t>& bound) {
    return !bound || bytes <= *bound;
  };
  return within(need.resident, available.memory) && within(need.resident, available.cgroup) &&
         within(need.address_space, available.address_space) &&
         within(need.address_space, available.data);
}

}  // namespace varek::memory
