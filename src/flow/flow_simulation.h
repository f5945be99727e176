// The flow-simulation stage of a run: loads the permeability data file and
// runs the directional pressure solves.
//
// The data file holds a title record, a record with nvar (the number of values
// per block), nvar name records, then one free-format read of nvar values per
// block in field order (z outermost, x innermost). Value number perm_column of
// a block's read is its permeability. The record values carry over from one
// read to the next, so a value a read does not assign keeps what it held.
//
// Three solves follow, along x, y and z, each on a grid whose axes are swapped
// so that the flow runs along the solve's own x axis; an axis with one block is
// skipped. The solves use a permeability of at least 0.001, which keeps them
// away from zero and negative values; the permeability field keeps the values
// as read. Only the first solve leaves its pressures behind, in the pressure
// field: the others show only through the solver's non-convergence message.
#pragma once

#include <cstdint>
#include <string_view>

#include "flow_config.h"
#include "grid.h"
#include "parallel.h"
#include "solver_settings.h"
#include "storage_need.h"

namespace varek::textio {
class TextUnit;
}

namespace varek::flow {

// The fixed settings every run uses.
SolverSettings standard_solver_settings();

// The memory the stage takes for `grid` run as `config` says, besides the
// fields it is given: reading the data file (but for the values of a record
// beyond its first hundred, which come with the data file) and the solves,
// as the stage reserves them.
StorageNeed flow_storage_need(const Grid& grid, const FlowConfig& config);

// Where the stage's time went, in seconds: reading the data file (its
// header and its blocks' records) and the rest (reserving the solver's
// storage once the records are read, the systems and their solves).
struct FlowTimes {
  double reading = 0.0;
  double solving = 0.0;
};

// Runs the stage; `times`, when given, receives its times. Preconditions: permeability and pressure have the grid's
// extents and hold 0.0; perm_column >= 1. Failures of the data file are fatal
// conditions of the text layer (unit 1, the file's name).
void simulate_flow(const Grid& grid, std::int32_t perm_column,
                   std::string_view data_file_name, Field& permeability,
                   Field& pressure, const FlowConfig& config, textio::TextUnit& console,
                   WorkerPool& pool, FlowTimes* times = nullptr);

// The orientation of one directional solve.
enum class Axis { x, y, z };

// The grid as the solve along `axis` sees it (counts and sizes swapped).
OrientedGrid orient(const Grid& grid, Axis axis);

// For each block of the oriented grid (flat index - 1), the flat index - 1 of
// the grid block it stands for.
std::size_t grid_index(const Grid& grid, Axis axis, std::size_t i, std::size_t j,
                       std::size_t k);

}  // namespace varek::flow
