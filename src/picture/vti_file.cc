#include "vti_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "problem.h"

namespace varek::picture {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Values per line of a data array.
constexpr std::size_t values_per_line = 8;

float writable(float f) {
  if (std::isnan(f)) return -1.0f;
  if (std::isinf(f)) {
    return f > 0.0f ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return f;
}

}  // namespace

Outcome write_vti(const std::string& file_name, const TrainingImage& image) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(file_name.c_str(), "wb"));
  if (!file) {
    return Outcome::failure(textio::shown_name(file_name) + ": cannot create the file");
  }
  std::FILE* f = file.get();
  // A grid without blocks is an empty extent.
  const bool has_blocks = image.blocks() > 0;
  const long nx = has_blocks ? image.nx : 0, ny = has_blocks ? image.ny : 0,
             nz = has_blocks ? image.nz : 0;
  std::fprintf(f,
               "<?xml version=\"1.0\"?>\n"
               "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\" "
               "header_type=\"UInt64\">\n"
               "  <ImageData WholeExtent=\"0 %ld 0 %ld 0 %ld\" Origin=\"0 0 0\" "
               "Spacing=\"1 1 1\">\n"
               "    <Piece Extent=\"0 %ld 0 %ld 0 %ld\">\n"
               "      <CellData Scalars=\"indicator\">\n",
               nx, ny, nz, nx, ny, nz);

  std::fputs("        <DataArray type=\"UInt8\" Name=\"indicator\" format=\"ascii\">\n", f);
  for (std::size_t i = 0; i < image.blocks(); ++i) {
    std::fputc(' ', f);
    std::fputc(image.indicator[i] == 1 ? '1' : '0', f);
    if (i % values_per_line == values_per_line - 1 || i + 1 == image.blocks()) std::fputc('\n', f);
  }
  std::fputs("        </DataArray>\n", f);

  std::fputs("        <DataArray type=\"Float32\" Name=\"flow\" format=\"ascii\">\n", f);
  char buffer[32];
  for (std::size_t i = 0; i < image.blocks(); ++i) {
    buffer[0] = ' ';
    const auto r = std::to_chars(buffer + 1, buffer + sizeof buffer, writable(image.flow[i]));
    std::fwrite(buffer, 1, static_cast<std::size_t>(r.ptr - buffer), f);
    if (i % values_per_line == values_per_line - 1 || i + 1 == image.blocks()) std::fputc('\n', f);
  }
  std::fputs("        </DataArray>\n"
             "      </CellData>\n"
             "    </Piece>\n"
             "  </ImageData>\n"
             "</VTKFile>\n",
             f);
  const bool failed = std::ferror(f) != 0;
  if (std::fclose(file.release()) != 0 || failed) {
    return Outcome::failure(textio::shown_name(file_name) + ": cannot write the file");
  }
  return Outcome::success();
}

}  // namespace varek::picture
