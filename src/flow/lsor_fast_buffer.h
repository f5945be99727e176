// The storage of the fast kernel's arrays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "storage_need.h"

namespace varek::flow::lsor_fast_detail {

// A buffer of trivially constructible values, aligned for vector loads and
// left untouched until used, so that pages a solve never needs are never
// faulted in. Buffers of 2 MiB and more are aligned to 2 MiB and offered to
// the kernel as huge pages: a sweep walks many megabytes in a few dozen
// streams, and with small pages the address translations miss.
template <class T>
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { release(); }

  void allocate(std::size_t n) {
    release();
    if (n == 0) return;
    align_ = alignment(n * sizeof(T));
    bytes_ = padded(n * sizeof(T), align_);
    data_ = static_cast<T*>(::operator new(bytes_, std::align_val_t{align_}));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (align_ == huge_page) madvise(data_, bytes_, MADV_HUGEPAGE);
#endif
    size_ = n;
  }
  T* data() const { return data_; }
  std::size_t size() const { return size_; }

  // What allocate(n) takes when at most its first `written` values are ever
  // written: an aligned allocation may hold up to its alignment more address
  // space, and a write takes the whole page it falls in (a huge page for a
  // buffer offered as huge pages).
  static memory::StorageNeed need(std::uint64_t n, std::uint64_t written) {
    if (n == 0) return {};
    const std::uint64_t bytes = memory::saturating_mul(n, sizeof(T));
    const std::uint64_t align = alignment(bytes);
    const std::uint64_t held = memory::saturating_add(padded(bytes, align), align);
    const std::uint64_t page = align == huge_page ? huge_page : small_page;
    const std::uint64_t w = memory::saturating_mul(std::min(written, n), sizeof(T));
    std::uint64_t touched = padded(w, page);
    if (w != 0 && page == small_page) touched = memory::saturating_add(touched, small_page);
    return {held, std::min(touched, held)};
  }

 private:
  static constexpr std::size_t huge_page = std::size_t{2} << 20;
  static constexpr std::size_t small_page = std::size_t{4} << 10;

  static std::uint64_t alignment(std::uint64_t bytes) {
    return bytes >= huge_page ? huge_page : std::uint64_t{64};
  }
  static std::uint64_t padded(std::uint64_t bytes, std::uint64_t align) {
    return memory::saturating_mul(memory::saturating_add(bytes, align - 1) / align, align);
  }

  void release() {
    if (data_ != nullptr) ::operator delete(data_, std::align_val_t{align_});
    data_ = nullptr;
    size_ = 0;
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
  std::size_t align_ = 64;
};

}  // namespace varek::flow::lsor_fast_detail
