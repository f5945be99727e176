/*
 * Reads a run's parameter file and then the data file it names into a PictureModel, turning the
 * readers' fatal conditions into failure outcomes with a message. The checks on counts, column and
 * block sizes stand between the two reads, so a mismatch is reported before the permeability field
 * is made. The model is filled only after those checks, but a failure in the data file leaves it
 * partly set, so its contents count only on success.
 */
#include "model_file.h"

#include <string_view>

#include "caught.h"
#include "data_file.h"
#include "parameter_file.h"
#include "problem.h"
#include "text_unit.h"
#include "units.h"
#include "worker_pool.h"

namespace varek::model {

namespace {

// A fatal condition of the text layer in the picture tool's words:
// "data file perm.out: end-of-file during read".
std::string condition_message(std::string_view what, const textio::FatalCondition& c) {
  // A refusal carries its whole sentence, file name included (see detail::refuse), so a prefix
  // here would name the file twice.
  if (c.error == textio::Fatal::refused_input) return c.message;
  if (c.error == textio::Fatal::insufficient_memory) {
    return std::string(what) + ": " + std::string(textio::message_words(c.error));
  }
  return std::string(what) + " " + textio::shown_name(c.file_name) + ": " +
         std::string(textio::message_words(c.error));
}

std::string counts(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
  return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

}  // namespace

// Dividing by 2.0 keeps the half of an odd block size: xmin 10 with xsize 5 gives 7.5, where a
// whole-number division would give 8.
std::array<double, 3> first_block_corner(const core::Grid& grid) {
  return {static_cast<double>(grid.xmin) - grid.xsize / 2.0,
          static_cast<double>(grid.ymin) - grid.ysize / 2.0,
          static_cast<double>(grid.zmin) - grid.zsize / 2.0};
}

textio::Outcome read_picture_model(const std::string& parameter_file, const std::string& ti_name,
                           const std::array<std::int32_t, 3>& image_counts, PictureModel& model,
                           std::vector<std::string>& warnings, core::WorkerPool* pool) {
  const std::string shown = "parameter file " + textio::shown_name(parameter_file);
  model::RunParameters params;
  model::ParameterReadResult read;
  // The run echoes the parameters on its console; here nobody reads them.
  textio::TextUnit echo = textio::TextUnit::memory_output(textio::units::console_output, false);
  if (const auto c = textio::catch_fatal(
          [&] { read = model::read_parameters(parameter_file, params, echo); }, &warnings)) {
    return textio::Outcome::failure(condition_message("parameter file", *c));
  }
  // A missing header or an unreadable value line comes back as a status, not as a fatal condition,
  // so it needs this second check; params is then incomplete.
  if (read.status != model::ParameterReadResult::Status::ok) {
    return textio::Outcome::failure(parameter_read_problem(parameter_file, read));
  }
  const core::Grid& g = params.grid;
  const auto [nx, ny, nz] = image_counts;
  if (g.nx != nx || g.ny != ny || g.nz != nz) {
    return textio::Outcome::failure(shown + ": the grid is " + counts(g.nx, g.ny, g.nz) +
                            " blocks, the training image " + textio::shown_name(ti_name) +
                            " holds " + counts(nx, ny, nz));
  }
  // Only the lower bound can be tested here, because the number of columns is not known until the
  // data file is read.
  if (params.perm_column < 1) {
    return textio::Outcome::failure(shown + ", value line 2: the permeability column must be 1 or "
                                    "more (it is " +
                            std::to_string(params.perm_column) + ")");
  }
  if (g.xsize <= 0 || g.ysize <= 0 || g.zsize <= 0) {
    return textio::Outcome::failure(shown + ", value line 6: the block sizes must be 1 or more (they are " +
                            counts(g.xsize, g.ysize, g.zsize) + ")");
  }

  model.grid = g;
  model.threshold = params.threshold;
  model.data_file = std::string(model::file_name(params.data_file));
  const auto c = textio::catch_fatal(
      [&] {
        model.permeability = core::make_field(g);
        if (pool != nullptr) {
          model::read_data_file(model.data_file, params.perm_column, model.permeability, *pool);
        } else {
          // The reader needs a pool in either case, so a caller without one gets a pool of one
          // that lasts for this read.
          core::WorkerPool alone(1);
          model::read_data_file(model.data_file, params.perm_column, model.permeability, alone);
        }
      },
      &warnings);
  if (c) return textio::Outcome::failure(condition_message("data file", *c));
  return textio::Outcome::success();
}

}  // namespace varek::model
