/*
 * Decodes a VTK image-data file held in memory into 32-bit values handed to a sink. The reader
 * first takes byte order, header width, compression and extent from the opening tags, then walks
 * the cell-data arrays, since decoding an array depends on all of these. Text arrays are split
 * into words; the others flow from a byte source (raw or base64) through an optional inflating
 * layer into a fixed chunk, where they are converted and checked. Tags are found by plain text
 * search rather than by an XML parser, and a problem with the file ends the read through refuse.
 */
#include "vti_model_file.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "fatal.h"
#include "free_format.h"
#include "mapped_file.h"
#include "problem.h"

namespace varek::model {

namespace {

using detail::refuse;

// Decoded bytes are converted this many at a time.
constexpr std::size_t chunk_bytes = std::size_t{1} << 16;

// The value of attribute `key` in the tag text, or nothing.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view key) {
  // A hit counts only as a whole attribute name: white space before it, '=' after it. Looking for
  // "type" in `header_type="UInt32" type="ImageData"` passes over the first hit, which follows an
  // underscore, and goes on to the second.
  for (std::size_t p = tag.find(key); p != std::string_view::npos; p = tag.find(key, p + 1)) {
    const bool starts = p > 0 && (tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\n' ||
                                  tag[p - 1] == '\r');
    std::size_t q = p + key.size();
    while (q < tag.size() && tag[q] == ' ') ++q;
    if (!starts || q >= tag.size() || tag[q] != '=') continue;
    ++q;
    while (q < tag.size() && tag[q] == ' ') ++q;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    const std::size_t close = tag.find(tag[q], q + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(q + 1, close - q - 1);
  }
  return std::nullopt;
}

// The whole tag that begins at `at` ("<DataArray ... >").
std::string_view tag_at(std::string_view s, std::size_t at) {
  const std::size_t close = s.find('>', at);
  return close == std::string_view::npos ? s.substr(at) : s.substr(at, close - at + 1);
}

// Finds the next opening tag of exactly this name at or after `from`. The character after the name
// must end it, so a longer name with the same beginning is passed over; closing tags never match
// because their '<' is followed by '/'.
std::size_t find_tag(std::string_view s, std::string_view name, std::size_t from) {
  std::string open(1, '<');
  open.append(name);
  for (std::size_t p = s.find(open, from); p != std::string_view::npos; p = s.find(open, p + 1)) {
    const char after = p + open.size() < s.size() ? s[p + open.size()] : '>';
    if (after == ' ' || after == '>' || after == '/' || after == '\n' || after == '\t' || after == '\r') return p;
  }
  return std::string_view::npos;
}

// Bytes taken front to back, from the file itself or decoded from base64.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills out with n bytes; false when fewer are left.
  virtual bool take(unsigned char* out, std::size_t n) = 0;
};

class RawBytes final : public ByteSource {
 public:
  explicit RawBytes(std::string_view b) : b_(b) {}
  bool take(unsigned char* out, std::size_t n) override {
    // p_ never passes the size, so the subtraction cannot wrap, whereas p_ + n could for a huge n.
    // A failed take consumes nothing.
    if (b_.size() - p_ < n) return false;
    std::memcpy(out, b_.data() + p_, n);
    p_ += n;
    return true;
  }

 private:
  std::string_view b_;
  std::size_t p_ = 0;
};

// Base64 text, blanks and line ends passed over; padding may end one run of
// it and another begin (VTK encodes a compressed array's header apart from
// its blocks).
class Base64Bytes final : public ByteSource {
 public:
  explicit Base64Bytes(std::string_view text) : t_(text) {}
  bool take(unsigned char* out, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      // A quantum yields up to three bytes and callers ask for any number, so leftovers stay in q_
      // between calls; a new quantum is decoded only once they are used up.
      if (have_ == next_ && !decode_quantum()) return false;
      out[i] = q_[next_++];
    }
    return true;
  }
  bool bad() const { return bad_; }

