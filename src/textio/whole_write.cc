/*
 * Repeats write(2) until the bytes are all taken or a call fails.
 */
#include "whole_write.h"

#include <unistd.h>

#include <cerrno>

namespace varek::textio {

int write_whole(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      // Interrupted before any byte was taken, so data and n still hold.
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace varek::textio
