// Model files in the layouts other tools keep them in, standing in for a
// data file: a GRDECL deck (.grdecl, .GRDECL, .inc, .INC), VTK image data
// (.vti) and a numpy array (.npy). The name's ending chooses the layout;
// any other name is a data file.
//
// Each layout gives a list of variables in file order, one value per block
// in field order (x fastest, then y, then z), exactly as a data file's
// columns: the GRDECL cell arrays (PERMX, PERMY, PORO, ...), the .vti
// cell-data arrays, the one .npy array. Values are 32-bit floats: text is
// converted as the data file's reader converts it (one rounding, from the
// text), binary doubles and integers are rounded once.
//
// A file that does not describe the grid, or whose contents cannot be read,
// is refused: one message naming the file and what is wrong, through
// textio::refuse_input (exit status 1; handed back inside catch_fatal).
// A file that cannot be opened is the text layer's fatal condition, as a
// data file is.
//
// Another layout is a reader in a file of its own that keeps the contract of
// model_sink.h (npy_model_file.h is the shortest to copy), its ending in
// model_layout_of, and its case in read_model_layout; every program and the
// Python module then read it, since they all read a model through
// read_data_file or read_data_values (data_file.h, data_values.h).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "model_sink.h"

namespace varek::model {

enum class ModelLayout { data_file, grdecl, vti, npy };

ModelLayout model_layout_of(std::string_view name);

// Reads model file `name` in `layout` (not data_file) through unit 1.
// Precondition: layout != ModelLayout::data_file.
ModelRead read_model_layout(std::string_view name, ModelLayout layout, const ModelGrid& grid,
                            VariableSink& sink);

// Every variable of a model file, [v * blocks + b], as data_values.h gives
// a data file's.
struct ModelValues {
  ModelRead read;
  std::size_t blocks = 0;
  std::vector<float> values;
};
ModelValues read_model_values(std::string_view name, ModelLayout layout, const ModelGrid& grid);

}  // namespace varek::model
