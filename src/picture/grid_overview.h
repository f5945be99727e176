// The pictures of a grid of more than one layer as a whole: an overview of
// the drawn layers, and vertical sections through the middle of the grid.
//
// The overview is a grid of small labelled panels, one per drawn layer, each
// the layer's indicator beside its flow, with the legends of both. A section
// shows the indicator above the flow of one row (x-z, at iy = (ny + 1) / 2)
// or one column (y-z, at ix = (nx + 1) / 2) of blocks through every layer,
// z pointing up (iz = 1 at the bottom); flat grids keep at least 6 pixels a
// layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"
#include "picture_context.h"

namespace varek::picture {

// Precondition: every layer of `layers` lies in 1..nz.
RgbImage overview_picture(const PictureContext& context, const std::vector<std::int32_t>& layers);

enum class SectionAxis { x, y };  // the direction across the picture
// The row or column a section passes through (1-based).
std::int32_t section_position(const ti::TrainingImage& image, SectionAxis axis);
RgbImage section_picture(const PictureContext& context, SectionAxis axis);

std::string overview_picture_name(const std::string& prefix);
std::string section_picture_name(const std::string& prefix, SectionAxis axis);

}  // namespace varek::picture
