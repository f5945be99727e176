// The permeability data file: the run's input that gives every block its
// permeability.
//
// A title record, a record with nvar (the number of values per block), nvar
// name records, then one free-format read of nvar values per block in field
// order (z outermost, x innermost). Value number perm_column of a block's
// read is its permeability, kept as read (the solves put their own floor
// under it). The values carry over from one read to the next, so a value a
// read does not assign keeps what it held, 0.0 before the first read; a
// column beyond nvar is assigned by no read, so every block's permeability
// is 0.0, and a one-line warning on standard error says so.
//
// Records that hold their values as plain numbers are converted by the
// pool's threads, a window of the file at a time; from the first record of
// another kind on, the records are read one by one, with the same values and
// the same messages either way (textio::read_free_plain_records).
//
// A name ending in .grdecl, .GRDECL, .inc, .INC, .vti or .npy is a model file
// of another tool's layout (model_layout.h): its variables stand for the
// values of a block's read, the column chooses among them as it does here,
// and a column beyond them gives 0.0 with the same warning. Such a file that
// does not describe the grid is refused (textio::refuse_input, status 1).
// Its reader maps the file (pages of the file cache, which the system can
// take back at any time) and takes, besides the field, scratch of under a megabyte and,
// for an ACTNUM, one bit per block: within the reckoning below for grids of
// up to a hundred million blocks.
#pragma once

#include <cstdint>
#include <string_view>

#include "grid.h"
#include "storage_need.h"
#include "worker_pool.h"

namespace varek::model {

// Reads the data file `name` (unit 1) into `permeability`, a block per read,
// and closes it, so that its reading window is given back before the
// solver's storage is taken. Failures of the file are fatal conditions of
// the text layer (unit 1, the file's name): 29 for a missing file, 24 for one
// that ends before its last block, 59 and 64 for values that cannot be read.
// Preconditions: permeability holds 0.0; perm_column >= 1 (the parameter
// check refuses a column below 1).
void read_data_file(std::string_view name, std::int32_t perm_column, core::Field& permeability,
                    core::WorkerPool& pool);

// The memory read_data_file takes, but for the values of a read beyond its
// first hundred, which come with the data file's nvar: a window of the file,
// a little scratch and the values of one read.
memory::StorageNeed data_file_storage_need();

}  // namespace varek::model
