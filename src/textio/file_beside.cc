#include "file_beside.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "removal_signals.h"

namespace varek::textio::detail {

namespace {

// The path of a file made beside the one it is to replace, kept where a fatal
// end or a signal handler can reach it at any moment, on any thread: a fixed
// buffer, claimed and armed through an atomic. Only an armed slot's path is
// complete and names a file this process made.
struct UnfinishedFile {
  enum : int { free_slot, claimed, armed };
  std::atomic<int> state{free_slot};
  char path[4096];

  void arm() { state.store(armed); }
  void release() { state.store(free_slot); }
};
static_assert(std::atomic<int>::is_always_lock_free);

// A run writes one such file; the picture tool writes its whole set beside
// the files it replaces before it puts any in place (a .vti file and three
// pictures for each of up to 12 layers, three more for the grid), and a few
// more leave room for tests. A unit that finds no free slot writes in place.
UnfinishedFile unfinished_files[48];

UnfinishedFile* claim_unfinished_file(const std::string& path) {
  if (path.size() >= sizeof UnfinishedFile::path) return nullptr;
  for (UnfinishedFile& f : unfinished_files) {
    int expected = UnfinishedFile::free_slot;
    if (f.state.compare_exchange_strong(expected, UnfinishedFile::claimed)) {
      std::memcpy(f.path, path.c_str(), path.size() + 1);
      return &f;
    }
  }
  return nullptr;
}

// Six characters from 62 that no other process can foresee.
std::string unforeseeable_suffix() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // The system has no random bytes yet: the clock, the process and a count,
    // mixed (the exclusive create still keeps an existing file safe).
    static std::atomic<std::uint64_t> count{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 48) ^
                      (count.fetch_add(1) * 0x9E3779B97F4A7C15u);
    for (unsigned char& b : bytes) {
      x += 0x9E3779B97F4A7C15u;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      b = static_cast<unsigned char>((z ^ (z >> 31)) >> 56);
    }
  }
  std::string suffix;
  for (const unsigned char b : bytes) suffix.push_back(alphabet[b % (sizeof alphabet - 1)]);
  return suffix;
}

// The file written beside the one it replaces takes that file's permission
// bits, and its owner and group where this process may give them.
void take_owner_and_mode(int fd, const struct stat& old) {
  struct stat now;
  if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Owned by this process's user and group, then.
    }
  }
  // Set after the owner, whose change may clear the set-user and set-group bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    // A file system without permission bits keeps its own.
  }
}

}  // namespace

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool create_file_beside(const std::string& path, const struct stat* replaced, FileBeside& file) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  install_removal_handlers(remove_unfinished_files);
  // A name too long to carry the temporary part takes the short name.
  bool short_name = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string beside;
    try {
      beside.assign(path, 0, base).append(".");
      if (!short_name) beside.append(path, base).append(".");
      beside.append("varek-").append(unforeseeable_suffix());
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      return false;
    }
    UnfinishedFile* slot = claim_unfinished_file(beside);
    if (slot == nullptr) {
      // A path longer than a slot holds, or every slot taken.
      errno = beside.size() >= sizeof UnfinishedFile::path ? ENAMETOOLONG : EMFILE;
      return false;
    }
    int fd, error;
    {
      const RemovalSignalsHeld held;
      fd = open_retrying(slot->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         replaced ? 0600 : 0666);
      error = errno;
      if (fd >= 0) slot->arm();
    }
    if (fd < 0) {
      slot->release();
      if (error == EEXIST) continue;
      if (error == ENAMETOOLONG && !short_name) {
        short_name = true;
        continue;
      }
      errno = error;
      return false;
    }
    if (replaced) take_owner_and_mode(fd, *replaced);
    file.fd = fd;
    file.slot = static_cast<int>(slot - unfinished_files);
    return true;
  }
  errno = EEXIST;
  return false;
}

bool rename_file_beside(FileBeside& file, const std::string& path) {
  // Precondition: a file beside, not yet renamed or removed.
  assert(file.slot >= 0);
  UnfinishedFile& f = unfinished_files[file.slot];
  const RemovalSignalsHeld held;
  if (::rename(f.path, path.c_str()) != 0) return false;
  f.release();
  file.slot = -1;
  return true;
}

void remove_file_beside(FileBeside& file) {
  // Precondition: a file beside, not yet renamed or removed.
  assert(file.slot >= 0);
  UnfinishedFile& f = unfinished_files[file.slot];
  const RemovalSignalsHeld held;
  ::unlink(f.path);
  f.release();
  file.slot = -1;
}

void remove_unfinished_files() noexcept {
  for (UnfinishedFile& f : unfinished_files) {
    if (f.state.load() == UnfinishedFile::armed) ::unlink(f.path);
  }
}

}  // namespace varek::textio::detail
