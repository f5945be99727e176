// Models in the layouts of other tools (GRDECL decks, .vti image data, .npy
// arrays) against the same models written as data files: the same values,
// bit for bit, the same training image and console lines; each bad file
// refused with its message. The files are written here, by encoders of the
// test's own, from the layouts' descriptions.
#include <zlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "caught.h"
#include "data_file.h"
#include "data_values.h"
#include "grid.h"
#include "model_layout.h"
#include "test_support.h"
#include "worker_pool.h"

namespace varek {
namespace {

using testing::TempFolder;

// Block counts along x, y and z. The encoders and tests number blocks with x running fastest:
// block (ix, iy, iz), counted from zero, is b = ix + nx (iy + ny iz). Value vectors hold one
// variable after another, so variable v of block b sits at v * blocks() + b.
struct Shape {
  std::size_t nx, ny, nz;
  std::size_t blocks() const { return nx * ny * nz; }
};

// Two variables of random float32 values that decimal text does not hold
// exactly in few digits (a spread of magnitudes, many significant bits),
// plus a run of equal values for the repeats.
std::vector<float> random_values(const Shape& s, std::uint32_t seed) {
  // The caller's seed fixes the sequence, so a failing model can be made again by running the same
  // test.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> exponent(-6.0, 3.0);
  std::vector<float> v(2 * s.blocks());
  for (float& x : v) x = static_cast<float>(std::pow(10.0, exponent(gen)) * 1.0000001);
  // Writes the run into the first variable only. The bound matters for a 1 x 1 x 1 model: its
  // vector has two elements, and a fixed count of four would run through the second variable and
  // past the end.
  for (std::size_t b = 0; b < std::min<std::size_t>(4, s.blocks()); ++b) v[b] = 0.1f;
  return v;
}

// to_chars without a precision gives the shortest decimal that reads back to the same float. That
// is what lets the text layouts be compared bit for bit with the binary ones. The longest such
// text is about 15 characters, so the 32 of the buffer suffice.
std::string shortest(float v) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// A deck: SPECGRID, then each variable as a keyword, runs of equal values
// as repeats, eight values a line, comments between.
std::string grdecl_text(const Shape& s, const std::vector<std::string>& names,
                        const std::vector<float>& values, bool counts = true) {
  std::string t = "-- written by the test\n";
  if (counts) {
    t += "SPECGRID\n " + std::to_string(s.nx) + " " + std::to_string(s.ny) + " " +
         std::to_string(s.nz) + " 1 F /\n\n";
  }
  const std::size_t n = s.blocks();
  for (std::size_t v = 0; v < names.size(); ++v) {
    t += names[v] + "\n";
    std::size_t on_line = 0;
    // The step is in the body: b moves on by the length of the run just written.
    for (std::size_t b = 0; b < n;) {
      // The run is counted within this variable's n values, so it stops at the variable's end even
      // if the next variable begins with an equal value. The four leading 0.1 of a 7 x 5 x 3 model
      // come out as "4*0.1"; a run of one is written as the bare value.
      std::size_t run = 1;
      while (b + run < n && values[v * n + b + run] == values[v * n + b]) ++run;
      t += run > 1 ? std::to_string(run) + "*" + shortest(values[v * n + b]) : shortest(values[v * n + b]);
      b += run;
      // Counts what was written, not blocks: "4*0.1" is one of the eight on its line.
      t += ++on_line % 8 == 0 ? "\n" : " ";
    }
    t += "/ -- end of " + names[v] + "\n";
  }
  return t;
}

// A .npy of version 1.0: the header is padded with blanks to a multiple of
// 64 bytes and ends with a line feed.
std::string npy_header(const std::string& descr, bool fortran, const Shape& s) {
  // The shape is given as (nz, ny, nx), so that in C order, where the last index runs fastest, x
  // runs fastest as in the value vectors. A 7 x 5 x 3 model has shape (3, 5, 7).
  std::string dict = "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                     ", 'shape': (" + std::to_string(s.nz) + ", " + std::to_string(s.ny) + ", " +
                     std::to_string(s.nx) + "), }";
  while ((10 + dict.size() + 1) % 64 != 0) dict.push_back(' ');
  // This line feed is the 1 in the padding condition; the 10 there stands for the six magic bytes,
  // two version bytes and two length bytes. For "<f4", False and 1 x 1 x 1 the text is 62
  // characters, padded and ended to 118, so the values begin at byte 128.
  dict.push_back('\n');
  std::string h = "\x93NUMPY";
  h.push_back('\x01');
  // Appended by itself, because a zero byte inside a literal would end the string built from it.
  h.push_back('\x00');
  // The length counts the dictionary with its padding and line feed, but not the ten bytes before
  // it, and goes low byte first: 118 is written as 0x76 0x00.
  h.push_back(static_cast<char>(dict.size() & 0xff));
  h.push_back(static_cast<char>(dict.size() >> 8));
  return h + dict;
}

// `field_order` has x fastest. With the shape as (nz, ny, nx) that already is C order, so the
// values go out as they stand; for Fortran order, z must run fastest and each output position
// looks up its block. T is float or double, and its size picks the dtype.
template <class T>
std::string npy_bytes(const Shape& s, const std::vector<T>& field_order, bool fortran) {
  std::string out = npy_header(sizeof(T) == 4 ? "<f4" : "<f8", fortran, s);
  for (std::size_t ix = 0, i = 0; i < s.blocks(); ++i) {
    std::size_t b = i;
    if (fortran) {  // memory index i = iz + nz (iy + ny ix)
      // Takes the memory index apart, z first. In a 7 x 5 x 3 model i = 17 gives iz = 17 % 3 = 2,
      // iy = 5 % 5 = 0 and ix = 17 / 15 = 1, so b = 1 + 7 (0 + 5 * 2) = 71.
      const std::size_t iz = i % s.nz, iy = (i / s.nz) % s.ny;
      ix = i / (s.nz * s.ny);
      b = ix + s.nx * (iy + s.ny * iz);
    }
    // Copies the value's bytes in the host's order, which agrees with the "<" of the dtype on a
    // little-endian host.
    out.append(reinterpret_cast<const char*>(&field_order[b]), sizeof(T));
  }
  return out;
}

// Three bytes become four characters of six bits, and a short last group is filled up with "=".
// The single byte "M" (77) gives 19 and 16 from its bits, then two fillers: "TQ==". Empty input
// gives an empty string.
std::string base64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Through unsigned char, since a char above 0x7f may be negative and its sign bits would spoil
    // the other bytes of the word.
    std::uint32_t w = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) w |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) w |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(a[w >> 18 & 63]);
    out.push_back(a[w >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? a[w >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? a[w & 63] : '=');
  }
  return out;
}

// Where and how vti_text puts the values: ascii and base64 inside the DataArray element, raw and
// zlib in the AppendedData section at the file's end.
enum class VtiMode { ascii, raw, zlib, base64 };

// The value's bytes as the host stores them, hence little-endian on a little-endian host, as the
// byte_order attribute of vti_text declares.
template <class T>
std::string le(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// VTK's compressed layout with a UInt32 header, blocks of 1000 bytes so
// that an array spans several.
std::string zlib_array(const std::string& data) {
  const std::size_t block = 1000;
  const std::size_t blocks = (data.size() + block - 1) / block;
  // The header's words are the number of blocks, the size of a full block and the size of a
  // partial last block, 0 if there is none. The 420 bytes of 105 float32 values give 1, 1000, 420;
  // the 8000 bytes of 2000 values give 8, 1000, 0. The compressed size of each block follows,
  // added in the loop.
  std::string head = le<std::uint32_t>(static_cast<std::uint32_t>(blocks)) + le<std::uint32_t>(block) +
                     le<std::uint32_t>(static_cast<std::uint32_t>(data.size() % block));
  std::string body;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t n = std::min(block, data.size() - b * block);
    // compressBound is the largest result for n input bytes, so the buffer has room for data that
    // does not shrink.
    std::vector<unsigned char> packed(compressBound(n));
    // Goes into compress2 as the buffer's capacity and comes back as the compressed length, which
    // is what the header and the body take.
    uLongf length = packed.size();
    compress2(packed.data(), &length, reinterpret_cast<const unsigned char*>(data.data() + b * block), n, 6);
    head += le<std::uint32_t>(static_cast<std::uint32_t>(length));
    body.append(reinterpret_cast<const char*>(packed.data()), length);
  }
  return head + body;
}

// Float32 cell-data arrays `names` (the second one written as Float64 of
// the same values, which round back to them).
std::string vti_text(const Shape& s, const std::vector<std::string>& names,
                     const std::vector<float>& values, VtiMode mode) {
  const std::size_t n = s.blocks();
  // Extents number points, not cells: 0 to nx has nx + 1 points and nx cells between them. A 3 x 2
  // x 1 model is "0 3 0 2 0 1".
  const std::string extent = "0 " + std::to_string(s.nx) + " 0 " + std::to_string(s.ny) + " 0 " +
                             std::to_string(s.nz);
  std::string t = "<?xml version=\"1.0\"?>\n<VTKFile type=\"ImageData\" version=\"1.0\" "
                  "byte_order=\"LittleEndian\" header_type=\"";
  // The header type must match the integers written before the values: zlib_array writes 32-bit
  // words, the raw and base64 branches a 64-bit byte count.
  t += mode == VtiMode::zlib ? "UInt32\" compressor=\"vtkZLibDataCompressor\">\n" : "UInt64\">\n";
  t += "  <ImageData WholeExtent=\"" + extent + "\" Origin=\"0 0 0\" Spacing=\"1 1 1\">\n  <Piece Extent=\"" +
       extent + "\">\n    <PointData>\n    </PointData>\n    <CellData Scalars=\"" + names[0] + "\">\n";
  std::string appended;
  for (std::size_t v = 0; v < names.size(); ++v) {
    const bool wide = v == 1;
    std::string data;
    for (std::size_t b = 0; b < n; ++b) {
      // Widening a float to double is exact, so the Float64 array still stands for the same float
      // values.
      data += wide ? le<double>(values[v * n + b]) : le<float>(values[v * n + b]);
    }
    const std::string type = wide ? "Float64" : "Float32";
    t += "      <DataArray type=\"" + type + "\" Name=\"" + names[v] + "\" NumberOfComponents=\"1\" ";
    switch (mode) {
      case VtiMode::ascii:
        t += "format=\"ascii\">\n";
        // The text comes from the float also where the array is declared Float64, so both types
        // get the same shortest digits; `data` is not used in this mode.
        for (std::size_t b = 0; b < n; ++b) t += " " + shortest(values[v * n + b]) + (b % 6 == 5 ? "\n" : "");
        t += "\n      </DataArray>\n";
        break;
      case VtiMode::base64:
        // The header encoded apart from the values, as VTK does.
        t += "format=\"binary\">\n        " + base64(le<std::uint64_t>(data.size())) + base64(data) +
             "\n      </DataArray>\n";
        break;
      case VtiMode::raw:
      case VtiMode::zlib:
        // The offset is taken before this array is appended, so it is the array's start, header
        // included. In a raw 7 x 5 x 3 file the first array is at 0 and the second at 8 + 420 =
        // 428.
        t += "format=\"appended\" offset=\"" + std::to_string(appended.size()) + "\"/>\n";
        appended += mode == VtiMode::raw ? le<std::uint64_t>(data.size()) + data : zlib_array(data);
        break;
    }
  }
  t += "    </CellData>\n  </Piece>\n  </ImageData>\n";
  // The underscore marks the start of the appended bytes and is not counted in the offsets. The
  // cases that damage a file look for this "   _" to find the first byte after it.
  if (!appended.empty()) t += "  <AppendedData encoding=\"raw\">\n   _" + appended + "\n  </AppendedData>\n";
  return t + "</VTKFile>\n";
}

// The reference the other layouts are compared with. `values` must hold two variables of
// s.blocks() values, to go with the two names.
void write_data_file(const TempFolder& f, const std::string& name, const Shape& s,
                     const std::vector<float>& values) {
  const std::vector<std::string> names = {"first", "second"};
  model::write_data_values((f.path() / name).string(), "generated", names, s.blocks(), values);
}

// Columns count from 1. The call is the same for data files and other layouts: no layout is
// passed, so the reader has to tell it from the file. The grid is made from `s`, which gives the
// reader counts to hold the file's against.
core::Field read_column(const std::string& path, const Shape& s, int column) {
  core::Field k = core::make_field(testing::grid_of(static_cast<int>(s.nx), static_cast<int>(s.ny),
                                                     static_cast<int>(s.nz)));
  core::WorkerPool pool(2);
  model::read_data_file(path, column, k, pool);
  return k;
}

// Compared as integers, so that 0.0 and -0.0 count as different and a NaN would equal itself,
// unlike with ==.
std::vector<std::uint32_t> bits(const core::Field& k) {
  std::vector<std::uint32_t> out(k.values.size());
  std::memcpy(out.data(), k.values.data(), out.size() * sizeof(float));
  return out;
}

// Every layout of one model, by file name.
std::vector<std::pair<std::string, std::string>> layouts_of(const Shape& s,
                                                            const std::vector<float>& values) {
  // These are not the names write_data_file uses; the column number alone ties a variable here to
  // its counterpart there.
  const std::vector<std::string> names = {"PERMX", "PORO"};
  const std::size_t n = s.blocks();
  // An .npy file holds one array, so it gets the first variable only, once as float32 in C order
  // and once widened, without loss, as float64 in Fortran order.
  std::vector<float> first(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<double> wide(first.begin(), first.end());
  return {{"m.grdecl", grdecl_text(s, names, values)},
          {"m_c.npy", npy_bytes(s, first, false)},
          {"m_f8.npy", npy_bytes(s, wide, true)},
          {"m_ascii.vti", vti_text(s, names, values, VtiMode::ascii)},
          {"m_raw.vti", vti_text(s, names, values, VtiMode::raw)},
          {"m_zlib.vti", vti_text(s, names, values, VtiMode::zlib)},
          {"m_b64.vti", vti_text(s, names, values, VtiMode::base64)}};
}

TEST(ModelLayouts, EachLayoutReadsTheDataFilesValuesBitForBit) {
  // The single block is the smallest model; 7 x 5 x 3 has three different counts, so that
  // exchanged axes show in the values; 50 x 40 x 1 has 8000 bytes of float32, enough for eight
  // compressed blocks.
  for (const Shape& s : {Shape{1, 1, 1}, Shape{7, 5, 3}, Shape{50, 40, 1}}) {
    SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny) + "x" + std::to_string(s.nz));
    TempFolder f;
    const std::vector<float> values = random_values(s, static_cast<std::uint32_t>(s.blocks()));
    write_data_file(f, "m.dat", s, values);
    for (const int column : {1, 2}) {
      const auto expected = bits(read_column((f.path() / "m.dat").string(), s, column));
      for (const auto& [name, bytes] : layouts_of(s, values)) {
        if (column == 2 && name.ends_with(".npy")) continue;  // one variable
        SCOPED_TRACE(name + " column " + std::to_string(column));
        f.write(name, bytes);
        EXPECT_EQ(bits(read_column((f.path() / name).string(), s, column)), expected);
      }
    }
  }
}

