// Reading a training-image file back, for the picture tool.
//
// The file is read through the same text-record layer as the program's own
// input: a title record, the count record "2 nx ny nz", the two column-name
// records, then nx*ny*nz block records, each an indicator (0 or 1) and a
// flow. Every statement asks for end of file and errors to be returned, so a
// malformed file never ends the process: it comes back as one message that
// names the file and the record at fault.
//
// A block record must hold exactly its two values, and the last one (the
// last column-name record, for a grid without blocks) its line end: a file
// that ends inside it was cut short. A flow that the program
// wrote as NaN, Infinity or -Infinity (words the free-format reader does not
// take as numbers) is read as that value.
//
// Counts of zero or below describe a grid without blocks, as the program
// writes it: the four header records and nothing else.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace varek::textio {
class TextUnit;
}

namespace varek::ti {

// The most blocks the tool reads (about 1.7 GB of working storage); counts
// whose product is larger are refused before anything is allocated.
inline constexpr std::size_t max_blocks = 100'000'000;

struct TrainingImage {
  std::int32_t nx = 0, ny = 0, nz = 0;  // as record 2 gives them
  // One entry per block in field order: x fastest, then y, then z.
  std::vector<std::uint8_t> indicator;
  std::vector<float> flow;

  std::size_t blocks() const { return flow.size(); }
  std::array<std::int32_t, 3> counts() const { return {nx, ny, nz}; }
  // 0-based flat index of block (ix, iy, iz), 0-based too.
  std::size_t index(std::size_t ix, std::size_t iy, std::size_t iz) const {
    return ix + static_cast<std::size_t>(nx) * (iy + static_cast<std::size_t>(ny) * iz);
  }
};

// Reading ends ok, or with a message such as
//   "TI.out, record 7: a block record holds an indicator (0 or 1) and a flow: ..."

// Reads the named file. A missing file, a directory, or a file too short for
// the blocks that record 2 announces come back as messages too; a file that
// the layer cannot open for another reason (access denied) is its fatal
// condition.
textio::Outcome read_training_image(const std::string& file_name, TrainingImage& image);

// Reads from an open unit; `name` is the name that messages show. When
// `byte_count` is known, counts that announce more block records than that
// many bytes can hold are refused before anything is allocated.
textio::Outcome read_training_image(textio::TextUnit& unit, std::string_view name,
                                std::optional<std::uintmax_t> byte_count,
                                TrainingImage& image);

}  // namespace varek::ti
