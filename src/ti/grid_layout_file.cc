#include "grid_layout_file.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>

#include "data_values.h"
#include "layout_output.h"

namespace varek::ti {

namespace {

void append_double(std::string& s, double v) {
  char digits[32];
  const auto r = std::to_chars(digits, digits + sizeof digits, v);
  s.append(digits, r.ptr);
}

void append_flow(std::string& s, float flow) {
  if (std::isnan(flow)) {
    s += "nan";  // the sign and payload of a NaN say nothing about a flow
  } else if (std::isinf(flow)) {
    s += flow > 0.0f ? "inf" : "-inf";
  } else {
    s += model::data_value_text(flow);
  }
}

}  // namespace

textio::Outcome write_grid_layout(textio::ReplacingFiles& files, const std::string& file_name,
                                  const TrainingImage& image, const BlockGeometry& geometry,
                                  bool with_flow) {
  // Precondition: one indicator and one flow per block.
  assert(image.indicator.size() == image.blocks());
  detail::LayoutOutput out(files, file_name);
  std::string line;
  for (const std::int32_t n : image.counts()) line += std::to_string(std::max(n, 0)) + ' ';
  for (const double s : geometry.spacing) {
    append_double(line, s);
    line += ' ';
  }
  for (std::size_t i = 0; i < 3; ++i) {
    append_double(line, geometry.origin[i]);
    line += i < 2 ? ' ' : '\n';
  }
  line += with_flow ? "2\nindicator\nflow\n" : "1\nindicator\n";
  out.text(line);

  // Records go out in batches, so that the buffer of one batch is reused.
  constexpr std::size_t batch = 4096;
  for (std::size_t first = 0; first < image.blocks() && out.ok(); first += batch) {
    line.clear();
    const std::size_t end = std::min(image.blocks(), first + batch);
    for (std::size_t b = first; b < end; ++b) {
      line += image.indicator[b] != 0 ? '1' : '0';
      if (with_flow) {
        line += ' ';
        append_flow(line, image.flow[b]);
      }
      line += '\n';
    }
    out.text(line);
  }
  return out.close();
}

}  // namespace varek::ti