 private:
  static int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }
  // Turns the next four significant characters into one to three bytes. "TWFu" gives the sextets
  // 19, 22, 5, 46, which join to 0x4D616E and so to the bytes 4D 61 6E; "TQ==" gives only 4D.
  bool decode_quantum() {
    char c[4];
    int got = 0;
    while (got < 4 && p_ < t_.size()) {
      const char ch = t_[p_++];
      if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
      c[got++] = ch;
    }
    // One to three characters left at the end of the text count as the end of the data, not as a
    // bad character.
    if (got < 4) return false;
    int v[4];
    int pads = 0;
    for (int i = 0; i < 4; ++i) {
      // Padding may stand only in the last two places, and once one '=' is seen the rest of the
      // quantum must be '=' too.
      if (c[i] == '=' && i >= 2) {
        v[i] = 0;
        ++pads;
      } else if (pads > 0 || (v[i] = sextet(c[i])) < 0) {
        bad_ = true;
        return false;
      }
    }
    const std::uint32_t w = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    q_[0] = static_cast<unsigned char>(w >> 16);
    q_[1] = static_cast<unsigned char>(w >> 8);
    q_[2] = static_cast<unsigned char>(w);
    // Padding shortens this quantum only, and the next one starts afresh. A compressed array of
    // one block with 4-byte header integers has a 16-byte header: five full quanta and one of a
    // single byte, after which the blocks' own base64 run begins.
    have_ = static_cast<std::size_t>(3 - pads);
    next_ = 0;
    return have_ > 0;
  }

  std::string_view t_;
  std::size_t p_ = 0;
  unsigned char q_[3]{};
  std::size_t have_ = 0, next_ = 0;
  bool bad_ = false;
};

struct ValueType {
  std::string_view name;
  std::size_t width;
};
// The order is part of the contract: value_of switches on an entry's position here, so a type
// added or moved must be changed in both places.
constexpr ValueType value_types[] = {{"Float32", 4}, {"Float64", 8}, {"Int8", 1},  {"UInt8", 1},
                                     {"Int16", 2},   {"UInt16", 2},  {"Int32", 4}, {"UInt32", 4},
                                     {"Int64", 8},   {"UInt64", 8}};

// Reads one file per object: read() fills the format fields and counts_ that the array methods
// rely on, so none of them may run before it has done so. It keeps views and references, so the
// name, the bytes, the grid and the sink must outlive it.
class VtiReader {
 public:
  VtiReader(std::string_view name, std::string_view bytes, const ModelGrid& grid, VariableSink& sink)
      : name_(name), b_(bytes), grid_(grid), sink_(sink) {}

  ModelRead read() {
    const std::size_t file_tag = find_tag(b_, "VTKFile", 0);
    if (file_tag == std::string_view::npos) refuse(name_, "it has no <VTKFile> element");
    const std::string_view vtk = tag_at(b_, file_tag);
    if (attribute(vtk, "type").value_or("") != "ImageData") {
      refuse(name_, "it is not VTK image data (its VTKFile type is not \"ImageData\")");
    }
    // Swapping is needed when file and machine differ: a BigEndian file on a little-endian machine
    // compares true with false and gives true. A file that names no byte order is taken as
    // little-endian.
    swap_ = (attribute(vtk, "byte_order").value_or("LittleEndian") == "BigEndian") !=
            (std::endian::native == std::endian::big);
    const std::string_view header = attribute(vtk, "header_type").value_or("UInt32");
    if (header != "UInt32" && header != "UInt64") {
      refuse(name_, "its header_type " + std::string(header) + " is neither UInt32 nor UInt64");
    }
    header_width_ = header == "UInt64" ? 8 : 4;
    if (const auto c = attribute(vtk, "compressor")) {
      if (*c != "vtkZLibDataCompressor") {
        refuse(name_, "its arrays are compressed by " + std::string(*c) +
                          "; only vtkZLibDataCompressor is read");
      }
      compressed_ = true;
    }

    const std::size_t image = find_tag(b_, "ImageData", file_tag + 1);
    if (image == std::string_view::npos) refuse(name_, "it has no <ImageData> element");
    const auto whole = attribute(tag_at(b_, image), "WholeExtent");
    if (!whole) refuse(name_, "its ImageData has no WholeExtent");
    const ModelCounts c = cells_of(*whole);
    // The counts are checked before any array is read, because they decide how many values are
    // asked of the sink and expected from each array.
    detail::check_counts(name_, "its WholeExtent", c, grid_);
    counts_ = c;
    const std::size_t piece = find_tag(b_, "Piece", image);
    if (piece != std::string_view::npos) {
      const auto extent = attribute(tag_at(b_, piece), "Extent");
      if (extent && cells_of(*extent) != c) refuse(name_, "its Piece does not cover the WholeExtent");
      if (find_tag(b_, "Piece", piece + 1) != std::string_view::npos) {
        refuse(name_, "it holds more than one Piece; a model is one");
      }
    }
    // Must be set before the arrays are walked: an array in appended format holds only an offset
    // into this data.
    appended_ = appended_data();

    std::vector<std::string> names;
    const std::size_t cells = find_tag(b_, "CellData", image);
    const std::size_t cells_end = b_.find("</CellData>", cells == std::string_view::npos ? 0 : cells);
    if (cells != std::string_view::npos && tag_at(b_, cells).back() == '>' &&
        tag_at(b_, cells).ends_with("/>")) {
      // An empty CellData element.
    } else if (cells != std::string_view::npos) {
      if (cells_end == std::string_view::npos) refuse(name_, "its CellData has no end");
      // The search runs over the whole file, so the bound at </CellData> is what keeps arrays of
      // later sections, such as point data, from being taken as variables.
      for (std::size_t a = find_tag(b_, "DataArray", cells); a != std::string_view::npos && a < cells_end;
           a = find_tag(b_, "DataArray", a + 1)) {
        read_array(a, names);
      }
    }
    if (names.empty() && find_tag(b_, "PointData", image) != std::string_view::npos &&
        tag_at(b_, find_tag(b_, "PointData", image)).find("/>") == std::string_view::npos) {
      refuse(name_, "it holds no cell-data array (point data are not read: a block's value is "
                    "a cell's)");
    }
    if (!skipped_.empty()) {
      textio::report_problem("data file " + textio::shown_name(name_) + ": " + skipped_ +
                             " not read: a variable is an array of one component");
    }
    return {std::move(names), c};
  }

