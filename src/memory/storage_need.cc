#include "storage_need.h"

#include <sys/resource.h>

namespace varek::memory {

namespace {

// The stack a thread gets without asking for a size: the stack limit, or
// 32 MiB when there is none; a guard page below it.
constexpr std::uint64_t unlimited_stack = std::uint64_t{32} << 20;
constexpr std::uint64_t guard = std::uint64_t{4} << 10;
// What a worker's own frames and its share of the allocator touch.
constexpr std::uint64_t thread_resident = std::uint64_t{256} << 10;

}  // namespace

StorageNeed thread_storage_need() {
  std::uint64_t stack = unlimited_stack;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    stack = static_cast<std::uint64_t>(limit.rlim_cur);
  }
  return {saturating_add(stack, guard), thread_resident};
}

}  // namespace varek::memory
