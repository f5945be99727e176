// The training image in the layouts other tools read (src/ti/ti_layouts.h),
// each read back by a reader written here from the layout's description
// alone: the grid-header text file by plain splitting, the .npy by its
// header read by hand, the .npz as a zip of stored entries walked from its
// end record with a CRC-32 of its own. And varek-export: its indicators are
// varek-threshold's, its refusals, and what a failed write leaves.
#include <sys/stat.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "ti_layouts.h"
#include "training_image_reader.h"
#include "vti_file.h"

namespace ti = varek::ti;
namespace textio = varek::textio;

namespace {

using varek::testing::parameter_file;
using varek::testing::ProgramRun;
using varek::testing::run_in_folder;
using varek::testing::run_named_program;
using varek::testing::run_program;
using varek::testing::TempFolder;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// An image of nx x ny x nz blocks whose flows spread over many binades (so
// that their shortest texts differ in length and form), with the edge values
// placed first: 0.1f and the float just above it, the smallest subnormal, the
// largest float, zero. Indicators follow a threshold of 1e-3.
ti::TrainingImage sample_image(int nx, int ny, int nz, std::uint32_t seed = 1) {
  ti::TrainingImage image;
  image.nx = nx;
  image.ny = ny;
  image.nz = nz;
  const std::size_t n = static_cast<std::size_t>(nx) * ny * nz;
  const float edges[] = {0.1f, std::nextafter(0.1f, 1.0f), 0x1p-149f,
                         std::numeric_limits<float>::max(), 0.0f, 1.5e-5f};
  std::uint32_t state = seed;
  for (std::size_t b = 0; b < n; ++b) {
    float f;
    if (b < std::size(edges)) {
      f = edges[b];
    } else {
      state = state * 1664525u + 1013904223u;
      // Exponents from 2^-40 to 2^23, any mantissa.
      const std::uint32_t exponent = 87 + (state >> 26);
      f = std::bit_cast<float>((exponent << 23) | ((state * 2654435761u) >> 9));
    }
    image.flow.push_back(f);
    image.indicator.push_back(f > 1e-3f ? 1 : 0);
  }
  return image;
}

// ---- The grid-header text file, read by splitting lines and blanks.

struct GridFile {
  std::vector<std::string> first;  // the nine items of line 1
  int nvar = 0;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> records;
  bool carriage_return = false;
};

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> w;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > b) w.emplace_back(line.substr(b, i - b));
  }
  return w;
}

GridFile parse_grid_file(const std::string& bytes) {
  GridFile g;
  g.carriage_return = bytes.find('\r') != std::string::npos;
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "the last line has no line feed";
    if (end == std::string::npos) break;
    lines.push_back(std::string_view(bytes).substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 2) {
    ADD_FAILURE() << "no header";
    return g;
  }
  g.first = words_of(lines[0]);
  g.nvar = std::stoi(std::string(lines[1]));
  for (int v = 0; v < g.nvar; ++v) g.names.emplace_back(lines[2 + v]);
  for (std::size_t i = 2 + g.nvar; i < lines.size(); ++i) g.records.push_back(words_of(lines[i]));
  return g;
}