// The console lines but the one that echoes the data file's name.
std::string console_without_name(const std::string& out, const std::string& name) {
  const std::size_t at = out.find(" " + name);
  EXPECT_NE(at, std::string::npos);
  // The expectation above records the failure but does not leave the function, and substr would
  // throw at npos.
  if (at == std::string::npos) return out;
  // The cut runs from the blank before the name up to the line feed, which stays, so the number of
  // lines is still compared. The name's line has to end in a line feed.
  const std::size_t end = out.find('\n', at);
  return out.substr(0, at) + out.substr(end);
}

TEST(ModelLayouts, RunsGiveTheDataFilesTrainingImageAndConsole) {
  for (const Shape& s : {Shape{1, 1, 1}, Shape{7, 5, 3}, Shape{50, 40, 1}}) {
    SCOPED_TRACE(std::to_string(s.nx) + "x" + std::to_string(s.ny) + "x" + std::to_string(s.nz));
    TempFolder f;
    const std::vector<float> values = random_values(s, 7);
    write_data_file(f, "m.dat", s, values);
    const std::string counts = std::to_string(s.nx) + " " + std::to_string(s.ny) + " " + std::to_string(s.nz);
    // Each run uses the same parameter file name and training-image name, so the console can
    // differ only where the data file is named. ti.out is read at once, before the next run
    // replaces it.
    auto run = [&](const std::string& data) {
      f.write("run.par", testing::parameter_file(data, "1", "ti.out", counts, "0.5 0.5 0.5", "1 1 1", "0.05"));
      const testing::ProgramRun r = testing::run_program(f, "run.par");
      EXPECT_EQ(r.status, 0) << data << ": " << r.err;
      return std::make_pair(console_without_name(r.out, data), f.read("ti.out"));
    };
    const auto expected = run("m.dat");
    for (const auto& [name, bytes] : layouts_of(s, values)) {
      SCOPED_TRACE(name);
      f.write(name, bytes);
      EXPECT_EQ(run(name), expected);
    }
  }
}

