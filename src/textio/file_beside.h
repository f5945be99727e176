// New files made beside the files they are to replace, for the writers of
// whole files that are not text units (the picture tool's .vti file and
// pictures): the temporary names, and their removal at a fatal end and on
// the removal signals, are those of TextUnit::create_replacing. Shared by
// text_unit.cc and replacing_files.cc only.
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
// otherwise). False with errno set when no file can be made beside `path`.
bool create_file_beside(const std::string& path, const struct stat* replaced, FileBeside& file);

// Renames the file over `path`; false with errno set when the rename fails
// (the file is then still removed at the end). Precondition: slot >= 0.
bool rename_file_beside(FileBeside& file, const std::string& path);

// Removes the file. Precondition: slot >= 0.
void remove_file_beside(FileBeside& file);

}  // namespace varek::textio::detail