// A flow as a reader that rounds to float32 takes it.
float flow_of(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// ---- .npy, its header read by hand.

struct Npy {
  std::string dict;  // the header's dict literal, blanks and line feed dropped
  std::size_t header_bytes = 0;
  std::string data;
};

Npy parse_npy(std::string_view bytes) {
  Npy n;
  if (bytes.size() < 10 || bytes.substr(0, 6) != "\x93NUMPY" || bytes[6] != 1 || bytes[7] != 0) {
    ADD_FAILURE() << "not a .npy of version 1.0";
    return n;
  }
  const std::size_t length = static_cast<unsigned char>(bytes[8]) +
                             256u * static_cast<unsigned char>(bytes[9]);
  n.header_bytes = 10 + length;
  std::string dict(bytes.substr(10, length));
  EXPECT_EQ(dict.back(), '\n');
  dict.erase(dict.find_last_not_of(" \n") + 1);
  n.dict = dict;
  n.data = std::string(bytes.substr(n.header_bytes));
  return n;
}

std::string npy_dict(const std::string& descr, std::size_t nz, std::size_t ny, std::size_t nx) {
  return "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + std::to_string(nz) +
         ", " + std::to_string(ny) + ", " + std::to_string(nx) + "), }";
}

// ---- .npz: a zip archive of stored entries, walked from its end record.

// CRC-32 (the zip polynomial, reflected), bit by bit.
std::uint32_t crc32_reference(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint32_t le(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v * 256 + static_cast<unsigned char>(b[at + i]);
  return v;
}

// Entry name to contents, in the central directory's order (names too).
std::map<std::string, std::string> read_zip(const std::string& z,
                                            std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> entries;
  const std::size_t eocd = z.size() - 22;  // no archive comment
  EXPECT_EQ(le(z, eocd, 4), 0x06054b50u);
  const std::uint32_t count = le(z, eocd + 10, 2);
  std::size_t cd = le(z, eocd + 16, 4);
  EXPECT_EQ(cd + le(z, eocd + 12, 4), eocd) << "the directory ends where the end record begins";
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(z, cd, 4), 0x02014b50u);
    EXPECT_EQ(le(z, cd + 10, 2), 0u) << "stored";
    const std::uint32_t crc = le(z, cd + 16, 4), size = le(z, cd + 20, 4);
    EXPECT_EQ(le(z, cd + 24, 4), size);
    const std::uint32_t name_length = le(z, cd + 28, 2);
    const std::uint32_t extra = le(z, cd + 30, 2), comment = le(z, cd + 32, 2);
    const std::size_t local = le(z, cd + 42, 4);
    const std::string name = z.substr(cd + 46, name_length);
    EXPECT_EQ(le(z, local, 4), 0x04034b50u);
    EXPECT_EQ(z.substr(local + 30, le(z, local + 26, 2)), name);
    const std::size_t data = local + 30 + le(z, local + 26, 2) + le(z, local + 28, 2);
    const std::string contents = z.substr(data, size);
    EXPECT_EQ(crc32_reference(contents), crc) << name;
    EXPECT_EQ(le(z, local + 14, 4), crc) << name;
    entries[name] = contents;
    if (order) order->push_back(name);
    cd += 46 + name_length + extra + comment;
  }
  return entries;
}

textio::Outcome write(ti::Layout layout, const std::filesystem::path& path,
                      const ti::TrainingImage& image, bool with_flow = false,
                      const ti::BlockGeometry& geometry = {}) {
  ti::LayoutOptions options;
  options.geometry = geometry;
  options.with_flow = with_flow;
  return ti::write_in_layout(layout, path.string(), image, options);
}

// Every record of a grid file against the image, the flows bit for bit.
void expect_grid_records(const GridFile& g, const ti::TrainingImage& image, bool with_flow) {
  ASSERT_EQ(g.records.size(), image.blocks());
  for (std::size_t b = 0; b < image.blocks(); ++b) {
    const auto& r = g.records[b];
    ASSERT_EQ(r.size(), with_flow ? 2u : 1u) << "record " << b;
    ASSERT_EQ(r[0], image.indicator[b] ? "1" : "0") << "record " << b;
    if (with_flow) {
      ASSERT_EQ(bits(flow_of(r[1])), bits(image.flow[b])) << r[1];
    }
  }
}

void expect_npz(const std::string& bytes, const ti::TrainingImage& image) {
  std::vector<std::string> order;
  const auto entries = read_zip(bytes, &order);
  ASSERT_EQ(order, (std::vector<std::string>{"indicator.npy", "flow.npy"}));
  const Npy indicator = parse_npy(entries.at("indicator.npy"));
  const Npy flow = parse_npy(entries.at("flow.npy"));
  const auto [nz, ny, nx] = std::array<std::size_t, 3>{
      static_cast<std::size_t>(std::max(image.nz, 0)), static_cast<std::size_t>(std::max(image.ny, 0)),
      static_cast<std::size_t>(std::max(image.nx, 0))};
  EXPECT_EQ(indicator.dict, npy_dict("|u1", nz, ny, nx));
  EXPECT_EQ(flow.dict, npy_dict("<f4", nz, ny, nx));
  EXPECT_EQ(indicator.header_bytes % 64, 0u);
  EXPECT_EQ(flow.header_bytes % 64, 0u);
  ASSERT_EQ(indicator.data.size(), image.blocks());
  ASSERT_EQ(flow.data.size(), image.blocks() * 4);
  // (A grid without blocks has no values, and memcmp may not be given them.)
  EXPECT_TRUE(image.blocks() == 0 ||
              std::memcmp(indicator.data.data(), image.indicator.data(), image.blocks()) == 0);
  for (std::size_t b = 0; b < image.blocks(); ++b) {
    ASSERT_EQ(le(flow.data, 4 * b, 4), bits(image.flow[b])) << "block " << b;
  }
}

