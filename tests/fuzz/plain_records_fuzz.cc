// Fuzz target: records of plain numbers read many at a time, in windows and
// parts, against the same statements read one at a time.
//
// The first five bytes choose the reading: byte 0 the number of targets of a
// statement (1 to 4), byte 1 the column kept (0 to 4; 4 lies beyond the
// targets when there are fewer), byte 2 the number of statements (0 to 255),
// byte 3 the window size (1 to 256 bytes), byte 4 the part size (1 to 64
// bytes), so that window and part boundaries fall anywhere in the records.
// The rest is the unit's content.
//
// Both readings must give the same result for every statement, the same
// value of the kept column, the same targets after the last statement and
// the same record after them; any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "free_format.h"
#include "plain_records.h"
#include "text_unit.h"

namespace {

using varek::textio::FreeTarget;
using varek::textio::IoResult;
using varek::textio::TextUnit;

constexpr unsigned returns_all =
    varek::textio::returns_end_of_file | varek::textio::returns_error;

struct Read {
  std::vector<IoResult> results;
  std::vector<float> column_values;
  std::vector<float> targets_after;
  std::string next_record;
};

bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

Read read(const std::string& bytes, std::size_t count, std::size_t width, std::size_t column,
          const varek::textio::PlainWindows* windows) {
  TextUnit in = TextUnit::memory_input(1, bytes, "fuzz");
  Read out;
  std::vector<float> values(width, -7.0f);
  std::vector<FreeTarget> targets;
  for (float& v : values) targets.emplace_back(&v);
  std::size_t taken = 0;
  if (windows) {
    std::vector<float> column_values(count, -9.0f);
    // Parts in reverse order: each must depend on nothing but its records.
    taken = varek::textio::read_free_plain_records(
        in, count, width, column, column_values.data(), values.data(),
        [](std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body) {
          for (std::size_t i = parts; i-- > 0;) body(i, i + 1);
        },
        *windows);
    if (taken > count) std::abort();
    for (std::size_t i = 0; i < taken; ++i) {
      out.results.push_back(IoResult::ok);
      out.column_values.push_back(column < width ? column_values[i] : -1.0f);
    }
  }
  for (std::size_t i = taken; i < count; ++i) {
    const IoResult r = varek::textio::read_free(in, targets, returns_all);
    out.results.push_back(r);
    if (r != IoResult::ok) break;
    out.column_values.push_back(column < width ? values[column] : -1.0f);
  }
  out.targets_after = values;
  if (in.read_next_record() == IoResult::ok) out.next_record = std::string(in.record());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t width = (data[0] & 3u) + 1;
  const std::size_t column = data[1] % 5u;
  const std::size_t count = data[2];
  const varek::textio::PlainWindows windows{std::size_t{data[3]} + 1,
                                            std::size_t{data[4] & 63u} + 1};
  const std::string bytes(reinterpret_cast<const char*>(data) + 5, size - 5);
  const Read one_by_one = read(bytes, count, width, column, nullptr);
  const Read plain = read(bytes, count, width, column, &windows);
  if (plain.results != one_by_one.results ||
      !same_floats(plain.column_values, one_by_one.column_values) ||
      !same_floats(plain.targets_after, one_by_one.targets_after) ||
      plain.next_record != one_by_one.next_record) {
    std::abort();
  }
  return 0;
}
