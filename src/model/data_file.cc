#include "data_file.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "fatal.h"
#include "free_format.h"
#include "model_layout.h"
#include "plain_records.h"
#include "problem.h"
#include "text_unit.h"
#include "units.h"

namespace varek::model {

namespace {

constexpr int data_unit = textio::units::data_file;
// The values of one read: at least this many positions exist, all 0.0 until
// a read assigns them, so a column beyond nvar reads as 0.0.
constexpr std::size_t record_value_capacity = 100;
// The file's reading holds a window of it and a little scratch.
constexpr std::size_t data_reading_bytes =
    textio::PlainWindows{}.window_bytes + (std::size_t{1} << 20);

// The values of one read and the targets that assign them, reserved once
// the header has said how many there are.
struct BlockRead {
  std::vector<float> values;
  std::vector<textio::FreeTarget> targets;
};

BlockRead reserve_block_read(std::int32_t nvar) {
  BlockRead read;
  try {
    const std::size_t n = core::extent(nvar);
    read.values.assign(std::max(record_value_capacity, n), 0.0f);
    read.targets.reserve(n);
    for (std::size_t v = 0; v < n; ++v) read.targets.emplace_back(&read.values[v]);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  return read;
}

// The title, nvar and the names; returns nvar.
std::int32_t read_header(textio::TextUnit& data) {
  textio::read_free(data, std::span<const textio::FreeTarget>{});  // title
  std::int32_t nvar = 0;
  textio::read_free(data, {&nvar});
  for (std::int32_t v = 0; v < nvar; ++v) {
    textio::read_free(data, std::span<const textio::FreeTarget>{});  // variable names
  }
  return nvar;
}

void warn_column_beyond_values(std::int32_t perm_column, std::int32_t nvar,
                               std::string_view name) {
  textio::report_problem("warning: permeability column " + std::to_string(perm_column) +
                         " is beyond the " + std::to_string(std::max(nvar, 0)) +
                         " values of each block in data file " + textio::shown_name(name) +
                         "; every block's permeability is 0.0");
}

// One read per block, value `column` of each to its block.
void read_blocks(textio::TextUnit& data, std::size_t column, BlockRead& read,
                 core::Field& permeability, core::WorkerPool& pool) {
  const std::size_t cells = permeability.values.size();
  const std::size_t width = read.targets.size();
  // Records of plain numbers, one block's values each, are converted by the
  // pool's threads; the first record of another kind, and every one after
  // it, is read one by one.
  std::size_t plain = 0;
  if (width > 0) {
    plain = textio::read_free_plain_records(
        data, cells, width, column, permeability.values.data(), read.values.data(),
        [&pool](std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body) {
          pool.parallel_for(parts, 1, body);
        });
  }
  for (std::size_t b = 0; b < cells; ++b) {
    if (b >= plain) textio::read_free(data, read.targets);
    if (b >= plain || column >= width) {
      permeability.values[b] = column < read.values.size() ? read.values[column] : 0.0f;
    }
  }
}

// The chosen variable of a model file of another layout, straight into the
// field; every other variable is read and checked, and dropped.
class ColumnSink final : public VariableSink {
 public:
  ColumnSink(std::size_t column, core::Field& field) : column_(column), field_(field) {}
  std::span<float> variable(std::size_t v, std::size_t blocks) override {
    // Precondition: the reader's grid is the field's.
    assert(blocks == field_.values.size());
    if (v != column_) return {};
    touched_ = true;
    return {field_.values.data(), blocks};
  }
  void zero_inactive(const std::vector<bool>& active) override {
    if (!touched_) return;
    for (std::size_t b = 0; b < active.size(); ++b) {
      if (!active[b]) field_.values[b] = 0.0f;
    }
  }
  // A column that no variable gave (a keyword may have begun to fill it and
  // turned out not to be a cell array) is 0.0 in every block.
  void finish(std::size_t variables) {
    if (column_ < variables || !touched_) return;
    std::fill(field_.values.data(), field_.values.data() + field_.values.size(), 0.0f);
  }

 private:
  std::size_t column_;
  core::Field& field_;
  bool touched_ = false;
};

void read_model_column(std::string_view name, ModelLayout layout, std::int32_t perm_column,
                       core::Field& permeability) {
  ColumnSink sink(static_cast<std::size_t>(perm_column) - 1, permeability);
  const ModelRead read = read_model_layout(
      name, layout, ModelGrid{ModelCounts{permeability.nx, permeability.ny, permeability.nz}, {}},
      sink);
  sink.finish(read.names.size());
  const auto nvar = static_cast<std::int32_t>(read.names.size());
  if (perm_column > nvar) {
    warn_column_beyond_values(perm_column, nvar, name);
  } else if (layout != ModelLayout::npy) {
    // The console echoes the column as the data file's; the variable it
    // chose has a name here, and this line gives it.
    textio::report_problem("data file " + textio::shown_name(name) + ": permeability column " +
                           std::to_string(perm_column) + " is " +
                           read.names[static_cast<std::size_t>(perm_column) - 1]);
  }
}

}  // namespace

void read_data_file(std::string_view name, std::int32_t perm_column, core::Field& permeability,
                    core::WorkerPool& pool) {
  // Precondition: the parameter check refused a column below 1.
  assert(perm_column >= 1);
  if (const ModelLayout layout = model_layout_of(name); layout != ModelLayout::data_file) {
    read_model_column(name, layout, perm_column, permeability);
    return;
  }
  textio::TextUnit data = textio::TextUnit::open_for_reading(data_unit, name);
  const std::int32_t nvar = read_header(data);
  if (perm_column > nvar) warn_column_beyond_values(perm_column, nvar, name);
  BlockRead read = reserve_block_read(nvar);
  read_blocks(data, static_cast<std::size_t>(perm_column) - 1, read, permeability, pool);
  // Nothing more is read from the data file: its reading window is given
  // back before the solver's storage is taken.
  data.close();
}

memory::StorageNeed data_file_storage_need() {
  // As reserve_block_read takes it: the values but those beyond the first
  // hundred, which come with the data file's nvar.
  return memory::written_array(record_value_capacity, sizeof(float)) +
         memory::written_array(data_reading_bytes, 1);
}

}  // namespace varek::model
