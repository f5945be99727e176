/*
 * Maps a .npy file, finds its header by the format version, picks three entries out of the
 * header's dictionary as plain text, and hands the array to the sink as variable 0 in field order.
 * Type, shape and length are checked before the sink is asked for room. Values are read straight
 * from the mapping, so the mapped file has to live until the loop ends.
 */
#include "npy_model_file.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "mapped_file.h"

namespace varek::model {

namespace {

using detail::refuse;

// The value of `key` in the header's dictionary, up to the comma or brace
// that ends it (a tuple whole); empty when the key is missing.
std::string_view entry(std::string_view header, std::string_view key) {
  // The key is sought together with its quotes, single first and then double, so that it cannot
  // match a part of a longer word.
  std::string quoted1(1, '\'');
  quoted1.append(key).push_back('\'');
  std::string quoted2(1, '"');
  quoted2.append(key).push_back('"');
  std::size_t k = header.find(quoted1);
  std::size_t len = quoted1.size();
  if (k == std::string_view::npos) k = header.find(quoted2), len = quoted2.size();
  if (k == std::string_view::npos) return {};
  std::size_t p = header.find(':', k + len);
  if (p == std::string_view::npos) return {};
  ++p;
  while (p < header.size() && header[p] == ' ') ++p;
  std::size_t e = p;
  // A tuple has commas of its own, so it runs to its closing bracket: "(3, 5, 7)" comes out whole,
  // where the rule below would stop at "(3".
  if (p < header.size() && header[p] == '(') {
    e = header.find(')', p);
    return e == std::string_view::npos ? std::string_view{} : header.substr(p, e - p + 1);
  }
  while (e < header.size() && header[e] != ',' && header[e] != '}') ++e;
  while (e > p && header[e - 1] == ' ') --e;
  return header.substr(p, e - p);
}

// The shape's counts: "(3, 5, 7)", "(7,)", "()".
bool shape_of(std::string_view t, std::vector<std::size_t>& dims) {
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return false;
  t = t.substr(1, t.size() - 2);
  std::size_t p = 0;
  while (p < t.size()) {
    while (p < t.size() && (t[p] == ' ' || t[p] == ',')) ++p;
    // Blanks and commas may end the tuple: "(7,)" gives one count, and "()" gives none and still
    // succeeds, leaving the number of dimensions to the caller.
    if (p == t.size()) break;
    std::size_t v = 0;
    const std::size_t start = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') v = v * 10 + static_cast<std::size_t>(t[p++] - '0');
    // Without this test a character that is no digit, as in "(3, x)", would never be passed and
    // the loop would not end.
    if (p == start) return false;
    dims.push_back(v);
  }
  return true;
}

// Copies the bytes with memcpy because a value in the mapping need not be aligned for T. The byte
// order is reversed in an unsigned integer of the same width, so T must be 4 or 8 bytes wide.
template <class T>
T load(const char* p, bool swap) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if (swap) {
    if constexpr (sizeof(T) == 4) {
      std::uint32_t u;
      std::memcpy(&u, &v, 4);
      u = __builtin_bswap32(u);
      std::memcpy(&v, &u, 4);
    } else {
      std::uint64_t u;
      std::memcpy(&u, &v, 8);
      u = __builtin_bswap64(u);
      std::memcpy(&v, &u, 8);
    }
  }
  return v;
}

std::string stem(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // The last four characters are dropped without a look, being ".npy" whenever model_layout_of
  // chose this reader: "runs/poro.npy" gives "poro".
  if (name.size() >= 4) name.remove_suffix(4);
  return std::string(name);
}

}  // namespace

