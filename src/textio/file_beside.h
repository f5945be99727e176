// New files made beside the files they are to replace: what a text unit from
// TextUnit::create_replacing writes to, and what the writers of whole files
// that are not text units (the picture tool's .vti file and pictures, through
// ReplacingFiles) write to. The temporary names, and their removal at a fatal
// end and on the removal signals (removal_signals.h), are the same for both.
//
// Each file beside holds a removal slot from the moment it is made until it
// is renamed over its name or removed: a fixed buffer with its path, claimed
// and armed through an atomic, so that a fatal end or a signal handler can
// remove it at any moment, on any thread, without allocating.
#pragma once

#include <sys/stat.h>

#include <string>

namespace varek::textio::detail {

// open(2), tried again when a signal interrupts it.
int open_retrying(const char* path, int flags, mode_t mode);

// A file beside another, open for writing through fd (the caller closes it),
// whose name a fatal end and the removal signals remove until it is renamed
// or removed here.
struct FileBeside {
  int fd = -1;
  int slot = -1;  // the removal slot; -1 once renamed or removed
};

// Creates it exclusively as ".<name>.varek-" and six random characters
// (".varek-" and six when that name is too long), with the permission bits,
// owner and group of `replaced` when given (those an ordinary create gives
// otherwise). False with errno set when no file can be made beside `path`:
// ENAMETOOLONG for a path longer than a slot holds, EMFILE when every slot
// is taken, EEXIST when a hundred random names were all taken, ENOMEM, or the
// create's own error.
bool create_file_beside(const std::string& path, const struct stat* replaced, FileBeside& file);

// Renames the file over `path`; false with errno set when the rename fails
// (the file is then still removed at the end). Precondition: slot >= 0.
bool rename_file_beside(FileBeside& file, const std::string& path);

// Removes the file. Precondition: slot >= 0.
void remove_file_beside(FileBeside& file);

// Removes every file beside that is not yet renamed or removed. Safe in a
// signal handler: it only reads fixed buffers and calls unlink().
void remove_unfinished_files() noexcept;

}  // namespace varek::textio::detail
