/*
 * Picks a reader by the ending of a model file's name and runs it on the caller's sink.
 * read_model_values brings a sink that keeps every variable, then joins them into one array,
 * variable after variable. The joining waits for the end of the read, since the number of
 * variables is settled only then and inactive blocks may still be zeroed.
 */
#include "model_layout.h"

#include <cassert>
#include <cmath>
#include <new>

#include "fatal.h"
#include "grdecl_file.h"
#include "memory_grant.h"
#include "npy_model_file.h"
#include "problem.h"
#include "vti_model_file.h"

namespace varek::model {

namespace {

bool ends_with(std::string_view s, std::string_view end) {
  // The name must be longer than the ending: a file called just ".vti" is taken for a data file.
  return s.size() > end.size() && s.substr(s.size() - end.size()) == end;
}

// Every variable kept, each in storage of its own until the read ends.
class AllVariables final : public VariableSink {
 public:
  // Growing `kept` moves the inner vectors but not their buffers, so spans handed out earlier stay
  // valid.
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
  // Endings are compared letter for letter, so "a.Grdecl" or "a.VTI" falls through to data_file.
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
      // Appending in order gives the [v * blocks + b] layout: with 105 blocks, block 3 of variable
      // 1 lands at 108.
      out.values.insert(out.values.end(), k.begin(), k.end());
      // Swapping with an empty vector frees the storage at once, which clear() would not, so
      // memory falls as the copying goes on.
      std::vector<float>().swap(k);
    }
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  return out;
}



}  // namespace varek::model