// Users' models are a few million blocks: each layout's read of one is the
// data file's, value for value.
TEST(ModelLayouts, AModelOfThreeMillionBlocksReadsAsItsDataFile) {
  const Shape s{200, 150, 100};
  TempFolder f;
  const std::vector<float> values = random_values(s, 3);
  write_data_file(f, "m.dat", s, values);
  const auto expected = bits(read_column((f.path() / "m.dat").string(), s, 1));
  for (const auto& [name, bytes] : layouts_of(s, values)) {
    // Column 1 is read throughout, so the .npy files, with their one variable, can take part here.
    if (name == "m_ascii.vti" || name == "m_b64.vti") continue;  // the same decoders as the small models'
    SCOPED_TRACE(name);
    f.write(name, bytes);
    EXPECT_EQ(bits(read_column((f.path() / name).string(), s, 1)), expected);
    // Removed as soon as it is compared, so that these large files do not pile up in the folder.
    std::filesystem::remove(f.path() / name);
  }
}

// What a read of `name` ends with: the refusal's or condition's message.
std::string refusal_of(const std::string& path, const Shape& s, int column = 1) {
  std::vector<std::string> problems;
  const auto c = textio::catch_fatal([&] { (void)read_column(path, s, column); }, &problems);
  // Stands for success; the table of bad files uses the same word for the one deck that must be
  // accepted.
  if (!c) return "read";
  // A refusal brings its own message; for another condition the general words are taken, such as
  // "file not found".
  return c->error == textio::Fatal::refused_input ? c->message
                                                   : std::string(textio::message_words(c->error));
}