TEST(LayoutNames, EndingsChooseTheLayout) {
  const struct {
    const char* name;
    std::optional<ti::Layout> layout;
  } cases[] = {
      {"ti.txt", ti::Layout::grid},     {"ti.grid", ti::Layout::grid},
      {"ti.npy", ti::Layout::npy},      {"ti.npz", ti::Layout::npz},
      {"dir/ti.vti", ti::Layout::vti},  {"a.b.npz", ti::Layout::npz},
      {"ti.NPZ", std::nullopt},         // numpy's own ending is lower case
      {"ti.out", std::nullopt},         {"ti", std::nullopt},
      {".npz", std::nullopt},           // a hidden file's name, not an ending
      {"dir.npz/ti", std::nullopt},     // the dot of a folder's name
      {"dir/.npy", std::nullopt},       {"ti.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ti::layout_of_name(c.name), c.layout) << c.name;
  EXPECT_EQ(ti::layout_named("grid"), ti::Layout::grid);
  EXPECT_EQ(ti::layout_named("txt"), std::nullopt);
  EXPECT_EQ(ti::layout_named("varek"), std::nullopt);
}

TEST(GridLayout, HeaderAndRecordsByHand) {
  TempFolder dir;
  ti::TrainingImage image;
  image.nx = 3;
  image.ny = 1;
  image.nz = 2;
  image.flow = {0.1f, 1.5e-5f, std::numeric_limits<float>::max(), 0.0f,
                std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
  image.indicator = {1, 0, 1, 0, 0, 0};
  // The corner of block (1,1,1) of a grid with xmin, ymin, zmin 0.5 1 -2 and
  // sizes 2 1 3: 0.5 - 1, 1 - 0.5, -2 - 1.5.
  const ti::BlockGeometry geometry{{-0.5, 0.5, -3.5}, {2.0, 1.0, 3.0}};
  ASSERT_TRUE(write(ti::Layout::grid, dir.path() / "ti.txt", image, true, geometry).ok);
  EXPECT_EQ(dir.read("ti.txt"),
            "3 1 2 2 1 3 -0.5 0.5 -3.5\n"
            "2\nindicator\nflow\n"
            "1 0.1\n"             // 0.1f's shortest text, though 0.1f is not 0.1
            "0 1.5e-05\n"         // the exponent form where it is the shorter
            "1 3.4028235e+38\n"   // the largest float: 8 digits
            "0 0\n"
            "0 nan\n"             // the words Python's float() and numpy take
            "0 -inf\n");
  ASSERT_TRUE(write(ti::Layout::grid, dir.path() / "ti.txt", image).ok);
  EXPECT_EQ(dir.read("ti.txt"), "3 1 2 1 1 1 0 0 0\n1\nindicator\n1\n0\n1\n0\n0\n0\n");
}

TEST(GridLayout, ReadsBackBitForBit) {
  TempFolder dir;
  const ti::TrainingImage image = sample_image(7, 5, 3);
  // An origin whose shortest text has many digits: zmin 0.1 as a 32-bit
  // float, less half a block.
  const double z0 = static_cast<double>(0.1f) - 0.5;
  const ti::BlockGeometry geometry{{0.0, -2.5, z0}, {1.0, 4.0, 1.0}};
  for (const bool with_flow : {false, true}) {
    ASSERT_TRUE(write(ti::Layout::grid, dir.path() / "ti.grid", image, with_flow, geometry).ok);
    const GridFile g = parse_grid_file(dir.read("ti.grid"));
    EXPECT_FALSE(g.carriage_return);
    ASSERT_EQ(g.first.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(g.first.begin(), g.first.begin() + 6),
              (std::vector<std::string>{"7", "5", "3", "1", "4", "1"}));
    EXPECT_EQ(std::strtod(g.first[6].c_str(), nullptr), 0.0);
    EXPECT_EQ(std::strtod(g.first[7].c_str(), nullptr), -2.5);
    EXPECT_EQ(std::strtod(g.first[8].c_str(), nullptr), z0);
    EXPECT_EQ(g.nvar, with_flow ? 2 : 1);
    const std::vector<std::string> names =
        with_flow ? std::vector<std::string>{"indicator", "flow"} : std::vector<std::string>{"indicator"};
    EXPECT_EQ(g.names, names);
    expect_grid_records(g, image, with_flow);
  }
}

TEST(NumpyLayouts, NpyHoldsTheIndicator) {
  TempFolder dir;
  const ti::TrainingImage image = sample_image(7, 5, 3);
  ASSERT_TRUE(write(ti::Layout::npy, dir.path() / "ti.npy", image).ok);
  const Npy n = parse_npy(dir.read("ti.npy"));
  EXPECT_EQ(n.dict, npy_dict("|u1", 3, 5, 7));
  EXPECT_EQ(n.header_bytes % 64, 0u);
  ASSERT_EQ(n.data.size(), image.blocks());
  EXPECT_EQ(0, std::memcmp(n.data.data(), image.indicator.data(), image.blocks()));
}

TEST(NumpyLayouts, NpzHoldsIndicatorAndFlow) {
  TempFolder dir;
  ti::TrainingImage image = sample_image(4, 3, 2);
  // Values that are not finite keep their bits: a NaN with a payload, both
  // infinities.
  image.flow[7] = std::bit_cast<float>(0x7fc01234u);
  image.flow[8] = std::numeric_limits<float>::infinity();
  image.flow[9] = -std::numeric_limits<float>::infinity();
  ASSERT_TRUE(write(ti::Layout::npz, dir.path() / "ti.npz", image).ok);
  expect_npz(dir.read("ti.npz"), image);
}

TEST(Layouts, GridsWithoutBlocks) {
  TempFolder dir;
  ti::TrainingImage image;
  image.nx = -2;  // as record 2 of a file may give them
  image.ny = 3;
  image.nz = 1;
  ASSERT_TRUE(write(ti::Layout::grid, dir.path() / "ti.txt", image, true).ok);
  EXPECT_EQ(dir.read("ti.txt"), "0 3 1 1 1 1 0 0 0\n2\nindicator\nflow\n");
  ASSERT_TRUE(write(ti::Layout::npy, dir.path() / "ti.npy", image).ok);
  EXPECT_EQ(parse_npy(dir.read("ti.npy")).dict, npy_dict("|u1", 1, 3, 0));
  ASSERT_TRUE(write(ti::Layout::npz, dir.path() / "ti.npz", image).ok);
  expect_npz(dir.read("ti.npz"), image);
}

TEST(Layouts, VtiIsThePictureToolsFile) {
  TempFolder dir;
  const ti::TrainingImage image = sample_image(4, 3, 2);
  const ti::BlockGeometry geometry{{-0.5, 0.0, 1.5}, {2.0, 1.0, 1.0}};
  ASSERT_TRUE(write(ti::Layout::vti, dir.path() / "a.vti", image, false, geometry).ok);
  ti::VtiModel model;
  model.origin = geometry.origin;
  model.spacing = geometry.spacing;
  ASSERT_TRUE(ti::write_vti((dir.path() / "b.vti").string(), image, model).ok);
  EXPECT_EQ(dir.read("a.vti"), dir.read("b.vti"));
  EXPECT_NE(dir.read("a.vti").find("Origin=\"-0.5 0 1.5\" Spacing=\"2 1 1\""), std::string::npos);
}

TEST(Layouts, FailuresNameTheFile) {
  TempFolder dir;
  const ti::TrainingImage image = sample_image(2, 2, 1);
  for (const ti::Layout layout : {ti::Layout::grid, ti::Layout::npy, ti::Layout::npz}) {
    const textio::Outcome missing = write(layout, dir.path() / "none" / "ti.x", image);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.message.find("ti.x: cannot create the file (No such file or directory)"),
              std::string::npos)
        << missing.message;
    const textio::Outcome full = write(layout, "/dev/full", image);
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.message, "/dev/full: cannot write the file (No space left on device)");
  }
}

// ---- varek-export against varek-threshold, on a run of the program.

ProgramRun run_export(const TempFolder& dir, const std::string& args) {
  return run_named_program(dir, VAREK_EXPORT_PROGRAM, args);
}

// A 6 x 5 x 2 model whose permeabilities vary by three orders of
// magnitude, run by the program: model.par, model.dat, ti.out.
void run_small_model(const TempFolder& dir) {
  std::string data = "small model\n1\npermeability\n";
  for (int b = 0; b < 60; ++b) {
    data += std::to_string(std::pow(10.0, ((b * 37) % 60) / 20.0)) + "\n";
  }
  dir.write("model.dat", data);
  dir.write("model.par",
            parameter_file("model.dat", "1", "ti.out", "6 5 2", "0.5 1 -2", "2 1 3", "0.0002"));
  const ProgramRun run = run_program(dir, "model.par");
  ASSERT_EQ(run.status, 0) << run.err;
}

TEST(ExportTool, IndicatorsAreThoseOfVarekThreshold) {
  TempFolder dir;
  run_small_model(dir);
  const char* modes[] = {"0.0001", "--share 30", "--spanning"};
  for (const std::string mode : modes) {
    const ProgramRun threshold =
        run_named_program(dir, VAREK_THRESHOLD_PROGRAM, "ti.out again.out " + mode);
    ASSERT_EQ(threshold.status, 0) << threshold.err;
    const std::string option = mode[0] == '-' ? mode : "--threshold " + mode;
    const ProgramRun exported = run_export(dir, "ti.out ti.txt --flow " + option);
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, threshold.out) << mode;
    EXPECT_EQ(exported.err, threshold.err) << mode;
    ti::TrainingImage expected;
    ASSERT_TRUE(ti::read_training_image((dir.path() / "again.out").string(), expected).ok);
    expect_grid_records(parse_grid_file(dir.read("ti.txt")), expected, true);
    ASSERT_EQ(run_export(dir, "ti.out ti.npz " + option).status, 0);
    expect_npz(dir.read("ti.npz"), expected);
  }
  // Without a threshold, the file's own indicators, and nothing printed.
  ti::TrainingImage own;
  ASSERT_TRUE(ti::read_training_image((dir.path() / "ti.out").string(), own).ok);
  const ProgramRun plain = run_export(dir, "ti.out own.npy");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out + plain.err, "");
  const Npy n = parse_npy(dir.read("own.npy"));
  EXPECT_EQ(n.data, std::string(own.indicator.begin(), own.indicator.end()));
}

