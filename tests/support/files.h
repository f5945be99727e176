// Whole files read and written at once, for tests and benchmarks that make
// inputs and compare what the programs wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varek::testing {

// The file's bytes; nothing when it cannot be opened.
std::optional<std::string> read_file_if_there(const std::filesystem::path& path);

// The file's bytes; "" when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` as the whole file (created, or emptied first) and says
// whether every byte went and the file closed. Short contents go in one
// write(2): a control group's settings take a value only in one piece.
bool write_file(const std::filesystem::path& path, const std::string& bytes);

// Writes all of `bytes` to the open descriptor `fd`; whether every byte went.
bool write_all(int fd, const std::string& bytes);

// The names of the files that runs are writing beside the files they
// replace (".varek-" in the name), in the order the folder lists them.
std::vector<std::string> files_beside(const std::filesystem::path& folder);

}  // namespace varek::testing