 private:
  // Converts an extent of point indices into cell counts: "0 10 0 20 0 0" has the widths 10, 20
  // and 0 and gives 10, 20 and 1. A flat axis counts as one so that the product of the three is
  // still the number of cells.
  ModelCounts cells_of(std::string_view extent) {
    long long e[6];
    std::size_t p = 0;
    for (long long& v : e) {
      while (p < extent.size() && extent[p] == ' ') ++p;
      const auto r = std::from_chars(extent.data() + p, extent.data() + extent.size(), v);
      if (r.ec != std::errc()) refuse(name_, "its extent \"" + std::string(extent) + "\" is not six whole numbers");
      p = static_cast<std::size_t>(r.ptr - extent.data());
    }
    ModelCounts c{};
    for (int a = 0; a < 3; ++a) {
      const long long width = e[2 * a + 1] - e[2 * a];
      if (width < 0) refuse(name_, "its extent \"" + std::string(extent) + "\" runs backwards");
      c[static_cast<std::size_t>(a)] = width == 0 ? 1 : static_cast<std::size_t>(width);
    }
    return c;
  }

  struct Appended {
    std::string_view data;  // from the byte after the underscore
    bool base64 = false;
  };

  // Locates the block that appended arrays share. Their offsets count from the byte after the
  // underscore, and the search for it starts behind the tag so that an underscore within the tag
  // is not mistaken for the marker.
  std::optional<Appended> appended_data() {
    const std::size_t a = find_tag(b_, "AppendedData", 0);
    if (a == std::string_view::npos) return std::nullopt;
    const std::string_view tag = tag_at(b_, a);
    const std::size_t underscore = b_.find('_', a + tag.size());
    if (underscore == std::string_view::npos) refuse(name_, "its AppendedData has no '_' before its data");
    Appended out;
    out.base64 = attribute(tag, "encoding").value_or("raw") == "base64";
    out.data = b_.substr(underscore + 1);
    return out;
  }

  // Copies the bytes instead of casting the pointer, then swaps them if needed; a 4-byte value is
  // widened so that callers handle both header widths alike.
  std::uint64_t header_value(const unsigned char* p) const {
    std::uint64_t v = 0;
    if (header_width_ == 4) {
      std::uint32_t u;
      std::memcpy(&u, p, 4);
      if (swap_) u = __builtin_bswap32(u);
      v = u;
    } else {
      std::memcpy(&v, p, 8);
      if (swap_) v = __builtin_bswap64(v);
    }
    return v;
  }

  bool take_header(ByteSource& in, std::uint64_t& v) {
    unsigned char h[8];
    if (!in.take(h, header_width_)) return false;
    v = header_value(h);
    return true;
  }