TEST(ExportTool, ParametersPlaceTheBlocks) {
  TempFolder dir;
  run_small_model(dir);
  ASSERT_EQ(run_export(dir, "ti.out ti.txt --parameters model.par").status, 0);
  const std::string text = dir.read("ti.txt");
  // xmin, ymin, zmin 0.5 1 -2 are block centres: the corner is half a block
  // (2, 1, 3) before them.
  EXPECT_EQ(text.substr(0, text.find('\n')), "6 5 2 2 1 3 -0.5 0.5 -3.5");
  ASSERT_EQ(run_export(dir, "ti.out ti.vti --parameters model.par").status, 0);
  EXPECT_NE(dir.read("ti.vti").find("Origin=\"-0.5 0.5 -3.5\" Spacing=\"2 1 3\""),
            std::string::npos);
  // --layout names a layout whatever the ending.
  ASSERT_EQ(run_export(dir, "ti.out ti.dat --layout grid --parameters model.par").status, 0);
  EXPECT_EQ(dir.read("ti.dat"), text);
}

TEST(ExportTool, Refusals) {
  TempFolder dir;
  run_small_model(dir);
  dir.write("cut.out", "title\n2 2 1 1\nname\nname\n0 1.0\n");
  std::filesystem::create_directory(dir.path() / "folder.npz");
  dir.write("other.par",
            parameter_file("model.dat", "1", "x.out", "6 5 3", "0 0 0", "1 1 1", "1"));
  const struct {
    const char* args;
    int status;
    const char* message;  // the first line of standard error
  } cases[] = {
      {"ti.out ti.out2", 2,
       "varek-export: cannot tell the layout of ti.out2 from its ending (.txt, .grid, .npy, "
       ".npz or .vti): name one with --layout"},
      {"ti.out x.npz --layout zip", 2, "varek-export: unknown layout \"zip\": grid, npy, npz or vti"},
      {"ti.out x.npy --flow", 2,
       "varek-export: a .npy file holds one array, the indicator: the flow goes into a .npz"},
      {"ti.out x.npz --share 5 --spanning", 2,
       "varek-export: --threshold, --share and --spanning exclude each other"},
      {"ti.out x.npz --threshold abc", 2,
       "varek-export: cannot read the threshold \"abc\" as one number"},
      {"ti.out", 2, "usage: varek-export TI_FILE OUTPUT [--threshold T | --share P | --spanning]"},
      {"ti.out x.npz --colour", 2,
       "usage: varek-export TI_FILE OUTPUT [--threshold T | --share P | --spanning]"},
      {"missing.out x.npz", 1, "varek-export: missing.out: no such file"},
      {"folder.npz x.npz", 1, "varek-export: folder.npz: is a folder, not a file"},
      {"cut.out x.npz", 1, "varek-export: cut.out, record 6"},
      {"ti.out folder.npz", 1, "varek-export: folder.npz: cannot create the file (Is a directory)"},
      {"ti.out none/x.npz", 1,
       "varek-export: none/x.npz: cannot create the file (No such file or directory)"},
      {"ti.out ./ti.out --layout grid", 1,
       "varek-export: ./ti.out is the training-image file itself: choose another OUTPUT"},
      {"ti.out x.npz --parameters other.par", 1,
       "varek-export: parameter file other.par: the grid is 6 x 5 x 3 blocks, the training "
       "image ti.out holds 6 x 5 x 2"},
  };
  const std::set<std::string> before = dir.names();
  for (const auto& c : cases) {
    const ProgramRun r = run_export(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, std::strlen(c.message)), c.message) << c.args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(dir.names(), before) << c.args << ": nothing is written";
  }
}

