#include "replacing_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace varek::textio {

namespace {

using detail::open_retrying;

// The file itself, emptied: where no new file can take its place.
int open_in_place(const std::string& name) {
  return open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

ReplacingFiles::~ReplacingFiles() { remove_all(); }

void ReplacingFiles::remove_all() {
  for (Entry& e : entries_) {
    if (e.file.slot >= 0) detail::remove_file_beside(e.file);
  }
  entries_.clear();
}

int ReplacingFiles::begin(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  try {
    entries_.reserve(entries_.size() + 1);
    entries_.push_back(Entry{name, {}});
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  Entry& entry = entries_.back();
  const auto give_up = [&](int error) {
    entries_.pop_back();
    errno = error;
    return -1;
  };
  struct stat old;
  bool exists = true;
  if (::lstat(name.c_str(), &old) != 0) {
    // A name that cannot be looked at (a folder that may not be searched)
    // is the open's to report; a missing folder, the create's.
    if (errno != ENOENT) {
      const int fd = open_in_place(name);
      return fd >= 0 ? fd : give_up(errno);
    }
    exists = false;
  }
  if (exists && (!S_ISREG(old.st_mode) || old.st_nlink != 1)) {
    const int fd = open_in_place(name);
    return fd >= 0 ? fd : give_up(errno);
  }
  if (exists) {
    // Replacing takes only the folder's permission; a file that could not
    // be written in place is not replaced either.
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return give_up(errno);
    ::close(fd);
  }
  if (detail::create_file_beside(name, exists ? &old : nullptr, entry.file)) return entry.file.fd;
  // Only a folder where no new file may be made is written in place; want
  // of space or of inodes fails, and the earlier file stays.
  const int error = errno;
  if (error != EACCES && error != EPERM) return give_up(error);
  const int fd = open_in_place(name);
  return fd >= 0 ? fd : give_up(errno);
}

int ReplacingFiles::put_in_place(std::string& failed) {
  for (Entry& e : entries_) {
    if (e.file.slot < 0) continue;
    if (!detail::rename_file_beside(e.file, e.name)) {
      const int error = errno;
      try {
        failed = e.name;
      } catch (const std::bad_alloc&) {
        failed.clear();
      }
      remove_all();
      return error;
    }
  }
  entries_.clear();
  return 0;
}

}  // namespace varek::textio
