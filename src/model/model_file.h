// The model behind a training image, for its .vti file and its pictures: the
// grid's place in space, the threshold and the permeability of every block,
// read from the run's parameter
// file and the data file it names by the run's own readers, so that the
// picture shows the values exactly as the run took them.
//
// The parameter file's xmin, ymin, zmin are the centre of block (1, 1, 1)
// (the blank template's 0.5 0.5 0.5 with blocks of size 1 is a model whose
// first block spans 0 to 1), so the first block's corner, the image's origin,
// lies half a block below them: x = xmin - xsize / 2, worked out in double
// from the 32-bit xmin, and likewise for y and z. The spacing is the block
// sizes.
//
// The permeability is the chosen column of the data file as read, the values
// the run's permeability field holds and its block flows use; the pressure
// solves alone raise values below 0.001 to 0.001, in a copy of their own.
//
// The data file's name is used as the run uses it, relative to the current
// folder. Nothing here ends the process: the readers' fatal conditions come
// back as messages (textio::catch_fatal), and so do parameters that do not
// describe the training image's grid.
#pragma once

#include <string>
#include <vector>

#include <array>
#include <cstdint>

#include "grid.h"
#include "outcome.h"
#include "worker_pool.h"

namespace varek::model {

struct PictureModel {
  core::Grid grid;
  std::string data_file;
  core::Field permeability;  // field order, as read
  float threshold = 0.0f;    // of the parameter file's line 7
};

// The corner of block (1, 1, 1) of `grid`, the origin of its pictures.
std::array<double, 3> first_block_corner(const core::Grid& grid);

// Reads `parameter_file` and the data file it names. Fails, with a message
// such as "parameter file run.par: the grid is 50 x 50 x 1 blocks, the
// training image TI.out holds 100 x 100 x 1", when the files cannot be read,
// when the parameter file's counts differ from the training image's, or when
// its permeability column is below 1 or a block size is 0 or less.
// `warnings` receives the readers' warnings (a column beyond the values of
// each block).
// The data file is read on the threads of `pool` (nullptr: on this thread
// alone).
// `image_counts` are the training image's nx, ny, nz.
textio::Outcome read_picture_model(const std::string& parameter_file, const std::string& ti_name,
                           const std::array<std::int32_t, 3>& image_counts, PictureModel& model,
                           std::vector<std::string>& warnings,
                           core::WorkerPool* pool = nullptr);

}  // namespace varek::model