// The commands of docs/export.md on the shipped example, as printed there.
TEST(ExportTool, TheDocumentedExampleRuns) {
  TempFolder dir;
  const std::filesystem::path example = std::filesystem::path(VAREK_SOURCE_DIR) / "examples/channels";
  for (const char* f : {"channels.par", "channels.dat"}) {
    std::filesystem::copy_file(example / f, dir.path() / f);
  }
  ASSERT_EQ(run_program(dir, "channels.par").status, 0);
  ASSERT_EQ(run_export(dir, "channels_ti.out channels_ti.txt --flow --parameters channels.par").status,
            0);
  ASSERT_EQ(run_export(dir, "channels_ti.out channels_ti.npz").status, 0);
  const ProgramRun share = run_export(dir, "channels_ti.out channels_10.npy --share 10");
  EXPECT_EQ(share.out, "  2.6548939E-04\n");  // varek-threshold's, in the README
  // 100 x 100 x 1 blocks of 1 whose first centre is 0.5 0.5 0.5: the corner 0 0 0.
  EXPECT_EQ(dir.read("channels_ti.txt").substr(0, 41), "100 100 1 1 1 1 0 0 0\n2\nindicator\nflow\n0 ");
  ti::TrainingImage image;
  ASSERT_TRUE(ti::read_training_image((dir.path() / "channels_ti.out").string(), image).ok);
  expect_npz(dir.read("channels_ti.npz"), image);
}

