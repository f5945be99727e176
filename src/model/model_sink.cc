/*
 * Words the refusals that the layout readers share, and turns a block's index into its 1-based
 * place for them. The checks either return with nothing changed or end the read through refuse.
 */
#include "model_sink.h"

#include <cmath>
#include <string>

#include "fatal.h"
#include "problem.h"

namespace varek::model {

namespace detail {

void refuse(std::string_view file, std::string_view what) {
  textio::refuse_input(model_unit, file,
                       "data file " + textio::shown_name(file) + ": " + std::string(what));
}

std::string counts_text(const ModelCounts& c) {
  return std::to_string(c[0]) + " x " + std::to_string(c[1]) + " x " + std::to_string(c[2]);
}

void check_counts(std::string_view file, std::string_view where, const ModelCounts& found,
                  const ModelGrid& grid) {
  // The counts are compared first because they say more than the total: a 5 x 7 x 3 file has the
  // 105 blocks of a 7 x 5 x 3 grid, and only the counts tell them apart.
  if (grid.counts && *grid.counts != found) {
    refuse(file, std::string(where) + " gives " + counts_text(found) +
                     " blocks, the parameter file's line 4 " + counts_text(*grid.counts));
  }
  if (grid.blocks && *grid.blocks != found[0] * found[1] * found[2]) {
    refuse(file, std::string(where) + " gives " + counts_text(found) + " blocks, not the " +
                     std::to_string(*grid.blocks) + " asked for");
  }
}

std::string block_text(std::size_t b, const ModelCounts& c) {
  // x runs fastest: on 7 x 5 x 3, b = 40 gives ix = 5, iy = 0 and iz = 1, shown as (6, 1, 2).
  const std::size_t ix = b % c[0], iy = (b / c[0]) % c[1], iz = b / (c[0] * c[1]);
  std::string text(1, '(');
  text += std::to_string(ix + 1) + ", " + std::to_string(iy + 1) + ", " + std::to_string(iz + 1);
  text.push_back(')');
  return text;
}

void check_finite(std::string_view file, std::string_view variable, float value, std::size_t b,
                  const ModelCounts& c) {
  if (std::isfinite(value)) return;
  refuse(file, std::string(variable) + " of block " + block_text(b, c) +
                   (std::isnan(value) ? " is not a number"
                                      : " lies beyond the range of a 32-bit float"));
}

}  // namespace detail

}  // namespace varek::model