TEST(ModelLayouts, BadFilesAreRefusedWithWhatIsWrong) {
  const Shape s{3, 2, 1};
  const std::string f4 = std::string(24, '\0');
  // `message` is a part of the expected text, looked for anywhere in it, except that "read" asks
  // for a read without a refusal.
  struct Case {
    const char* why;
    std::string name, bytes, message;
  };
  // The byte counts follow from the six blocks: 48 zeros are six int64 values, 20 are five float32
  // values, hence "5 of its 6". In the not-finite case 40 zeros fill five float64 values, which
  // puts 1e300 in the sixth block, (3, 2, 1).
  const std::vector<Case> cases = {
      {"counts disagree with line 4", "a.grdecl", "SPECGRID\n 3 2 2 1 F /\nPERMX\n 12*1 /\n",
       "SPECGRID (line 1) gives 3 x 2 x 2 blocks, the parameter file's line 4 3 x 2 x 1"},
      {"an array too short", "b.grdecl", "PERMX\n 1 2 3 4 5 /\n", "PERMX (line 1) holds 5 values, the grid 6 blocks"},
      {"a repeat past the grid", "c.grdecl", "PERMX\n 1 2 5*3 /\n",
       "PERMX, line 2: the repeat '5*3' runs past the grid's 6 blocks"},
      {"a keyword cut short", "d.grdecl", "PERMX\n 1 2 3\n",
       "PERMX (line 1) is cut short: the file ends after 3 of its 6 values, before its /"},
      {"a default in a cell array", "e.grdecl", "PERMX\n 1 2 3 3* /\n", "'3*' leaves values to their defaults"},
      {"a word among numbers", "g.grdecl", "PORO\n 1 2 x 4 5 6 /\n", "PORO, line 2: 'x' is not a number"},
      {"a value beyond float range", "h.grdecl", "PERMX\n 1 2 3 4 5 1e39 /\n", "'1e39' lies beyond the range"},
      {"arrays alone take the grid's counts", "i.grdecl", "PERMX\n 6*1 /\n", "read"},
      {"an include of itself", "j.grdecl", "INCLUDE\n 'j.grdecl' /\n", "it includes itself"},
      {"BOX", "k.grdecl", "BOX\n 1 1 1 1 1 1 /\n", "BOX (line 1) limits the arrays"},
      {"a missing include", "l.grdecl", "INCLUDE\n 'nowhere.inc' /\n", "file not found"},
      {"npy of int64", "a.npy", npy_header("<i8", false, s) + std::string(48, '\0'),
       "its values are of dtype '<i8'; a model is float32 or float64"},
      {"npy of 2-D", "b.npy", [] {
         std::string h = npy_header("<f4", false, {3, 2, 1});
         const std::size_t p = h.find("(1, 2, 3)");
         // The new shape is filled up with blanks to the nine characters it replaces, so the
         // header's length field and its alignment stay right and the number of dimensions is what
         // the read trips over.
         return h.replace(p, 9, "(2, 3)   ") + std::string(24, '\0');
       }(), "it holds a 2-D array of shape (2, 3); a model is a 3-D array"},
      {"npy of another shape", "c.npy", npy_header("<f4", false, {2, 3, 1}) + f4,
       "its shape (nz, ny, nx) gives 2 x 3 x 1 blocks, the parameter file's line 4 3 x 2 x 1"},
      {"npy cut short", "d.npy", npy_header("<f4", false, s) + std::string(20, '\0'), "it ends after 5 of its 6 values"},
      {"npy not finite", "e.npy", npy_header("<f8", false, s) + std::string(40, '\0') + le<double>(1e300),
       "e of block (3, 2, 1) lies beyond the range of a 32-bit float"},
      {"not a npy", "f.npy", "hello, world", "it is not a .npy file"},
      {"vti extent", "a.vti", vti_text({3, 3, 1}, {"k"}, std::vector<float>(9, 1.0f), VtiMode::raw),
       "its WholeExtent gives 3 x 3 x 1 blocks, the parameter file's line 4 3 x 2 x 1"},
      {"vti array too short", "b.vti", [] {
         std::string t = vti_text({3, 2, 1}, {"k"}, std::vector<float>(6, 1.0f), VtiMode::ascii);
         // Six ones become five; the text is the line of values vti_text writes for six blocks of
         // 1.0.
         return t.replace(t.find(" 1 1 1 1 1 1"), 12, " 1 1 1 1 1");
       }(), "array \"k\" holds 5 values, the grid 6 blocks"},
      {"vti appended cut short", "c.vti", [] {
         const std::string t = vti_text({3, 2, 1}, {"k"}, std::vector<float>(6, 1.0f), VtiMode::raw);
         // Keeps 12 bytes after the underscore: the 8-byte count, which still promises 24 bytes,
         // and one float32 value.
         return t.substr(0, t.find("   _") + 4 + 12);
       }(), "array \"k\" is cut short"},
      {"vti zlib damaged", "d.vti", [] {
         std::string t = vti_text({3, 2, 1}, {"k"}, std::vector<float>(6, 1.0f), VtiMode::zlib);
         // The header of a single block is four 32-bit words, 16 bytes, so offset 17 is the second
         // byte of the zlib stream. It carries the stream header's check bits, which no longer fit
         // once it is changed.
         t[t.find("   _") + 4 + 17] ^= 0x55;
         return t;
       }(), "a compressed block cannot be inflated"},
      {"vti point data only", "e.vti",
       "<VTKFile type=\"ImageData\"><ImageData WholeExtent=\"0 3 0 2 0 1\"><Piece Extent=\"0 3 0 2 0 1\">"
       "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"ascii\">1</DataArray></PointData>"
       "</Piece></ImageData></VTKFile>",
       "it holds no cell-data array"},
      {"not image data", "f.vti", "<VTKFile type=\"PolyData\"></VTKFile>", "it is not VTK image data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder f;
    f.write(c.name, c.bytes);
    const std::string got = refusal_of((f.path() / c.name).string(), s);
    if (c.message == "read") {
      EXPECT_EQ(got, "read");
    } else {
      // Each message names the file, then what is wrong with it.
      EXPECT_TRUE(got.starts_with("data file " + (f.path() / c.name).string() + ": ") ||
                  c.message == "file not found") << got;
      EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
  }
}

TEST(ModelLayouts, ADeckOfIncludesCommentsRepeatsAndActnum) {
  TempFolder f;
  // The deck lies two folders down, and its includes are named from its own folder: one through
  // ../../INCLUDE, the other beside it.
  std::filesystem::create_directories(f.path() / "deck" / "GRID");
  std::filesystem::create_directories(f.path() / "INCLUDE");
  // ACTNUM comes after PERMX and PORO but before MULTPV, and counts for the three of them. PERMY
  // follows END, so it must not turn up among the variables. The EQUALS list ends with a slash on
  // a line of its own.
  f.write("deck/GRID/main.GRDECL",
          "RUNSPEC\nNOECHO\n-- a comment line\nMAPUNITS\n 'METRES' /\nGRIDUNIT\n METRES MAP /\n"
          "SPECGRID -- the counts\n 3 2 1 1 F /\nCOORD\n 24*0.0 /\nZCORN\n 48*1 /\n"
          "INCLUDE\n '../../INCLUDE/PERMX.INC' /\nINCLUDE\n poro.prop /\n"
          "EQUALS\n 'PORO' 0.3 1 3 1 2 1 1 /\n 'NTG' 1 /\n/\n"
          "ACTNUM\n 1 0 4*1 /\nMULTPV\n 6*1.5 /\nECHO\nEND\nPERMY\n 6*9 /\n");
  f.write("INCLUDE/PERMX.INC", "PERMX\n 1.5e3 1.5E+03 2*0.25 -- two the same\n 0.1 1.5D-2 /\n");
  // The slash touches the last value here, with no blank to part them.
  f.write("deck/GRID/poro.prop", "PORO\n6*0.2/\n");
  const std::string deck = (f.path() / "deck/GRID/main.GRDECL").string();
  std::vector<std::string> problems;
  model::ModelValues m;
  const auto c = textio::catch_fatal(
      [&] { m = model::read_model_values(deck, model::ModelLayout::grdecl, {}); }, &problems);
  // Ends the test if the read failed, since `m` would then not hold the deck's values.
  ASSERT_FALSE(c) << (c ? c->message + textio::message_text(c->error, c->unit, c->file_name) : "");
  // MULTPV is a keyword of one number per block: a variable of its own.
  EXPECT_EQ(m.read.names, (std::vector<std::string>{"PERMX", "PORO", "MULTPV"}));
  EXPECT_EQ(m.read.counts, (model::ModelCounts{3, 2, 1}));
  // Block 2 is inactive: 0.0 in every variable. 1.5D-2 reads as 1.5E-2.
  EXPECT_EQ(m.values, (std::vector<float>{1.5e3f, 0.0f, 0.25f, 0.25f, 0.1f, 1.5e-2f,
                                          0.2f, 0.0f, 0.2f, 0.2f, 0.2f, 0.2f,
                                          1.5f, 0.0f, 1.5f, 1.5f, 1.5f, 1.5f}));
  // Compared whole, so a further message or another order would fail too. PORO keeps the 0.2 of
  // its include in the values above, not the 0.3 that EQUALS names.
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "data file " + deck + ": COORD, ZCORN not read: the grid is the parameter file's, "
                          "regular, with its block sizes",
                          "data file " + deck + ": EQUALS not applied: the arrays are read as the file "
                          "writes them"}));
}

