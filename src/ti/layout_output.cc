/*
 * Collects a file's bytes in a fixed buffer and passes them to write_whole when it fills. The
 * first error stays in error_ and turns later calls into no-ops, so callers may write without
 * checking and learn the result from close, which has to come last because it writes the
 * remainder.
 */
#include "layout_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "problem.h"
#include "whole_write.h"

namespace varek::ti::detail {

namespace {
// Large enough that the writes cost little beside the formatting.
constexpr std::size_t buffer_bytes = std::size_t{1} << 20;
}  // namespace

LayoutOutput::LayoutOutput(textio::ReplacingFiles& files, const std::string& name)
    : shown_(textio::shown_name(name)) {
  fd_ = files.begin(name);
  if (fd_ < 0) {
    error_ = errno != 0 ? errno : EIO;
    return;
  }
  buffer_.resize(buffer_bytes);
}

LayoutOutput::~LayoutOutput() {
  // Bytes still buffered are dropped here; only close writes them.
  if (fd_ >= 0) ::close(fd_);
}

void LayoutOutput::flush() {
  if (used_ == 0 || error_ != 0) return;
  if (const int e = textio::write_whole(fd_, std::string_view(buffer_.data(), used_))) error_ = e;
  used_ = 0;
}

void LayoutOutput::bytes(const void* data, std::size_t n) {
  if (!ok()) return;
  const char* from = static_cast<const char*>(data);
  // A full buffer is flushed only when more bytes follow: 2.5 MiB into an empty buffer makes two
  // writes and leaves 0.5 MiB for close.
  while (n > 0) {
    if (used_ == buffer_.size()) {
      flush();
      if (error_ != 0) return;
    }
    const std::size_t take = std::min(n, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, from, take);
    used_ += take;
    from += take;
    n -= take;
  }
}

textio::Outcome LayoutOutput::close() {
  if (fd_ < 0) {
    return textio::Outcome::failure(shown_ + ": cannot create the file (" +
                                    std::strerror(error_) + ")");
  }
  flush();
  const int fd = fd_;
  // Cleared first, so that the destructor does not close the descriptor a second time.
  fd_ = -1;
  const bool closed = ::close(fd) == 0;
  if (error_ == 0 && !closed) error_ = errno != 0 ? errno : EIO;
  if (error_ != 0) {
    return textio::Outcome::failure(shown_ + ": cannot write the file (" +
                                    std::strerror(error_) + ")");
  }
  return textio::Outcome::success();
}

}  // namespace varek::ti::detail