  // Reads one array and hands it to the sink under the index names.size(). The name is added only
  // after the values are read, and skipped arrays add none, so indices run without gaps in file
  // order.
  void read_array(std::size_t at, std::vector<std::string>& names) {
    const std::string_view tag = tag_at(b_, at);
    const std::string name(attribute(tag, "Name").value_or(""));
    const std::string shown = "array \"" + name + "\"";
    const std::string_view type_name = attribute(tag, "type").value_or("");
    const ValueType* type = nullptr;
    for (const ValueType& t : value_types) {
      if (t.name == type_name) type = &t;
    }
    if (type == nullptr) refuse(name_, shown + " is of type " + std::string(type_name) + ", not a number type VTK writes");
    std::size_t components = 1;
    if (const auto nc = attribute(tag, "NumberOfComponents")) {
      std::from_chars(nc->data(), nc->data() + nc->size(), components);
    }
    // Returns before the sink is asked for room, so an array of several components takes up no
    // variable index. The type has been checked by then, so an unknown type is refused even here.
    if (components != 1) {
      if (!skipped_.empty()) skipped_ += ", ";
      skipped_ += shown + " (" + std::to_string(components) + " components)";
      return;
    }
    const std::size_t n = counts_[0] * counts_[1] * counts_[2];
    // The span may come back empty; the values are then still decoded and checked, but not stored.
    const std::span<float> into = sink_.variable(names.size(), n);
    const std::string_view format = attribute(tag, "format").value_or("ascii");
    const bool closed_tag = tag.ends_with("/>");
    const std::size_t body = at + tag.size();
    const std::size_t body_end = closed_tag ? body : b_.find("</DataArray>", body);
    if (body_end == std::string_view::npos) refuse(name_, shown + " has no </DataArray>");
    if (format == "ascii") {
      read_ascii(b_.substr(body, body_end - body), shown, name, n, into);
    } else if (format == "binary") {
      Base64Bytes in(b_.substr(body, body_end - body));
      read_binary(in, *type, shown, name, n, into);
      if (in.bad()) refuse(name_, shown + " holds a character that is not base64");
    } else if (format == "appended") {
      if (!appended_) refuse(name_, shown + " is appended, but the file has no AppendedData");
      std::uint64_t offset = 0;
      if (const auto o = attribute(tag, "offset")) {
        const auto r = std::from_chars(o->data(), o->data() + o->size(), offset);
        if (r.ec != std::errc()) refuse(name_, shown + ": its offset is not a whole number");
      }
      // An offset equal to the size passes and leaves no bytes, which the header read then reports
      // as cut short; a larger one would make substr throw.
      if (offset > appended_->data.size()) refuse(name_, shown + ": its offset lies past the file's end");
      // The text runs on to the end of the file because the array's length is known only from its
      // own header; the reader takes no more than that header calls for.
      const std::string_view from = appended_->data.substr(static_cast<std::size_t>(offset));
      if (appended_->base64) {
        Base64Bytes in(from);
        read_binary(in, *type, shown, name, n, into);
        if (in.bad()) refuse(name_, shown + " holds a character that is not base64");
      } else {
        RawBytes in(from);
        read_binary(in, *type, shown, name, n, into);
      }
    } else {
      refuse(name_, shown + " is in format \"" + std::string(format) + "\", not ascii, binary or appended");
    }
    names.push_back(name);
  }

  void read_ascii(std::string_view text, const std::string& shown, const std::string& name,
                  std::size_t n, std::span<float> into) {
    std::size_t count = 0, p = 0;
    for (;;) {
      while (p < text.size() && (text[p] == ' ' || text[p] == '\n' || text[p] == '\r' || text[p] == '\t')) ++p;
      if (p == text.size()) break;
      const std::size_t start = p;
      while (p < text.size() && !(text[p] == ' ' || text[p] == '\n' || text[p] == '\r' || text[p] == '\t')) ++p;
      const std::string_view word = text.substr(start, p - start);
      float v = 0.0f;
      const textio::FreeNumber r = textio::read_free_real(word, v);
      if (r == textio::FreeNumber::syntax_error) refuse(name_, shown + ": '" + std::string(word) + "' is not a number");
      if (r == textio::FreeNumber::conversion_error) {
        refuse(name_, shown + ": '" + std::string(word) + "' lies beyond the range of a 32-bit float");
      }
      // Tested before the store, so the index stays below n; a surplus word is refused as soon as
      // it is met, and a shortage after the loop.
      if (count == n) refuse(name_, shown + " holds more than the grid's " + std::to_string(n) + " values");
      if (!into.empty()) into[count] = v;
      ++count;
    }
    if (count != n) refuse(name_, shown + " holds " + std::to_string(count) + " values, the grid " + std::to_string(n) + " blocks");
    (void)name;
  }

