/*
 * Opens a file read-only, takes its length from fstat and maps it whole. The constructor either
 * leaves a usable mapping behind or ends in one of the text layer's fatal conditions, and the
 * destructor undoes the mapping. The descriptor is needed only inside the constructor, since a
 * mapping outlives the descriptor it was made from.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fatal.h"

namespace varek::model {

MappedFile::MappedFile(int unit, std::string_view name) {
  // A NUL inside the name would cut it short at c_str(), and a different file would be opened.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    textio::fatal(textio::Fatal::file_name_error, unit, name);
  }
  name_.assign(name);
  int fd;
  do {
    fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    switch (errno) {
      case ENOENT: textio::fatal(textio::Fatal::file_not_found, unit, name);
      case EACCES:
      case EPERM: textio::fatal(textio::Fatal::permission_denied, unit, name);
      case ENAMETOOLONG: textio::fatal(textio::Fatal::file_name_error, unit, name);
      default: textio::fatal(textio::Fatal::open_failure, unit, name);
    }
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    textio::fatal(textio::Fatal::open_failure, unit, name);
  }
  size_ = static_cast<std::size_t>(info.st_size);
  // mmap refuses a length of zero, so an empty file keeps data_ null: bytes() is then an empty
  // view and the destructor has nothing to unmap.
  if (size_ > 0) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      textio::fatal(errno == ENOMEM ? textio::Fatal::insufficient_memory
                                    : textio::Fatal::read_error,
                    unit, name);
    }
    // Read front to back, mostly once.
    ::madvise(p, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(p);
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace varek::model
