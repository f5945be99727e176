/*
 * Writes a training image as a VTK ImageData XML file whose cell data are the indicator, the flow
 * and, when given, the permeability. write_vti lists the arrays as CellArray views that borrow the
 * caller's storage, so nothing is copied except into the compressed form. ASCII values go inside
 * their own elements, while the other encodings declare an offset per array and put the bytes in
 * one appended section at the end. VtiOut holds back a write failure until it is closed, so the
 * outcome is decided there.
 */
#include "vti_file.h"

#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "problem.h"

namespace varek::ti {

// The permeability is a view into `m`, not a copy: `m` must outlive the result and its values must
// not be reallocated meanwhile.
VtiModel vti_model(const model::PictureModel& m) {
  VtiModel v;
  v.origin = model::first_block_corner(m.grid);
  v.spacing = {static_cast<double>(m.grid.xsize), static_cast<double>(m.grid.ysize),
               static_cast<double>(m.grid.zsize)};
  v.permeability = std::span<const float>(m.permeability.values.data(),
                                          m.permeability.values.size());
  return v;
}


namespace {

// Values per line of an ASCII data array.
constexpr std::size_t values_per_line = 8;
// zlib's own default: within a few per cent of its best on these arrays.
constexpr int compression_level = Z_DEFAULT_COMPRESSION;

// Gives ASCII output a finite number for each value: NaN becomes -1 and an infinity the largest
// finite float of its sign. The binary encodings bypass this and keep the stored bits.
float writable(float f) {
  if (std::isnan(f)) return -1.0f;
  if (std::isinf(f)) {
    return f > 0.0f ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return f;
}

// One cell-data array: its VTK type, name and bytes.
struct CellArray {
  const char* type;
  const char* name;
  // One pointer is set per array, and a non-null `floats` selects Float32.
  const std::uint8_t* bytes_u8 = nullptr;  // UInt8
  const float* floats = nullptr;           // Float32
  std::size_t count = 0;

  // Ten floats give 40 bytes, ten indicators 10. An empty float vector may hand over a null
  // pointer and so pass for UInt8 here, but its count of 0 still gives 0 bytes.
  std::size_t byte_size() const { return floats ? count * sizeof(float) : count; }
  const void* data() const {
    return floats ? static_cast<const void*>(floats) : static_cast<const void*>(bytes_u8);
  }
};

// The file being written, with the reason for the first failure.
class VtiOut {
 public:
  explicit VtiOut(std::FILE* f) : f_(f) {}
  // After a failure further writes are dropped, so error_ keeps the first cause. EIO stands in
  // when errno is 0, since 0 means no failure.
  void bytes(const void* data, std::size_t n) {
    if (error_ != 0 || n == 0) return;
    if (std::fwrite(data, 1, n, f_) != n) error_ = errno != 0 ? errno : EIO;
  }
  void text(std::string_view s) { bytes(s.data(), s.size()); }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  // Closes the file; 0, or the error number of the first failure.
  int close() {
    // The stream's error flag has to be read before fclose, after which the stream is gone. fclose
    // runs even after a failure, to release the file, and it flushes the buffer, so a full disk
    // may show only there. Call this once; no destructor does it.
    const int e = error_ != 0 ? error_ : (std::ferror(f_) ? EIO : 0);
    errno = 0;
    const bool closed = std::fclose(f_) == 0;
    const int close_error = errno != 0 ? errno : EIO;
    if (e != 0) return e;
    return closed ? 0 : close_error;
  }

 private:
  std::FILE* f_;
  int error_ = 0;
};

std::string number(double v) {
  char buffer[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale. It adds no terminating null, hence the end pointer.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, r.ptr);
}

std::string triple(const std::array<double, 3>& v) {
  return number(v[0]) + " " + number(v[1]) + " " + number(v[2]);
}

void write_ascii_array(VtiOut& out, const CellArray& a) {
  out.text(std::string("        <DataArray type=\"") + a.type + "\" Name=\"" + a.name +
           "\" format=\"ascii\">\n");
  std::string line;
  char buffer[32];
  for (std::size_t i = 0; i < a.count; ++i) {
    line.push_back(' ');
    if (a.floats) {
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, writable(a.floats[i]));
      line.append(buffer, r.ptr);
    } else {
      line.push_back(a.bytes_u8[i] == 1 ? '1' : '0');
    }
    // Ten values make a line of eight and a line of two; the second test ends the short line. An
    // empty array writes no line.
    if (i % values_per_line == values_per_line - 1 || i + 1 == a.count) {
      line.push_back('\n');
      out.text(line);
      line.clear();
    }
  }
  out.text("        </DataArray>\n");
}

// An array in VTK's compressed layout: the UInt64 header, then the blocks.
// False when memory or zlib fails.
bool compress_array(const CellArray& a, std::vector<unsigned char>& encoded) {
  const std::size_t size = a.byte_size();
  // Data of two and a half blocks give full = 2, last = half a block and blocks = 3. An exact
  // multiple gives last = 0, meaning that the final block is full; no data give 0 blocks.
  const std::size_t full = size / vti_compression_block;
  const std::size_t last = size % vti_compression_block;
  const std::size_t blocks = full + (last != 0 ? 1 : 0);
  std::vector<std::uint64_t> header;
  try {
    header.reserve(3 + blocks);
    // The header holds the block count, the uncompressed block size and the size of a partial last
    // block, then each block's compressed size, appended in the loop.
    header = {blocks, vti_compression_block, last};
    encoded.clear();
    std::vector<unsigned char> block(compressBound(vti_compression_block));
    const auto* from = static_cast<const unsigned char*>(a.data());
    std::vector<unsigned char> body;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t n = std::min(vti_compression_block, size - b * vti_compression_block);
      // compress2 reads the buffer's capacity from `written` and leaves the compressed size there,
      // so it is set anew for each block.
      uLongf written = static_cast<uLongf>(block.size());
      if (compress2(block.data(), &written, from + b * vti_compression_block,
                    static_cast<uLong>(n), compression_level) != Z_OK) {
        return false;
      }
      header.push_back(written);
      body.insert(body.end(), block.data(), block.data() + written);
    }
    // With three blocks the header is 6 entries, so the body starts at byte 48.
    encoded.resize(header.size() * sizeof(std::uint64_t) + body.size());
    std::memcpy(encoded.data(), header.data(), header.size() * sizeof(std::uint64_t));
    if (!body.empty()) {
      std::memcpy(encoded.data() + header.size() * sizeof(std::uint64_t), body.data(),
                  body.size());
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

// Success means the file is written and closed; putting it in place is left to the caller through
// `files`. The views in `model` must stay valid throughout.
textio::Outcome write_vti(textio::ReplacingFiles& files, const std::string& file_name,
                  const TrainingImage& image, const VtiModel& model, VtiEncoding encoding) {
  // Precondition: a permeability for every block, or none.
  assert(model.permeability.empty() || model.permeability.size() == image.blocks());
  const std::string shown = textio::shown_name(file_name);
  std::vector<CellArray> arrays = {
      {"UInt8", "indicator", image.indicator.data(), nullptr, image.blocks()},
      {"Float32", "flow", nullptr, image.flow.data(), image.blocks()},
  };
  if (!model.permeability.empty()) {
    arrays.push_back({"Float32", "permeability", nullptr, model.permeability.data(),
                      model.permeability.size()});
  }

  // Compressed arrays are made first: the header gives each one's offset.
  std::vector<std::vector<unsigned char>> compressed;
  // Compressing before files.begin also means that a failure here comes before any file is begun.
  if (encoding == VtiEncoding::zlib) {
    compressed.resize(arrays.size());
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      if (!compress_array(arrays[i], compressed[i])) {
        return textio::Outcome::failure(shown + ": cannot compress the arrays (out of memory)");
      }
    }
  }

  const int fd = files.begin(file_name);
  // fdopen takes over the descriptor, so closing the stream closes both. Only when it fails is the
  // descriptor closed here, with errno saved first because close may change it.
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return textio::Outcome::failure(shown + ": cannot create the file (" + std::strerror(e) + ")");
  }
  VtiOut out(f);
  // A grid without blocks is an empty extent.
  const bool has_blocks = image.blocks() > 0;
  // Extents count grid points, and the blocks are the cells between them: 4 x 3 x 2 blocks give "0
  // 4 0 3 0 2", which is 5 x 4 x 3 points.
  const std::string extent = "0 " + std::to_string(has_blocks ? image.nx : 0) + " 0 " +
                             std::to_string(has_blocks ? image.ny : 0) + " 0 " +
                             std::to_string(has_blocks ? image.nz : 0);
  // Numbers in the appended section go out in the machine's own byte order, so the header has to
  // name it.
  const bool little = std::endian::native == std::endian::little;
  std::string head = std::string("<?xml version=\"1.0\"?>\n") +
                     "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"" +
                     (little ? "LittleEndian" : "BigEndian") + "\" header_type=\"UInt64\"";
  if (encoding == VtiEncoding::zlib) head += " compressor=\"vtkZLibDataCompressor\"";
  head += ">\n  <ImageData WholeExtent=\"" + extent + "\" Origin=\"" + triple(model.origin) +
          "\" Spacing=\"" + triple(model.spacing) + "\">\n    <Piece Extent=\"" + extent +
          "\">\n      <CellData Scalars=\"indicator\">\n";
  out.text(head);

  if (encoding == VtiEncoding::ascii) {
    for (const CellArray& a : arrays) write_ascii_array(out, a);
  } else {
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      out.text(std::string("        <DataArray type=\"") + arrays[i].type + "\" Name=\"" +
               arrays[i].name + "\" format=\"appended\" offset=\"" + std::to_string(offset) +
               "\"/>\n");
      // An uncompressed array is preceded by its 8-byte length. For 24 blocks the indicator is at
      // 0 and takes 8 + 24 = 32 bytes, the flow is at 32 and takes 8 + 96 = 104, and the
      // permeability is at 136.
      offset += encoding == VtiEncoding::zlib ? compressed[i].size()
                                              : sizeof(std::uint64_t) + arrays[i].byte_size();
    }
  }
  out.text("      </CellData>\n    </Piece>\n  </ImageData>\n");
  if (encoding != VtiEncoding::ascii) {
    // The section's data begin right after the underscore; offsets count from there.
    out.text("  <AppendedData encoding=\"raw\">\n   _");
    // Order and sizes must match the offset loop above, or readers would find the arrays at the
    // wrong places.
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      if (encoding == VtiEncoding::zlib) {
        out.bytes(compressed[i].data(), compressed[i].size());
      } else {
        out.u64(arrays[i].byte_size());
        out.bytes(arrays[i].data(), arrays[i].byte_size());
      }
    }
    out.text("\n  </AppendedData>\n");
  }
  out.text("</VTKFile>\n");
  if (const int e = out.close(); e != 0) {
    return textio::Outcome::failure(shown + ": cannot write the file (" + std::strerror(e) + ")");
  }
  return textio::Outcome::success();
}

textio::Outcome write_vti(const std::string& file_name, const TrainingImage& image, const VtiModel& model,
                  VtiEncoding encoding) {
  textio::ReplacingFiles files;
  // A failed write returns before put_in_place is reached.
  if (textio::Outcome o = write_vti(files, file_name, image, model, encoding); !o.ok) return o;
  return textio::put_in_place(files);
}

}  // namespace varek::ti
