// Many free-format input statements of real targets at once, read from a
// window of the unit's input in parallel parts: the permeability data file's
// one read per block, where most records hold just their values as plain
// numbers. Each value is converted as read_free (free_format.h) converts it,
// and a record of any other kind is left for read_free, so that reading this
// way or a statement at a time gives the same values and the same messages.
#pragma once

#include <cstddef>
#include <functional>

#include "text_unit.h"

namespace varek::textio {

// Calls body(begin, end) on ranges that cover [0, parts), one after another
// or at the same time.
using PartRunner = std::function<void(std::size_t parts,
                                      const std::function<void(std::size_t, std::size_t)>& body)>;

// Up to `count` free-format input statements of `width` real targets each
// (width >= 1), as that many read_free calls would read them, taken as long
// as each statement's record holds its values as plain numbers that convert
// without error: no null value, repeat count, comma or slash among them, and
// none carried on to the next record (values after the last are left alone,
// as read_free leaves them). The statements of such records depend on
// nothing but their own record, so the records are converted in parts
// (`run_parts`). Of statement i, the value of target `column` goes to
// column_values[i] when column < width; the values of the last statement
// taken go to last_values[0, width). Returns how many statements were taken;
// a record that is not of that kind is left for read_free, which then gives
// it its due (values carried on, an error, the end of the file).
//
// The unit is taken a window at a time, so that a large file is never held
// whole: the whole records among the window's first window_bytes bytes are
// cut into parts of about part_bytes (a record belongs to the part its first
// byte lies in), the parts are converted, and the records taken are consumed;
// the record that a window's end cuts starts the next window. A record longer
// than a window ends the statements taken here, as a record not plain does.
// The sizes change only how the work is divided, never what is read; tests
// make them small to put boundaries everywhere.
struct PlainWindows {
  std::size_t window_bytes = std::size_t{16} << 20;
  std::size_t part_bytes = std::size_t{64} << 10;
};
std::size_t read_free_plain_records(TextUnit& unit, std::size_t count, std::size_t width,
                                    std::size_t column, float* column_values,
                                    float* last_values, const PartRunner& run_parts,
                                    const PlainWindows& windows = {});

}  // namespace varek::textio
