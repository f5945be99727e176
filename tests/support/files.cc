/*
 * Reads go through a stream and writes through a bare descriptor, so that write_file can hand
 * short contents to the kernel in a single call and report a failing close.
 */
#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace varek::testing {

std::optional<std::string> read_file_if_there(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  // An empty file inserts nothing and sets the failbit of `s`, yet str() still gives "", not
  // nullopt.
  s << in.rdbuf();
  return s.str();
}

std::string read_file(const std::filesystem::path& path) {
  return read_file_if_there(path).value_or("");
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A return of 0 also ends the loop, which would otherwise spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes);
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  return ::close(fd) == 0 && written;
}

std::vector<std::string> files_beside(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(".varek-") != std::string::npos) names.push_back(name);
  }
  return names;
}

}  // namespace varek::testing