TEST(ModelLayouts, AColumnBeyondTheVariablesIsZeroWithTheDataFilesWarning) {
  TempFolder f;
  f.write("a.grdecl", "PERMX\n 6*2 /\n");
  std::vector<std::string> problems;
  core::Field k;
  // A column past the variables is no refusal: the read finishes, and the field must come back
  // with the bits of +0.0 in its six blocks.
  ASSERT_FALSE(textio::catch_fatal([&] { k = read_column((f.path() / "a.grdecl").string(), {3, 2, 1}, 3); },
                                   &problems));
  EXPECT_EQ(bits(k), std::vector<std::uint32_t>(6, 0u));
  // Asserted rather than expected, because problems[0] is read next.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "warning: permeability column 3 is beyond the 1 values of each block in data file " +
                             (f.path() / "a.grdecl").string() + "; every block's permeability is 0.0");
}

// The run's refusal: one line, status 1, and the training image of an
// earlier run left as it was.
TEST(ModelLayouts, ARefusedModelEndsTheRunWithStatusOneAndWritesNothing) {
  TempFolder f;
  f.write("ti.out", "earlier\n");
  // The deck is sound in itself, with eight values for 4 x 2 x 1 blocks; only the parameter file's
  // 3 2 1 disagrees with it.
  f.write("m.grdecl", "SPECGRID\n 4 2 1 /\nPERMX\n 8*1 /\n");
  f.write("run.par", testing::parameter_file("m.grdecl", "1", "ti.out", "3 2 1", "0.5 0.5 0.5", "1 1 1", "0.1"));
  const testing::ProgramRun r = testing::run_program(f, "run.par");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varek: data file m.grdecl: SPECGRID (line 1) gives 4 x 2 x 1 blocks, the parameter "
                   "file's line 4 3 x 2 x 1\n");
  EXPECT_EQ(f.read("ti.out"), "earlier\n");
  // The full list of names, so a working file left behind by the refused run would show.
  EXPECT_EQ(f.names(), (std::set<std::string>{"m.grdecl", "run.par", "ti.out"}));
}

}  // namespace
}  // namespace varek
