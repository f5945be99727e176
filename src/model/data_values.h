// Every value of a data file, for callers that hand models to a run and take
// them back as arrays rather than through one permeability column.
//
// The file is read as the run reads it (data_file.h): the title record, nvar,
// nvar name records, then one free-format read of nvar values per block,
// values carrying over from one read to the next. It is written so that the
// run reads back exactly the values given: the title, nvar and the names a
// record each, then one record per block of its values in the shortest text
// that reads back as the same 32-bit value, separated by a blank (a block
// whose values do not fit in 80 columns goes on over as many records as it
// needs).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

struct DataValues {
  std::string title;
  std::vector<std::string> names;  // nvar of them, each record as read
  std::size_t nvar = 0;            // nvar of the file, 0 when it is zero or below
  std::size_t blocks = 0;
  // values[v * blocks + b]: value v + 1 of block b (field order), the layout of
  // an array [nvar, nz, ny, nx].
  std::vector<float> values;
};

// Reads the data file `name` (unit 1). With `blocks`, exactly that many reads
// are made, as a run of that many blocks makes them (whatever follows is not
// read); without, reads are made until the file ends, and a read that the end
// of the file cuts short is the fatal condition 24 as it would be in a run.
// Failures are the text layer's fatal conditions, as for read_data_file.
DataValues read_data_values(std::string_view name, std::optional<std::size_t> blocks);

// The text a block record gives `value`: the shortest that reads back as it.
// Precondition: value is finite.
std::string data_value_text(float value);

// Creates (or replaces, once complete: TextUnit::create_replacing) the data
// file `name` (unit 1) with `title`, the names and, for each block b, the
// values values[v * blocks + b] for v = 0 .. names.size() - 1. Failures are the
// text layer's fatal conditions. Preconditions: title and names hold no line
// ending, values holds names.size() * blocks finite values.
void write_data_values(std::string_view name, std::string_view title,
                       std::span<const std::string> names, std::size_t blocks,
                       std::span<const float> values);

}  // namespace varek::model
