#include "replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <string_view>

#include "fatal.h"

namespace varek::textio::detail {

namespace {

// The conditions of a file that cannot be created or opened for writing.
[[noreturn]] void creation_failed(int error, int unit, std::string_view name) {
  if (error == EACCES || error == EPERM) fatal(Fatal::permission_denied, unit, name);
  fatal(Fatal::open_failure, unit, name);
}

// Whether a file that could not be created beside the one to be replaced
// could not be created in that folder at all, whatever its name: then, and
// only then, the file is written in place.
bool no_file_can_be_made(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

// The plain file of this name, written in place: opened (or created) without
// being emptied yet.
Replacement in_place(int unit, const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) creation_failed(errno, unit, path);
  struct stat info;
  const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  Replacement r;
  r.fd = fd;
  r.empty_before_writing = plain;
  return r;
}

}  // namespace

Replacement open_replacement(int unit, const std::string& path) {
  // Precondition: a valid name.
  assert(!path.empty() && path.find('\0') == std::string::npos);
  struct stat old;
  bool exists = true;
  if (::lstat(path.c_str(), &old) != 0) {
    // A name that cannot be looked at (a folder that may not be searched, a
    // name too long, ...) is the open's to report.
    if (errno != ENOENT) return in_place(unit, path);
    exists = false;
  }
  if (exists && (!S_ISREG(old.st_mode) || old.st_nlink != 1)) return in_place(unit, path);
  if (exists) {
    // Replacing takes only the folder's permission; a file that could not
    // be written in place is not replaced either.
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) creation_failed(errno, unit, path);
    ::close(fd);
  }
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (base == path.size()) return in_place(unit, path);

  // The file beside is ".<name>.varek-XXXXXX"; where that is too long for a
  // folder entry (a name of 243 characters or more), ".varek-XXXXXX".
  Replacement r;
  if (!create_file_beside(path, exists ? &old : nullptr, r.beside)) {
    const int error = errno;
    if (error == ENOMEM) fatal_out_of_memory();
    // No file can be made in that folder at all (one that may not be
    // written, a read-only file system, a missing folder, a name too long
    // even for the short form): writing in place says why, or does what can
    // be done.
    if (no_file_can_be_made(error) || error == EEXIST) return in_place(unit, path);
    // Anything else (no space or inode left, a quota, too many open files)
    // would fail the file written in place just the same, after emptying
    // it: the earlier file is kept whole instead.
    if (error == ENOSPC || error == EDQUOT) fatal(Fatal::write_error, unit, path);
    creation_failed(error, unit, path);
  }
  r.fd = r.beside.fd;
  return r;
}

}  // namespace varek::textio::detail
