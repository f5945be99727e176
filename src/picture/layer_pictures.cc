#include "layer_pictures.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "grid_overview.h"
#include "problem.h"

namespace varek::picture {

namespace {

int digits(std::int32_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::string layer_suffix(std::int32_t iz, std::int32_t nz) {
  std::string s = std::to_string(iz);
  const int width = digits(nz);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

std::size_t vein_blocks_in_layer(const ti::TrainingImage& image, std::int32_t iz) {
  const std::size_t layer = static_cast<std::size_t>(image.nx) * static_cast<std::size_t>(image.ny);
  const auto begin = image.indicator.begin() + static_cast<std::ptrdiff_t>(layer * static_cast<std::size_t>(iz - 1));
  return static_cast<std::size_t>(std::count(begin, begin + static_cast<std::ptrdiff_t>(layer), 1));
}

struct LayerScenes {
  Scene indicator, flow, permeability;  // the last only with a permeability
  Box bounds;  // of all
};

// The pictures of a layer differ only in the map's colours, the legend and
// a word of the title; the box of all sizes each.
LayerScenes layer_scenes(const PictureContext& c, std::int32_t iz) {
  // Precondition: a layer of the grid.
  assert(iz >= 1 && iz <= c.image->nz);
  const ti::TrainingImage& image = *c.image;
  const auto z = static_cast<std::size_t>(iz - 1);
  const MapPlot base = layer_map_plot(image.nx, image.ny);
  MapPlot ind = base, flo = base;
  ind.colour = [&image, z](std::int32_t ix, std::int32_t iy) {
    return image.indicator[image.index(static_cast<std::size_t>(ix), static_cast<std::size_t>(iy), z)] == 1
               ? vein_colour
               : rock_colour;
  };
  const auto scale = c.scale;
  flo.colour = [&image, z, scale](std::int32_t ix, std::int32_t iy) {
    return flow_colour(
        image.flow[image.index(static_cast<std::size_t>(ix), static_cast<std::size_t>(iy), z)], scale);
  };
  const auto compose = [&](const MapPlot& plot, std::string_view what, Scene legend) {
    return titled_map(plot_scene(plot), layer_title_lines(c, iz, what), legend);
  };
  LayerScenes out;
  const auto legend = [&](Scene own) {
    if (!face_words_shortened(base)) return own;
    return stacked({std::move(own), faces_legend(image.nx)}, 18);
  };
  out.indicator = compose(ind, "indicator", legend(indicator_legend()));
  const int bar = std::clamp(base.map.height, 240, 600);
  out.flow = compose(flo, "flow per block", legend(flow_legend(flow_legend_content(c, bar))));
  out.bounds = join(out.indicator.bounds(), out.flow.bounds());
  if (!c.permeability.empty()) {
    MapPlot perm = base;
    const std::span<const float> k = c.permeability;
    const auto limits = c.permeability_scale.limits;
    perm.colour = [&image, k, z, limits](std::int32_t ix, std::int32_t iy) {
      return flow_colour(
          k[image.index(static_cast<std::size_t>(ix), static_cast<std::size_t>(iy), z)], limits);
    };
    out.permeability =
        compose(perm, "permeability", legend(flow_legend(permeability_legend_content(c, bar))));
    out.bounds = join(out.bounds, out.permeability.bounds());
  }
  return out;
}

}  // namespace

std::vector<std::int32_t> layers_to_draw(std::int32_t nz, std::size_t max_layers) {
  // Precondition: room for both end layers.
  assert(max_layers >= 2);
  std::vector<std::int32_t> layers;
  if (nz <= 0) return layers;
  const auto n = static_cast<std::size_t>(nz);
  if (n <= max_layers) {
    for (std::int32_t iz = 1; iz <= nz; ++iz) layers.push_back(iz);
    return layers;
  }
  for (std::size_t k = 0; k < max_layers; ++k) {
    // Layer 1 + round(k (nz - 1) / (max_layers - 1)), in whole numbers.
    const std::size_t step = (2 * k * (n - 1) + (max_layers - 1)) / (2 * (max_layers - 1));
    layers.push_back(static_cast<std::int32_t>(1 + step));
  }
  return layers;
}

MapPlot layer_map_plot(std::int32_t nx, std::int32_t ny) {
  MapPlot base;
  base.map = map_geometry(nx, ny, layer_map_sizing);
  base.columns = nx;
  base.rows = ny;
  base.column_name = "ix";
  base.row_name = "iy";
  base.faces = true;
  return base;
}

std::vector<std::string> layer_title_lines(const PictureContext& c, std::int32_t iz,
                                           std::string_view what) {
  const ti::TrainingImage& image = *c.image;
  std::string veins = c.vein_line;
  if (image.nz > 1) {
    const std::size_t layer = static_cast<std::size_t>(image.nx) * static_cast<std::size_t>(image.ny);
    veins += ", in this layer " + share_text(vein_blocks_in_layer(image, iz), layer);
  }
  std::vector<std::string> lines = {c.file_name + "   layer z = " + std::to_string(iz) + " of " +
                                        std::to_string(image.nz) + "   " + std::string(what),
                                    veins, c.threshold_line};
  if (!c.threshold_used_line.empty()) lines.push_back(c.threshold_used_line);
  return lines;
}

LayerLayout layer_layout(const PictureContext& c, std::int32_t iz) {
  const LayerScenes s = layer_scenes(c, iz);
  LayerLayout l;
  l.width = s.bounds.width() + 2 * picture_margin;
  l.height = s.bounds.height() + 2 * picture_margin;
  l.map_x = picture_margin - s.bounds.x0;
  l.map_y = picture_margin - s.bounds.y0;
  l.map = layer_map_plot(c.image->nx, c.image->ny).map;
  return l;
}

RgbImage indicator_picture(const PictureContext& c, std::int32_t iz) {
  const LayerScenes s = layer_scenes(c, iz);
  return render(s.indicator, s.bounds, picture_margin);
}

RgbImage flow_picture(const PictureContext& c, std::int32_t iz) {
  const LayerScenes s = layer_scenes(c, iz);
  return render(s.flow, s.bounds, picture_margin);
}

RgbImage permeability_picture(const PictureContext& c, std::int32_t iz) {
  // Precondition: the context has a permeability.
  assert(!c.permeability.empty());
  const LayerScenes s = layer_scenes(c, iz);
  return render(s.permeability, s.bounds, picture_margin);
}

textio::Outcome write_png(textio::ReplacingFiles& files, const std::string& file_name,
                  const RgbImage& picture) {
  const std::string shown = textio::shown_name(file_name);
  const int fd = files.begin(file_name);
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return textio::Outcome::failure(shown + ": cannot write the picture (" + std::strerror(e) + ")");
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(picture.width);
  png.height = static_cast<png_uint_32>(picture.height);
  png.format = PNG_FORMAT_RGB;
  if (png_image_write_to_stdio(&png, f, 0, picture.rgb.data(), 0, nullptr) == 0) {
    std::string message = shown + ": cannot write the picture (" + png.message + ")";
    png_image_free(&png);
    std::fclose(f);
    return textio::Outcome::failure(std::move(message));
  }
  // A full file system may report the failure only when the bytes held are
  // written out, or when the file is closed.
  errno = 0;
  const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  int e = written ? 0 : (errno != 0 ? errno : EIO);
  errno = 0;
  if (std::fclose(f) != 0 && e == 0) e = errno != 0 ? errno : EIO;
  if (e != 0) {
    return textio::Outcome::failure(shown + ": cannot write the picture (" + std::strerror(e) + ")");
  }
  return textio::Outcome::success();
}

textio::Outcome write_png(const std::string& file_name, const RgbImage& picture) {
  textio::ReplacingFiles files;
  if (textio::Outcome o = write_png(files, file_name, picture); !o.ok) return o;
  return textio::put_in_place(files);
}

std::string layer_picture_name(const std::string& prefix, std::string_view what, std::int32_t iz,
                               std::int32_t nz) {
  return prefix + "_" + std::string(what) + "_z" + layer_suffix(iz, nz) + ".png";
}

std::string indicator_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz) {
  return layer_picture_name(prefix, "indicator", iz, nz);
}

std::string flow_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz) {
  return layer_picture_name(prefix, "flow", iz, nz);
}

std::string permeability_picture_name(const std::string& prefix, std::int32_t iz, std::int32_t nz) {
  return layer_picture_name(prefix, "permeability", iz, nz);
}

std::vector<std::string> picture_names(const ti::TrainingImage& image, const std::string& prefix,
                                       std::size_t max_layers, bool permeability) {
  std::vector<std::string> names;
  if (image.blocks() == 0) return names;
  for (std::int32_t iz : layers_to_draw(image.nz, max_layers)) {
    names.push_back(indicator_picture_name(prefix, iz, image.nz));
    names.push_back(flow_picture_name(prefix, iz, image.nz));
    if (permeability) names.push_back(permeability_picture_name(prefix, iz, image.nz));
  }
  if (image.nz > 1) {
    names.push_back(overview_picture_name(prefix));
    names.push_back(section_picture_name(prefix, SectionAxis::x));
    names.push_back(section_picture_name(prefix, SectionAxis::y));
  }
  return names;
}

textio::Outcome write_pictures(textio::ReplacingFiles& files, const ti::TrainingImage& image,
                       const ti::Summary& summary,
                       const std::string& file_name, const std::string& prefix,
                       std::size_t max_layers, PicturesWritten& written,
                       const PictureExtras& extras) {
  if (image.blocks() == 0) {
    written.notes.push_back("the grid has no blocks: no pictures");
    return textio::Outcome::success();
  }
  const PictureContext c = picture_context(image, summary, file_name, extras);
  const auto write = [&](const std::string& name, const RgbImage& picture) {
    textio::Outcome o = write_png(files, name, picture);
    if (o.ok) written.files.push_back(name);
    return o;
  };
  const std::vector<std::int32_t> layers = layers_to_draw(image.nz, max_layers);
  for (std::int32_t iz : layers) {
    const LayerScenes s = layer_scenes(c, iz);
    const std::string a = indicator_picture_name(prefix, iz, image.nz);
    if (textio::Outcome o = write(a, render(s.indicator, s.bounds, picture_margin)); !o.ok) return o;
    const std::string b = flow_picture_name(prefix, iz, image.nz);
    if (textio::Outcome o = write(b, render(s.flow, s.bounds, picture_margin)); !o.ok) return o;
    written.lines.push_back({a, b});
    if (!c.permeability.empty()) {
      const std::string k = permeability_picture_name(prefix, iz, image.nz);
      if (textio::Outcome o = write(k, render(s.permeability, s.bounds, picture_margin)); !o.ok) return o;
      written.lines.back().push_back(k);
    }
  }
  if (image.nz > 1) {
    const std::string o = overview_picture_name(prefix);
    if (textio::Outcome r = write(o, overview_picture(c, layers)); !r.ok) return r;
    written.lines.push_back({o});
    const std::string x = section_picture_name(prefix, SectionAxis::x);
    if (textio::Outcome r = write(x, section_picture(c, SectionAxis::x)); !r.ok) return r;
    const std::string y = section_picture_name(prefix, SectionAxis::y);
    if (textio::Outcome r = write(y, section_picture(c, SectionAxis::y)); !r.ok) return r;
    written.lines.push_back({x, y});
  }
  if (layers.size() < static_cast<std::size_t>(image.nz)) {
    std::string drawn;
    for (std::int32_t iz : layers) drawn += (drawn.empty() ? "" : ", ") + std::to_string(iz);
    written.notes.push_back("pictures of " + std::to_string(layers.size()) + " of the " +
                            std::to_string(image.nz) + " z layers: " + drawn);
    written.notes.push_back(
        "the other " + std::to_string(image.nz - static_cast<std::int32_t>(layers.size())) +
        " layers are left out; the .vti file holds every layer");
  }
  if (std::max(image.nx, image.ny) > layer_map_sizing.max_pixels) {
    written.notes.push_back("the grid is more than " + std::to_string(layer_map_sizing.max_pixels) +
                            " blocks across: the pictures show a sample of the blocks");
  }
  return textio::Outcome::success();
}

}  // namespace varek::picture
