// The file that a text unit from TextUnit::create_replacing writes, chosen
// when the unit is made: a new file beside the one it is to take the place of
// (file_beside.h), which the unit renames over the name when it is closed and
// removes when the run ends any other way; or, where no file can be made
// beside it, or the name is not a plain file of one link, the named file
// itself, written in place.
#pragma once

#include <string>

#include "file_beside.h"

namespace varek::textio::detail {

struct Replacement {
  int fd = -1;        // open for writing; the unit takes it over
  FileBeside beside;  // slot -1 when the named file is written in place
  // Written in place: a plain file that still holds its earlier bytes, to be
  // emptied when the first new bytes reach it (or when it is closed empty).
  bool empty_before_writing = false;
};

// Opens the file through which unit `unit` writes what is to take the place
// of `path`. Fatal as TextUnit::create_replacing describes: 9, 30, 38 (no
// space, inodes or quota for the file beside), 41. Precondition: `path` is a
// valid name (not empty, no NUL).
Replacement open_replacement(int unit, const std::string& path);

}  // namespace varek::textio::detail
