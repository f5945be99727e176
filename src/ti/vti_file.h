// The training image as a VTK image-data file (.vti, XML), which ParaView
// and other VTK readers open: one cell per block, x fastest, then y, then z,
// exactly the order of the training-image file, with the indicator (UInt8),
// the flow (Float32) and, when the model is known, the permeability
// (Float32) as cell data.
//
// Geometry: the image's origin is its first point, the corner of block
// (1, 1, 1), and its spacing the block sizes. Without the model's parameter
// file blocks are unit cubes from the origin 0 0 0 (VtiModel's defaults).
//
// Encodings:
//   binary  every array in one appended section of raw bytes, each after a
//           UInt64 count of its bytes; the values are the 32-bit floats
//           themselves, NaN and infinities included.
//   zlib    the same section with every array compressed by zlib in blocks
//           of vti_compression_block bytes (VTK's vtkZLibDataCompressor
//           layout: a UInt64 header of the block count, the block size, the
//           size of a last partial block (0 when it is full) and each
//           block's compressed size, then the blocks).
//   ascii   text arrays, eight values a line. Flows are written with the
//           fewest digits that read back to the same 32-bit value. ASCII
//           readers take no words for non-finite values, so a value that is
//           not a number is written as -1 (no flow is negative) and
//           infinities as the largest finite 32-bit value of their sign.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "model_file.h"
#include "outcome.h"
#include "replacing_files.h"
#include "training_image_reader.h"

namespace varek::ti {

enum class VtiEncoding { binary, zlib, ascii };

inline constexpr std::size_t vti_compression_block = std::size_t{1} << 16;

// What the model's parameter and data files add to the image.
struct VtiModel {
  std::array<double, 3> origin{0.0, 0.0, 0.0};   // the corner of block (1, 1, 1)
  std::array<double, 3> spacing{1.0, 1.0, 1.0};  // block sizes in x, y, z
  // One value per block in field order, or empty for no permeability array.
  std::span<const float> permeability;
};

// The geometry of `model`'s grid and its permeability.
VtiModel vti_model(const model::PictureModel& m);

// Writes the file as one of a set that takes its place together
// (textio::ReplacingFiles): complete, beside `file_name`, until the set is put
// in place. Precondition: model.permeability is empty or holds
// image.blocks() values.
textio::Outcome write_vti(textio::ReplacingFiles& files, const std::string& file_name,
                  const TrainingImage& image, const VtiModel& model = {},
                  VtiEncoding encoding = VtiEncoding::binary);
// The same file on its own, in place once complete.
textio::Outcome write_vti(const std::string& file_name, const TrainingImage& image,
                  const VtiModel& model = {}, VtiEncoding encoding = VtiEncoding::binary);

}  // namespace varek::ti
