#include "npy_file.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <limits>
#include <vector>

#include "layout_output.h"
#include "problem.h"

namespace varek::ti {

namespace {

// The alignment of a .npy file's data (numpy's own since version 1.14).
constexpr std::size_t npy_alignment = 64;

const char* float32_descr() {
  return std::endian::native == std::endian::little ? "<f4" : ">f4";
}

// One array of the image: its .npy header and its bytes.
struct NpyArray {
  std::string header;
  const void* data;
  std::size_t size;  // bytes of data
};

NpyArray indicator_array(const TrainingImage& image) {
  return {npy_header("|u1", npy_shape(image)), image.indicator.data(), image.indicator.size()};
}

NpyArray flow_array(const TrainingImage& image) {
  return {npy_header(float32_descr(), npy_shape(image)), image.flow.data(),
          image.flow.size() * sizeof(float)};
}

// Little-endian fields of the zip records.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// crc32 over any length: zlib's takes at most an unsigned int at a time.
std::uint32_t crc_of(std::uint32_t crc, const void* data, std::size_t n) {
  const auto* p = static_cast<const Bytef*>(data);
  while (n > 0) {
    const std::size_t take = std::min<std::size_t>(n, std::size_t{1} << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, p, static_cast<uInt>(take)));
    p += take;
    n -= take;
  }
  return crc;
}

// An entry of the archive, as its two headers need it.
struct ZipEntry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;  // of its local header
};

// Version 2.0 of the format: what stored entries in a plain archive need.
constexpr std::uint32_t zip_version = 20;
// MS-DOS time and date of 1980-01-01 00:00.
constexpr std::uint32_t zip_time = 0, zip_date = (1 << 5) | 1;

std::string local_header(const ZipEntry& e) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, zip_version);
  put16(h, 0);  // flags
  put16(h, 0);  // stored
  put16(h, zip_time);
  put16(h, zip_date);
  put32(h, e.crc);
  put32(h, e.size);  // compressed size: the same, stored
  put32(h, e.size);
  put16(h, static_cast<std::uint32_t>(e.name.size()));
  put16(h, 0);  // no extra field
  return h + e.name;
}

std::string central_header(const ZipEntry& e) {
  std::string h;
  put32(h, 0x02014b50);
  put16(h, zip_version);  // made by
  put16(h, zip_version);  // needed
  put16(h, 0);
  put16(h, 0);
  put16(h, zip_time);
  put16(h, zip_date);
  put32(h, e.crc);
  put32(h, e.size);
  put32(h, e.size);
  put16(h, static_cast<std::uint32_t>(e.name.size()));
  put16(h, 0);  // extra field
  put16(h, 0);  // comment
  put16(h, 0);  // disk
  put16(h, 0);  // internal attributes
  put32(h, 0);  // external attributes
  put32(h, e.offset);
  return h + e.name;
}

}  // namespace

std::array<std::size_t, 3> npy_shape(const TrainingImage& image) {
  const auto count = [](std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); };
  return {count(image.nz), count(image.ny), count(image.nx)};
}

std::string npy_header(std::string_view descr, const std::array<std::size_t, 3>& shape) {
  std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (" +
                     std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ", " +
                     std::to_string(shape[2]) + "), }";
  // Magic (6), version (2), length (2), the dict, blanks, a line feed.
  constexpr std::size_t preamble = 10;
  const std::size_t total =
      (preamble + dict.size() + 1 + npy_alignment - 1) / npy_alignment * npy_alignment;
  dict.append(total - preamble - dict.size() - 1, ' ');
  dict += '\n';
  std::string h = "\x93NUMPY";
  h += '\x01';
  h += '\x00';
  put16(h, static_cast<std::uint32_t>(dict.size()));
  return h + dict;
}

textio::Outcome write_npy(textio::ReplacingFiles& files, const std::string& file_name,
                          const TrainingImage& image) {
  // Precondition: one indicator per block.
  assert(image.indicator.size() == image.blocks());
  const NpyArray a = indicator_array(image);
  detail::LayoutOutput out(files, file_name);
  out.text(a.header);
  out.bytes(a.data, a.size);
  return out.close();
}

textio::Outcome write_npz(textio::ReplacingFiles& files, const std::string& file_name,
                          const TrainingImage& image) {
  // Precondition: one indicator and one flow per block.
  assert(image.indicator.size() == image.blocks());
  const NpyArray arrays[] = {indicator_array(image), flow_array(image)};
  const char* names[] = {"indicator.npy", "flow.npy"};

  // The headers hold each entry's CRC and size, and the directory the
  // offsets: all of them are known before a byte is written.
  constexpr std::uint64_t zip_limit = std::numeric_limits<std::uint32_t>::max();
  std::vector<ZipEntry> entries;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint64_t size = arrays[i].header.size() + arrays[i].size;
    if (size >= zip_limit || offset >= zip_limit) {
      return textio::Outcome::failure(textio::shown_name(file_name) + ": the array " + names[i] +
                                      " is 4 GiB or more, more than a plain zip archive holds");
    }
    ZipEntry e;
    e.name = names[i];
    e.size = static_cast<std::uint32_t>(size);
    e.offset = static_cast<std::uint32_t>(offset);
    e.crc = crc_of(crc_of(0, arrays[i].header.data(), arrays[i].header.size()), arrays[i].data,
                   arrays[i].size);
    offset += local_header(e).size() + size;
    entries.push_back(std::move(e));
  }
  std::string directory;
  for (const ZipEntry& e : entries) directory += central_header(e);
  if (offset + directory.size() >= zip_limit) {
    return textio::Outcome::failure(textio::shown_name(file_name) +
                                    ": the arrays are 4 GiB or more, more than a plain zip "
                                    "archive holds");
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);  // this disk
  put16(end, 0);  // the directory's disk
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(offset));
  put16(end, 0);  // no comment

  detail::LayoutOutput out(files, file_name);
  for (std::size_t i = 0; i < 2; ++i) {
    out.text(local_header(entries[i]));
    out.text(arrays[i].header);
    out.bytes(arrays[i].data, arrays[i].size);
  }
  out.text(directory);
  out.text(end);
  return out.close();
}

}  // namespace varek::ti
