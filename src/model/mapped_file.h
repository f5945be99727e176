// A model file's bytes, mapped for reading: a large file is taken from the
// page cache as it is read, never copied whole into the process's own
// memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varek::model {

class MappedFile {
 public:
  // Opens and maps `name` (unit `unit`). A file that cannot be opened is the
  // text layer's fatal condition, as for a data file: 29 for a missing
  // file, 9 without permission, 43 for a bad name, 30 for anything else (a
  // folder included).
  MappedFile(int unit, std::string_view name);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {data_, size_}; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace varek::model