ModelRead read_npy(std::string_view name, const ModelGrid& grid, VariableSink& sink) {
  const MappedFile file(detail::model_unit, name);
  const std::string_view b = file.bytes();
  // Ten bytes are the shortest possible start: six of magic, two of version and two of header
  // length. The test lets b[6] to b[9] be read below.
  if (b.size() < 10 || b.substr(0, 6) != "\x93NUMPY") refuse(name, "it is not a .npy file (no \\x93NUMPY at its start)");
  const unsigned major = static_cast<unsigned char>(b[6]);
  std::size_t header_length = 0, start = 0;
  if (major == 1) {
    header_length = static_cast<unsigned char>(b[8]) | (static_cast<std::size_t>(static_cast<unsigned char>(b[9])) << 8);
    start = 10;
  } else if (major == 2 || major == 3) {
    if (b.size() < 12) refuse(name, "its header is cut short");
    // Versions 2 and 3 hold the length in four bytes, lowest first, so they are gathered from the
    // highest down.
    for (int i = 3; i >= 0; --i) header_length = header_length << 8 | static_cast<unsigned char>(b[8 + i]);
    start = 12;
  } else {
    refuse(name, "its format version " + std::to_string(major) + " is not one of 1, 2, 3");
  }
  if (b.size() - start < header_length) refuse(name, "its header is cut short");
  const std::string_view header = b.substr(start, header_length);
  const std::size_t data_start = start + header_length;

  const std::string_view descr = entry(header, "descr");
  const std::string_view order = entry(header, "fortran_order");
  std::vector<std::size_t> dims;
  if (descr.empty() || order.empty() || !shape_of(entry(header, "shape"), dims)) {
    refuse(name, "its header does not give descr, fortran_order and shape");
  }
  // Takes off the quotes, so '<f4' is compared as <f4. A dtype that is a list of fields was cut at
  // its first comma by entry() and matches none of the four.
  const std::string_view type = descr.size() >= 2 ? descr.substr(1, descr.size() - 2) : descr;
  const bool little = std::endian::native == std::endian::little;
  std::size_t width = 0;
  bool swap = false;
  if (type == "<f4" || type == "<f8" || type == ">f4" || type == ">f8") {
    width = type[2] == '4' ? 4 : 8;
    swap = (type[0] == '<') != little;
  } else {
    refuse(name, "its values are of dtype " + std::string(descr) +
                     "; a model is float32 or float64 ('<f4', '<f8', '>f4', '>f8')");
  }
  if (dims.size() != 3) {
    std::string shape = std::string(entry(header, "shape"));
    refuse(name, "it holds a " + std::to_string(dims.size()) + "-D array of shape " + shape +
                     "; a model is a 3-D array [iz, iy, ix] of shape (nz, ny, nx)");
  }
  const bool fortran = order == "True";
  if (!fortran && order != "False") refuse(name, "its fortran_order is neither True nor False");
  // The shape names the slowest index first, so (3, 5, 7) becomes the counts 7 x 5 x 3.
  const ModelCounts c{dims[2], dims[1], dims[0]};
  detail::check_counts(name, "its shape (nz, ny, nx)", c, grid);
  const std::size_t n = c[0] * c[1] * c[2];
  // Only whole values count: 418 bytes of float32 are 104 values, too few for 105. Bytes after the
  // array are ignored.
  if ((b.size() - data_start) / width < n) {
    refuse(name, "it ends after " + std::to_string((b.size() - data_start) / width) + " of its " +
                     std::to_string(n) + " values");
  }

  ModelRead read{{stem(name)}, c};
  const std::span<float> into = sink.variable(0, n);
  const char* data = b.data() + data_start;
  // Field order b = ix + nx (iy + ny iz); in Fortran order the same value
  // sits at iz + nz (iy + ny ix).
  std::size_t b_index = 0;
  for (std::size_t iz = 0; iz < c[2]; ++iz) {
    for (std::size_t iy = 0; iy < c[1]; ++iy) {
      for (std::size_t ix = 0; ix < c[0]; ++ix, ++b_index) {
        // Example on 7 x 5 x 3: block ix = 1, iy = 2, iz = 0 is number 15 in field order, and in
        // Fortran order its value sits at 0 + 3 * (2 + 5 * 1) = 21.
        const std::size_t at = fortran ? iz + c[2] * (iy + c[1] * ix) : b_index;
        const char* p = data + at * width;
        const float v = width == 4 ? load<float>(p, swap)
                                   : static_cast<float>(load<double>(p, swap));
        // The check follows the rounding, so a float64 such as 1e39, finite in the file but not in
        // 32 bits, is refused too. It also runs when the sink keeps nothing.
        detail::check_finite(name, read.names[0], v, b_index, c);
        if (!into.empty()) into[b_index] = v;
      }
    }
  }
  return read;
}

}  // namespace varek::model
