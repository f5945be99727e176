// A numpy .npy file as a model of one variable, named by the file's name
// without its folder and ending.
//
// The array is 3-D: [iz, iy, ix] of shape (nz, ny, nx), in C order (x
// fastest, the field's own order), or, with fortran_order, the same shape
// with its memory order reversed (z fastest). Its values are float32 or
// float64, little- or big-endian ('<f4', '<f8', '>f4', '>f8'); a float64 is
// rounded once to 32 bits, as the Python module rounds. The shape must agree
// with the grid the caller knows. Any other dtype or dimension, a header
// that cannot be read or a file shorter than its array is refused; so is a
// value that is not finite (a data file cannot hold one).
#pragma once

#include <string_view>

#include "model_sink.h"

namespace varek::model {

ModelRead read_npy(std::string_view name, const ModelGrid& grid, VariableSink& sink);

}  // namespace varek::model
