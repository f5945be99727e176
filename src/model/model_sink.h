// What a reader of a model layout (grdecl_file.h, vti_model_file.h,
// npy_model_file.h) is given and hands back: where the values of the
// variables it finds go, the grid it must agree with, and the refusals every
// layout words alike. model_layout.h chooses the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "units.h"

namespace varek::model {

// nx, ny, nz.
using ModelCounts = std::array<std::size_t, 3>;

// Where a reader puts the values of the variables it finds.
class VariableSink {
 public:
  virtual ~VariableSink() = default;
  // Room for the values of variable v (0-based, file order) of `blocks`
  // blocks, about to be read; an empty span when the caller keeps none of
  // them (they are read and checked all the same). A GRDECL keyword may
  // turn out not to be a cell array after its values were taken: the next
  // variable then asks for the same v again, and its values replace them.
  virtual std::span<float> variable(std::size_t v, std::size_t blocks) = 0;
  // Every block b whose active[b] is false takes 0.0 in every variable kept
  // (GRDECL's ACTNUM); called once at most, after the last variable.
  virtual void zero_inactive(const std::vector<bool>& active) = 0;
};

struct ModelRead {
  std::vector<std::string> names;  // every variable, in file order
  ModelCounts counts{};            // the grid the values are laid on
};

// What a reader is told of the grid, where the caller knows it: the counts
// (line 4 of the parameter file), or only the number of blocks.
struct ModelGrid {
  std::optional<ModelCounts> counts;
  std::optional<std::size_t> blocks;
};

namespace detail {

// The readers' shared parts.
inline constexpr int model_unit = textio::units::data_file;

// Ends the read: "data file NAME: what".
[[noreturn]] void refuse(std::string_view file, std::string_view what);

std::string counts_text(const ModelCounts& c);  // "7 x 5 x 3"

// The file's own counts against the grid's: refused when they disagree
// (`where` names what gave them, "SPECGRID at line 3").
void check_counts(std::string_view file, std::string_view where, const ModelCounts& found,
                  const ModelGrid& grid);

// "(ix, iy, iz)" of block b, 1-based.
std::string block_text(std::size_t b, const ModelCounts& c);

// A value rounded to 32 bits that a data file could not hold (not a number,
// infinite): refused, naming the block and the variable.
void check_finite(std::string_view file, std::string_view variable, float value, std::size_t b,
                  const ModelCounts& c);

}  // namespace detail

}  // namespace varek::model
