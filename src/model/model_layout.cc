#include "model_layout.h"

#include <cassert>
#include <cmath>
#include <new>

#include "fatal.h"
#include "grdecl_file.h"
#include "memory_grant.h"
#include "npy_file.h"
#include "problem.h"
#include "vti_model_file.h"

namespace varek::model {

namespace {

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() > end.size() && s.substr(s.size() - end.size()) == end;
}

// Every variable kept, each in storage of its own until the read ends.
class AllVariables final : public VariableSink {
 public:
  std::span<float> variable(std::size_t v, std::size_t blocks) override {
    assert(v <= kept.size());  // Precondition: variables come in order
    if (v == kept.size()) {
      textio::require_memory(memory::written_array(blocks, sizeof(float)));
      try {
        kept.emplace_back(blocks, 0.0f);
      } catch (const std::bad_alloc&) {
        textio::fatal_out_of_memory();
      }
    }
    return kept[v];
  }
  void zero_inactive(const std::vector<bool>& active) override {
    for (std::vector<float>& k : kept) {
      for (std::size_t b = 0; b < k.size(); ++b) {
        if (!active[b]) k[b] = 0.0f;
      }
    }
  }
  std::vector<std::vector<float>> kept;
};

}  // namespace

ModelLayout model_layout_of(std::string_view name) {
  for (const std::string_view e : {".grdecl", ".GRDECL", ".inc", ".INC"}) {
    if (ends_with(name, e)) return ModelLayout::grdecl;
  }
  if (ends_with(name, ".vti")) return ModelLayout::vti;
  if (ends_with(name, ".npy")) return ModelLayout::npy;
  return ModelLayout::data_file;
}

ModelRead read_model_layout(std::string_view name, ModelLayout layout, const ModelGrid& grid,
                            VariableSink& sink) {
  switch (layout) {
    case ModelLayout::grdecl: return read_grdecl(name, grid, sink);
    case ModelLayout::vti: return read_vti_model(name, grid, sink);
    case ModelLayout::npy: return read_npy(name, grid, sink);
    case ModelLayout::data_file: break;
  }
  assert(false);  // Precondition: a layout of another tool
  return {};
}

ModelValues read_model_values(std::string_view name, ModelLayout layout, const ModelGrid& grid) {
  AllVariables all;
  ModelValues out;
  out.read = read_model_layout(name, layout, grid, all);
  const ModelCounts& c = out.read.counts;
  out.blocks = c[0] * c[1] * c[2];
  // A keyword that turned out not to be a cell array may have left room
  // behind it.
  all.kept.resize(out.read.names.size());
  textio::require_memory(memory::written_array(out.blocks * all.kept.size(), sizeof(float)));
  try {
    out.values.reserve(out.blocks * all.kept.size());
    for (std::vector<float>& k : all.kept) {
      out.values.insert(out.values.end(), k.begin(), k.end());
      std::vector<float>().swap(k);
    }
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  return out;
}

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
