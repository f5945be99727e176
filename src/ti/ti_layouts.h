// The layouts a training image goes out in for the tools that use it, besides
// the program's own file: one entry that writes any of them, for the export
// tool and the Python module alike.
//
//   grid  the grid-header text file of Python multiple-point tools
//         (grid_layout_file.h); the flow as a second variable on request
//   npy   the indicator as a numpy array [iz, iy, ix] (npy_file.h)
//   npz   the indicator and the flow as numpy arrays (npy_file.h)
//   vti   a VTK image-data file with the indicator and the flow (vti_file.h)
//
// Every file is written beside its name and renamed over it once complete,
// so a failure on the way leaves an earlier file of the name whole and
// nothing new.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "block_geometry.h"
#include "outcome.h"
#include "training_image_reader.h"

namespace varek::ti {

enum class Layout { grid, npy, npz, vti };

// The layout a file name's ending gives: ".txt" or ".grid" the grid layout,
// ".npy", ".npz", ".vti" (lower case, as numpy and VTK name them). Empty for
// any other ending.
std::optional<Layout> layout_of_name(std::string_view file_name);

// The layout of a word ("grid", "npy", "npz", "vti"); empty for any other.
std::optional<Layout> layout_named(std::string_view word);

// The layout's word.
std::string_view layout_word(Layout layout);

struct LayoutOptions {
  BlockGeometry geometry;
  // The flow as the grid layout's second variable. The .npz and .vti files
  // hold it always; a .npy holds one array, the indicator.
  bool with_flow = false;
};

// Writes `image` to `file_name` in `layout`, in place once complete.
// Precondition: image.indicator and image.flow hold image.blocks() entries,
// and with_flow is false for the npy layout.
textio::Outcome write_in_layout(Layout layout, const std::string& file_name,
                                const TrainingImage& image, const LayoutOptions& options);

}  // namespace varek::ti
