// A set of files that take the places of the files of their names together,
// once every one of them is complete: the binary outputs of the picture tool
// (a .vti file and its pictures) go through it, so that a failure on the way
// leaves the earlier set whole rather than some of it replaced.
//
// Each file is written to a new file beside the one it replaces, made as
// TextUnit::create_replacing makes its own (the same temporary names, the
// same permission bits, owner and group, the same removal at a fatal end and
// on the removal signals); put_in_place() renames them all over their names.
// A set destroyed before then removes every file it made.
//
// As with text units, a name that is not a plain file of one link (a device,
// a FIFO, a symbolic link, a file with other hard links), or one in a folder
// where no new file may be made (one that is not writable), is written in
// place: emptied and written when its turn comes.
#pragma once

#include <string>
#include <vector>

#include "file_beside.h"

namespace varek::textio {

class ReplacingFiles {
 public:
  ReplacingFiles() = default;
  ReplacingFiles(const ReplacingFiles&) = delete;
  ReplacingFiles& operator=(const ReplacingFiles&) = delete;
  // Removes every file made beside its name and not yet put in place.
  ~ReplacingFiles();

  // Starts the file that is to take the place of `name`: a descriptor to
  // write it through, which the caller closes (and whose failed writes and
  // close the caller reports), or -1 with errno set when no file can be
  // made (ENOENT for an empty name, as for a missing folder).
  int begin(const std::string& name);

  // Renames every file begun over its name, in the order begun: 0, or the
  // error number of the first rename that failed, whose name is then
  // `failed` (the files not yet renamed are removed). Afterwards the set
  // holds nothing. Precondition: every descriptor from begin() is closed.
  int put_in_place(std::string& failed);

 private:
  struct Entry {
    std::string name;
    detail::FileBeside file;  // slot -1 for a file written in place
  };
  void remove_all();
  std::vector<Entry> entries_;
};

}  // namespace varek::textio