// A limit on file size that the file meets half way: the earlier file of
// the name stays whole, and nothing is left beside it.
TEST(ExportTool, AFailedWriteLeavesNothingPartial) {
  TempFolder dir;
  const ti::TrainingImage image = sample_image(40, 30, 4);  // 4800 blocks
  ASSERT_TRUE(write(ti::Layout::npy, dir.path() / "source.npy", image).ok);
  // The program's own file of the image, for the tool to read.
  std::string ti = "title\n2 40 30 4\nindicator\nflow\n";
  for (std::size_t b = 0; b < image.blocks(); ++b) {
    char flow[32];
    std::snprintf(flow, sizeof flow, "%.9g", static_cast<double>(image.flow[b]));
    ti += std::to_string(image.indicator[b]) + " " + flow + "\n";
  }
  dir.write("ti.out", ti);
  for (const char* name : {"out.txt", "out.npy", "out.npz", "out.vti"}) {
    dir.write(name, "an earlier file, complete\n");
    const std::set<std::string> before = dir.names();
    // 4 blocks of 512 bytes: every layout of 4800 blocks is larger.
    const ProgramRun r = run_in_folder(
        dir, std::string("ulimit -f 4; '") + VAREK_EXPORT_PROGRAM + "' ti.out " + name);
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_NE(r.err.find(std::string(name) + ": cannot write the file (File too large)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read(name), "an earlier file, complete\n") << name;
    EXPECT_EQ(dir.names(), before) << name;
  }
}

// At users' scale (3 million blocks), the .npz and the grid layout hold every
// value as it is.
TEST(Layouts, UsersScaleRoundTrip) {
  TempFolder dir;
  const ti::TrainingImage image = sample_image(200, 150, 100, 7);
  ASSERT_TRUE(write(ti::Layout::npz, dir.path() / "big.npz", image).ok);
  expect_npz(dir.read("big.npz"), image);
  ASSERT_TRUE(write(ti::Layout::grid, dir.path() / "big.txt", image, true).ok);
  const GridFile g = parse_grid_file(dir.read("big.txt"));
  EXPECT_EQ(g.first[0] + " " + g.first[1] + " " + g.first[2], "200 150 100");
  expect_grid_records(g, image, true);
}

}  // namespace
