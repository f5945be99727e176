/*
 * Maps file endings and words to layouts and writes a training image in the layout chosen.
 * layout_of_name cuts the ending off and leaves the lookup to layout_named; write_in_layout hands
 * one set of replacing files to the layout's writer and puts them in place only after it succeeds.
 */
#include "ti_layouts.h"

#include <array>
#include <cassert>
#include <utility>

#include "grid_layout_file.h"
#include "npy_file.h"
#include "replacing_files.h"
#include "vti_file.h"

namespace varek::ti {

namespace {

// Read in both directions, by layout_named and layout_word, so a new layout needs its entry here
// as well as a case in write_in_layout.
constexpr std::array<std::pair<std::string_view, Layout>, 4> words = {{
    {"grid", Layout::grid},
    {"npy", Layout::npy},
    {"npz", Layout::npz},
    {"vti", Layout::vti},
}};

}  // namespace

// For "runs/.npy" the slash is at 4 and the dot at 5, so there is no ending; "a.b/ti" has its last
// dot before the slash and gives none either.
std::optional<Layout> layout_of_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  const std::size_t slash = file_name.rfind('/');
  // A dot of a folder's name, or one that begins the name, makes no ending.
  if (dot == std::string_view::npos || dot == 0 ||
      (slash != std::string_view::npos && dot <= slash + 1)) {
    return std::nullopt;
  }
  const std::string_view ending = file_name.substr(dot + 1);
  // A text file of any other kind names itself .txt; .grid says which.
  if (ending == "txt") return Layout::grid;
  return layout_named(ending);
}

std::optional<Layout> layout_named(std::string_view word) {
  for (const auto& [w, layout] : words) {
    if (w == word) return layout;
  }
  return std::nullopt;
}

std::string_view layout_word(Layout layout) {
  for (const auto& [w, l] : words) {
    if (l == layout) return w;
  }
  return {};
}

textio::Outcome write_in_layout(Layout layout, const std::string& file_name,
                                const TrainingImage& image, const LayoutOptions& options) {
  // Precondition: a .npy holds the indicator alone.
  assert(!(layout == Layout::npy && options.with_flow));
  textio::ReplacingFiles files;
  textio::Outcome written;
  switch (layout) {
    case Layout::grid:
      written = write_grid_layout(files, file_name, image, options.geometry, options.with_flow);
      break;
    case Layout::npy:
      written = write_npy(files, file_name, image);
      break;
    case Layout::npz:
      written = write_npz(files, file_name, image);
      break;
    case Layout::vti: {
      VtiModel model;
      // Of the two numpy layouts neither is given the geometry; here it sets where the blocks lie.
      model.origin = options.geometry.origin;
      model.spacing = options.geometry.spacing;
      written = write_vti(files, file_name, image, model, VtiEncoding::binary);
      break;
    }
  }
  // A failed write returns its own outcome before any renaming.
  if (!written.ok) return written;
  return textio::put_in_place(files);
}

}  // namespace varek::ti
