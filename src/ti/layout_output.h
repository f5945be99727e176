// The bytes of one file of a training-image layout on their way to disk:
// begun as one of a set that takes its place once complete
// (textio::ReplacingFiles), gathered in a buffer of its own and written
// whole, with the first failure kept for one message at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"
#include "replacing_files.h"

namespace varek::ti::detail {

class LayoutOutput {
 public:
  // Begins the file that is to take the place of `name` in `files`; ok()
  // tells whether it could be made.
  LayoutOutput(textio::ReplacingFiles& files, const std::string& name);
  LayoutOutput(const LayoutOutput&) = delete;
  LayoutOutput& operator=(const LayoutOutput&) = delete;
  ~LayoutOutput();

  bool ok() const { return fd_ >= 0 && error_ == 0; }
  void bytes(const void* data, std::size_t n);
  void text(std::string_view s) { bytes(s.data(), s.size()); }
  // Writes what is buffered and closes the file: success, or a message
  // naming the file ("cannot create the file", "cannot write the file")
  // with the reason of the first failure.
  textio::Outcome close();

 private:
  void flush();

  std::string shown_;
  int fd_ = -1;
  int error_ = 0;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace varek::ti::detail
