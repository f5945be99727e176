// Fuzz target: the picture tool's reading of a training-image file, its
// summary and its pictures (layers, overview, sections), on arbitrary bytes. The pictures are
// drawn in memory only; grids of more than 4096 blocks are read but not
// drawn, to keep each run short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "grid_overview.h"
#include "layer_pictures.h"
#include "picture_context.h"
#include "summary.h"
#include "text_unit.h"
#include "training_image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varek::textio::TextUnit unit = varek::textio::TextUnit::memory_input(
      1, std::string(reinterpret_cast<const char*>(data), size), "fuzz.ti");
  varek::ti::TrainingImage image;
  const varek::textio::Outcome r =
      varek::ti::read_training_image(unit, "fuzz.ti", size, image);
  if (!r.ok) {
    if (r.message.empty() || r.message.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  const varek::ti::Summary s = varek::ti::summarise(image);
  if (s.vein_blocks > s.blocks || s.largest_cluster > s.vein_blocks) std::abort();
  (void)varek::ti::summary_lines("fuzz.ti", image, s);
  if (image.blocks() == 0 || image.blocks() > 4096) return 0;
  const varek::picture::PictureContext context =
      varek::picture::picture_context(image, s, "fuzz.ti");
  const std::vector<std::int32_t> layers = varek::picture::layers_to_draw(image.nz, 2);
  for (std::int32_t iz : layers) {
    (void)varek::picture::indicator_picture(context, iz);
    (void)varek::picture::flow_picture(context, iz);
  }
  if (image.nz > 1) {
    (void)varek::picture::overview_picture(context, layers);
    (void)varek::picture::section_picture(context, varek::picture::SectionAxis::x);
    (void)varek::picture::section_picture(context, varek::picture::SectionAxis::y);
  }
  return 0;
}
