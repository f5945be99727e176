// How much memory a run's storage takes, worked out from the same sizes its
// allocations use, so that a run can know before it takes any of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace varek::memory {

// Sums and products of sizes that stop at the largest value instead of
// wrapping, so that a grid far beyond any machine still has a need: the
// largest one.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return a > most - b ? most : a + b;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > most / b ? most : a * b;
}

// Bytes of storage: the address space it holds (every byte allocated) and the
// memory it can make resident (the bytes written: a page that is never
// written takes no memory, which matters for storage that comes zeroed from
// the system or is written only as far as a solve needs).
struct StorageNeed {
  std::uint64_t address_space = 0;
  std::uint64_t resident = 0;

  // More than any machine has.
  static StorageNeed unbounded() {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return {most, most};
  }

  StorageNeed& operator+=(const StorageNeed& o) {
    address_space = saturating_add(address_space, o.address_space);
    resident = saturating_add(resident, o.resident);
    return *this;
  }
  friend StorageNeed operator+(StorageNeed a, const StorageNeed& b) { return a += b; }
  friend StorageNeed operator*(const StorageNeed& a, std::uint64_t n) {
    return {saturating_mul(a.address_space, n), saturating_mul(a.resident, n)};
  }
  friend bool operator==(const StorageNeed&, const StorageNeed&) = default;
};

// `count` values of `bytes_each` bytes, every one of them written.
inline StorageNeed written_array(std::uint64_t count, std::uint64_t bytes_each) {
  const std::uint64_t bytes = saturating_mul(count, bytes_each);
  return {bytes, bytes};
}

// The larger of two needs, part by part: storage that is reused, such as a
// workspace that serves one solve and then another, takes what the larger
// use takes.
inline StorageNeed larger(const StorageNeed& a, const StorageNeed& b) {
  return {std::max(a.address_space, b.address_space), std::max(a.resident, b.resident)};
}

// One thread started: the address space of its stack and the little memory
// that it and the allocator's own storage for it touch.
StorageNeed thread_storage_need();

}  // namespace varek::memory
