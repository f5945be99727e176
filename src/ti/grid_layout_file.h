// The training image as the grid-header text file that Python
// multiple-point tools read:
//
//   nx ny nz sx sy sz ox oy oz      the grid, the block sizes, the origin
//   1                               the number of variables (2 with the flow)
//   indicator                       one name a line
//   flow                            (with the flow only)
//   0 1.2345e-05                    one line per block, field order (x fastest,
//   ...                             then y, then z), values separated by a blank
//
// Lines end in a line feed alone. Numbers: the counts and the indicators
// as integers (a count below zero as 0: no blocks); the block sizes and
// the origin as the shortest text that reads back as their double values;
// each flow as the shortest text that reads back as the same 32-bit value
// (model::data_value_text), so that a reader rounding to float32 gets the
// flow bit for bit, and one that keeps doubles the nearest double to the
// text. A flow that is not finite is written nan, inf or -inf, the words
// that Python's float() and numpy take.
#pragma once

#include <string>

#include "block_geometry.h"
#include "outcome.h"
#include "replacing_files.h"
#include "training_image_reader.h"

namespace varek::ti {

// Writes the file as one of `files`, complete beside `file_name` until the
// set is put in place. Precondition: image.indicator and image.flow hold
// image.blocks() entries.
textio::Outcome write_grid_layout(textio::ReplacingFiles& files, const std::string& file_name,
                                  const TrainingImage& image, const BlockGeometry& geometry,
                                  bool with_flow);

}  // namespace varek::ti
