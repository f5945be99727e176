// An array of 32-bit floats that starts as all 0.0 without being written.
//
// The memory comes zeroed from the system (calloc), which gives the pages of
// a large array only as they are first written: a field of a large grid
// takes memory as its blocks are filled, not when it is made, so a run that
// ends early (a data file too short for its grid) never holds the grid's
// memory. A std::vector would write every 0.0 itself and so take every page
// at once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace varek::core {

class ZeroedFloats {
 public:
  using value_type = float;
  using size_type = std::size_t;
  using reference = float&;
  using const_reference = const float&;
  using iterator = float*;
  using const_iterator = const float*;

  ZeroedFloats() = default;
  // n values of 0.0. Throws std::bad_alloc when the memory cannot be had.
  explicit ZeroedFloats(std::size_t n) { take(n); }
  // A copy of the values.
  ZeroedFloats(const std::vector<float>& v) { copy_from(v.data(), v.size()); }
  ZeroedFloats(const ZeroedFloats& o) { copy_from(o.data_, o.size_); }
  ZeroedFloats(ZeroedFloats&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  ZeroedFloats& operator=(const ZeroedFloats& o) {
    if (this != &o) {
      ZeroedFloats copy(o);
      swap(copy);
    }
    return *this;
  }
  ZeroedFloats& operator=(ZeroedFloats&& o) noexcept {
    ZeroedFloats moved(std::move(o));
    swap(moved);
    return *this;
  }
  ZeroedFloats& operator=(const std::vector<float>& v) {
    ZeroedFloats copy(v);
    swap(copy);
    return *this;
  }
  ~ZeroedFloats() { std::free(data_); }

  void swap(ZeroedFloats& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  float* data() { return data_; }
  const float* data() const { return data_; }
  float& operator[](std::size_t i) { return data_[i]; }
  const float& operator[](std::size_t i) const { return data_[i]; }
  float* begin() { return data_; }
  float* end() { return data_ + size_; }
  const float* begin() const { return data_; }
  const float* end() const { return data_ + size_; }

  // The values compared as floats, one by one, as std::vector compares them.
  friend bool operator==(const ZeroedFloats& a, const ZeroedFloats& b) {
    return equal(a, b.data_, b.size_);
  }
  friend bool operator==(const ZeroedFloats& a, const std::vector<float>& b) {
    return equal(a, b.data(), b.size());
  }

 private:
  void take(std::size_t n) {
    if (n == 0) return;
    data_ = static_cast<float*>(std::calloc(n, sizeof(float)));
    if (data_ == nullptr) throw std::bad_alloc();
    size_ = n;
  }
  void copy_from(const float* values, std::size_t n) {
    take(n);
    if (n != 0) std::memcpy(data_, values, n * sizeof(float));
  }
  static bool equal(const ZeroedFloats& a, const float* b, std::size_t n) {
    if (a.size_ != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(a.data_[i] == b[i])) return false;
    }
    return true;
  }

  float* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace varek::core
