// The training image as a VTK image-data file (.vti, XML with ASCII data),
// which ParaView and other VTK readers open: one cell per block, x fastest,
// then y, then z, exactly the order of the training-image file, with the
// indicator (UInt8) and the flow (Float32) as cell data. The file carries no
// geometry: blocks are unit cubes from the origin.
//
// Flows are written with the fewest digits that read back to the same 32-bit
// value. ASCII readers take no words for non-finite values, so a flow that is
// not a number is written as -1 (no flow is negative) and infinities as the
// largest finite 32-bit value of their sign.
#pragma once

#include <string>

#include "training_image_reader.h"

namespace varek::picture {

Outcome write_vti(const std::string& file_name, const TrainingImage& image);

}  // namespace varek::picture
