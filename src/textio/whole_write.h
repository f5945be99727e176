// Writing bytes to a file descriptor whole, through short and interrupted
// writes: what every console line and record of the project takes to reach
// its file.
#pragma once

#include <string_view>

namespace varek::textio {

// 0 when every byte was written, else the error number of the write that
// failed.
int write_whole(int fd, std::string_view bytes);

}  // namespace varek::textio
