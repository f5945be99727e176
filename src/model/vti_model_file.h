// VTK image data (.vti) as a model: each one-component cell-data array is a
// variable, in file order, named by its Name.
//
// The cells are those of the WholeExtent "x0 x1 y0 y1 z0 z1": nx = x1 - x0
// and so on, an axis of no width counting one cell, as VTK counts them; they
// must agree with the grid the caller knows, and the file must hold one
// Piece of that extent. Arrays are read in every encoding VTK writes:
// ascii, binary (base64, inline) and appended (raw or base64), each plain or
// compressed with zlib (vtkZLibDataCompressor), with a UInt32 or UInt64
// header, little- or big-endian. Float32 values are taken as they are;
// Float64 and integer values are rounded once to 32 bits; ascii values are
// converted from their text as the data file's reader converts it. An array
// of more than one component is not a variable, and a warning says so. An
// array of the wrong length, bytes that cannot be decoded, a value that is
// not finite (a data file cannot hold one) are refused.
#pragma once

#include <string_view>

#include "model_sink.h"

namespace varek::model {

ModelRead read_vti_model(std::string_view name, const ModelGrid& grid, VariableSink& sink);

}  // namespace varek::model