  // Bytes of the array's values, plain or inflated block by block.
  class ArrayBytes {
   public:
    // Hides from read_binary whether the values are compressed. open() must come first and once:
    // it consumes the header, leaves the source at the first value or block, and sets the sizes
    // that take() works with.
    ArrayBytes(VtiReader& r, ByteSource& in, const std::string& shown) : r_(r), in_(in), shown_(shown) {}

    // Reads the header; returns the bytes of the array's values.
    std::uint64_t open() {
      if (!r_.compressed_) {
        std::uint64_t size = 0;
        if (!r_.take_header(in_, size)) cut_short();
        return size;
      }
      std::uint64_t blocks = 0, block_size = 0, last = 0;
      // A compressed array starts with the block count, the inflated size of a full block and that
      // of a partial last block, followed by the packed size of each block.
      if (!r_.take_header(in_, blocks) || !r_.take_header(in_, block_size) || !r_.take_header(in_, last)) cut_short();
      // A zero block size would give take() empty blocks and keep its loop from advancing, so it
      // is refused here.
      if (blocks > 0 && (block_size == 0 || last > block_size)) r_.bad(shown_ + ": its compression header is not VTK's");
      compressed_sizes_.clear();
      try {
        // The count comes from the file, so the room reserved up front is capped at 2^20 entries;
        // beyond that the vector grows only as sizes are really read.
        compressed_sizes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(blocks, 1u << 20)));
        for (std::uint64_t i = 0; i < blocks; ++i) {
          std::uint64_t s = 0;
          if (!r_.take_header(in_, s)) cut_short();
          compressed_sizes_.push_back(s);
        }
        block_.reserve(static_cast<std::size_t>(block_size));
      } catch (const std::bad_alloc&) {
        textio::fatal_out_of_memory();
      } catch (const std::length_error&) {
        textio::fatal_out_of_memory();
      }
      block_size_ = block_size;
      last_ = last;
      // A last size of 0 means that the last block is full. Three blocks of 32768 with a last size
      // of 8000 make 2 * 32768 + 8000 = 73536 bytes; with a last size of 0 they make 98304.
      return blocks == 0 ? 0 : (blocks - 1) * block_size + (last == 0 ? block_size : last);
    }

    void take(unsigned char* out, std::size_t n) {
      if (!r_.compressed_) {
        if (!in_.take(out, n)) cut_short();
        return;
      }
      while (n > 0) {
        // Both are 0 at the start, so the first call loads the first block. A request may span
        // blocks, and a value split between two is joined in `out`.
        if (at_ == block_.size()) next_block();
        const std::size_t k = std::min(n, block_.size() - at_);
        std::memcpy(out, block_.data() + at_, k);
        out += k;
        n -= k;
        at_ += k;
      }
    }

   private:
    [[noreturn]] void cut_short() { r_.bad(shown_ + " is cut short: the file ends inside it"); }

    void next_block() {
      if (next_ >= compressed_sizes_.size()) cut_short();
      const bool last = next_ + 1 == compressed_sizes_.size();
      const std::uint64_t size = last && last_ != 0 ? last_ : block_size_;
      try {
        packed_.resize(static_cast<std::size_t>(compressed_sizes_[next_]));
        block_.resize(static_cast<std::size_t>(size));
      } catch (const std::exception&) {
        textio::fatal_out_of_memory();
      }
      if (!in_.take(packed_.data(), packed_.size())) cut_short();
      uLongf length = static_cast<uLongf>(block_.size());
      // uncompress takes the room in `length` and returns the bytes written. A block that inflates
      // to less than the header promised is refused as well, since later values would otherwise
      // shift.
      if (::uncompress(block_.data(), &length, packed_.data(), static_cast<uLong>(packed_.size())) != Z_OK ||
          length != block_.size()) {
        r_.bad(shown_ + ": a compressed block cannot be inflated");
      }
      ++next_;
      at_ = 0;
    }

    VtiReader& r_;
    ByteSource& in_;
    const std::string& shown_;
    std::vector<std::uint64_t> compressed_sizes_;
    std::vector<unsigned char> packed_, block_;
    std::uint64_t block_size_ = 0, last_ = 0;
    std::size_t next_ = 0, at_ = 0;
  };

  [[noreturn]] void bad(const std::string& what) { refuse(name_, what); }

  // Copies the bytes because p need not be aligned for T, and reverses them when the file's byte
  // order is not the machine's; one-byte types have no order to change.
  template <class T>
  T load(const unsigned char* p) const {
    T v;
    std::memcpy(&v, p, sizeof v);
    if (swap_ && sizeof(T) > 1) {
      unsigned char r[sizeof(T)];
      std::memcpy(r, &v, sizeof v);
      std::reverse(r, r + sizeof(T));
      std::memcpy(&v, r, sizeof v);
    }
    return v;
  }

  // The value at p of the type with index `type` in value_types, rounded
  // once to 32 bits.
  float value_of(std::size_t type, const unsigned char* p) const {
    // The cases follow the order of value_types, with the default standing for its last entry,
    // UInt64. Wide integers lose low digits: 16777217 becomes 16777216, as a float has 24
    // significant bits.
    switch (type) {
      case 0: return load<float>(p);
      case 1: return static_cast<float>(load<double>(p));
      case 2: return static_cast<float>(load<std::int8_t>(p));
      case 3: return static_cast<float>(load<std::uint8_t>(p));
      case 4: return static_cast<float>(load<std::int16_t>(p));
      case 5: return static_cast<float>(load<std::uint16_t>(p));
      case 6: return static_cast<float>(load<std::int32_t>(p));
      case 7: return static_cast<float>(load<std::uint32_t>(p));
      case 8: return static_cast<float>(load<std::int64_t>(p));
      default: return static_cast<float>(load<std::uint64_t>(p));
    }
  }

  // Decodes a binary or appended array. The byte count from the header must match the grid exactly
  // before any value is read: 1000 blocks of Float64 need 8000 bytes.
  void read_binary(ByteSource& in, const ValueType& type, const std::string& shown,
                   const std::string& name, std::size_t n, std::span<float> into) {
    ArrayBytes bytes(*this, in, shown);
    const std::uint64_t size = bytes.open();
    if (size != static_cast<std::uint64_t>(n) * type.width) {
      refuse(name_, shown + " holds " + std::to_string(size / type.width) + " values, the grid " +
                        std::to_string(n) + " blocks");
    }
    try {
      chunk_.resize(chunk_bytes);
    } catch (const std::bad_alloc&) {
      textio::fatal_out_of_memory();
    }
    // Every width in value_types divides the chunk size, so no value straddles two chunks. Float64
    // gets 8192 values a chunk, and 20000 of them are read as 8192, 8192 and 3616.
    const std::size_t per_chunk = chunk_bytes / type.width;
    // The subtraction gives a position only because `type` refers to an element of value_types
    // itself; a copy of the entry would not do.
    const auto index = static_cast<std::size_t>(&type - value_types);
    for (std::size_t first = 0; first < n; first += per_chunk) {
      const std::size_t k = std::min(per_chunk, n - first);
      bytes.take(chunk_.data(), k * type.width);
      for (std::size_t i = 0; i < k; ++i) {
        const float v = value_of(index, chunk_.data() + i * type.width);
        // Tested after the conversion, so that a Float64 too large for 32 bits is caught along
        // with stored infinities and NaNs. The index and counts go along to say which block it is.
        if (!std::isfinite(v)) detail::check_finite(name_, "array \"" + name + "\"", v, first + i, counts_);
        if (!into.empty()) into[first + i] = v;
      }
    }
  }

  std::string_view name_;
  std::string_view b_;
  const ModelGrid& grid_;
  VariableSink& sink_;
  bool swap_ = false, compressed_ = false;
  std::size_t header_width_ = 4;
  ModelCounts counts_{};
  std::optional<Appended> appended_;
  std::string skipped_;
  // Kept between arrays so that its memory is reused from one to the next.
  std::vector<unsigned char> chunk_;
};

}  // namespace

ModelRead read_vti_model(std::string_view name, const ModelGrid& grid, VariableSink& sink) {
  // The mapping must outlive the reader, which holds views into it. The result may outlast both,
  // since the variable names are copied into strings.
  const MappedFile file(detail::model_unit, name);
  VtiReader reader(name, file.bytes(), grid, sink);
  return reader.read();
}

}  // namespace varek::model
