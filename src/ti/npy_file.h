// The training image as numpy arrays [iz, iy, ix] (C order, so the bytes are
// the blocks in field order, x fastest):
//
//   .npy  one array, the indicator, uint8 (0 or 1): the integer categories
//         that multiple-point tools take for a categorical training image,
//         as the Python module's read_training_image returns them
//         (`.astype(float)` where a tool wants floats).
//   .npz  the arrays `indicator` (uint8) and `flow` (float32, the 32-bit
//         values themselves, NaN and infinities included), as numpy.savez
//         lays them out: a zip archive of indicator.npy and flow.npy, stored
//         without compression.
//
// Each .npy is format version 1.0: the magic "\x93NUMPY", the version bytes
// 1 0, the header's length (2 bytes, little-endian), the header (a Python
// dict literal of descr, fortran_order and shape, padded with blanks and a
// line feed so that the data begin at a multiple of 64 bytes), the data.
// A count below zero is a dimension of 0 (no blocks). The zip's entries
// carry the date 1980-01-01 00:00, the earliest the format holds, so that
// one image always gives the same bytes; entries of 4 GiB or more, which
// need the format's 64-bit extension, are refused.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "outcome.h"
#include "replacing_files.h"
#include "training_image_reader.h"

namespace varek::ti {

// The header of a .npy file of a C-order array of `descr` ("|u1", "<f4")
// with `shape`, magic to line feed: a multiple of 64 bytes.
std::string npy_header(std::string_view descr, const std::array<std::size_t, 3>& shape);

// The image's shape [nz, ny, nx], counts below zero as 0.
std::array<std::size_t, 3> npy_shape(const TrainingImage& image);

// Write the files as one of `files`, complete beside `file_name` until the
// set is put in place. Precondition: image.indicator and image.flow hold
// image.blocks() entries.
textio::Outcome write_npy(textio::ReplacingFiles& files, const std::string& file_name,
                          const TrainingImage& image);
textio::Outcome write_npz(textio::ReplacingFiles& files, const std::string& file_name,
                          const TrainingImage& image);

}  // namespace varek::ti
