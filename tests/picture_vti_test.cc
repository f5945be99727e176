// The .vti file in its three encodings, the model read for it through the
// run's readers, and the picture tool's command line.
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"
#include "model_file.h"
#include "test_support.h"
#include "training_image_reader.h"
#include "vti_file.h"

namespace {

using varek::ti::TrainingImage;
using varek::ti::VtiEncoding;
using varek::ti::VtiModel;
using varek::testing::parameter_file;
using varek::testing::TempFolder;

// A 3 x 2 x 1 image whose flows are exact in binary, one not a number.
TrainingImage small_image() {
  TrainingImage t;
  t.nx = 3;
  t.ny = 2;
  t.nz = 1;
  t.indicator = {1, 0, 0, 1, 1, 0};
  t.flow = {2.0f, 0.25f, 0.0f, 8.0f, 3.5f, std::numeric_limits<float>::quiet_NaN()};
  return t;
}

std::uint64_t u64_at(const std::string& s, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

std::vector<float> floats_at(const std::string& s, std::size_t at, std::size_t n) {
  std::vector<float> v(n);
  std::memcpy(v.data(), s.data() + at, n * sizeof(float));
  return v;
}

// The bytes after the appended section's underscore.
std::size_t appended_start(const std::string& vti) {
  const std::string mark = "<AppendedData encoding=\"raw\">\n   _";
  const std::size_t at = vti.find(mark);
  EXPECT_NE(at, std::string::npos);
  return at + mark.size();
}

std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> b;
  for (float f : v) b.push_back(std::bit_cast<std::uint32_t>(f));
  return b;
}

TEST(VtiFile, BinaryArraysAreTheValuesAfterTheirByteCounts) {
  TempFolder dir;
  const std::string name = (dir.path() / "t.vti").string();
  const std::vector<float> perm = {1.0f, 0.5f, 0.0f, -3.0f, 0.0005f, 1e6f};
  VtiModel model;
  model.origin = {0.0, -0.5, 98.0};
  model.spacing = {1.0, 1.0, 4.0};
  model.permeability = perm;
  ASSERT_TRUE(varek::ti::write_vti(name, small_image(), model, VtiEncoding::binary).ok);
  const std::string vti = dir.read("t.vti");
  EXPECT_NE(vti.find("byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"),
            std::string::npos);
  EXPECT_NE(vti.find("<ImageData WholeExtent=\"0 3 0 2 0 1\" Origin=\"0 -0.5 98\" "
                     "Spacing=\"1 1 4\">"),
            std::string::npos)
      << vti;
  // Offsets: 8 + 6 bytes of indicators, then 8 + 24 bytes of flows.
  EXPECT_NE(vti.find("Name=\"indicator\" format=\"appended\" offset=\"0\"/>"), std::string::npos);
  EXPECT_NE(vti.find("Name=\"flow\" format=\"appended\" offset=\"14\"/>"), std::string::npos);
  EXPECT_NE(vti.find("Name=\"permeability\" format=\"appended\" offset=\"46\"/>"),
            std::string::npos);
  const std::size_t at = appended_start(vti);
  EXPECT_EQ(u64_at(vti, at), 6u);
  EXPECT_EQ(vti.substr(at + 8, 6), std::string("\1\0\0\1\1\0", 6));
  EXPECT_EQ(u64_at(vti, at + 14), 24u);
  // Binary keeps a flow that is not a number as it is.
  EXPECT_EQ(bits(floats_at(vti, at + 22, 6)), bits(small_image().flow));
  EXPECT_EQ(u64_at(vti, at + 46), 24u);
  EXPECT_EQ(bits(floats_at(vti, at + 54, 6)), bits(perm));
  EXPECT_EQ(vti.substr(at + 78), "\n  </AppendedData>\n</VTKFile>\n");
}

TEST(VtiFile, WithoutAModelUnitCubesFromZeroAndTwoArrays) {
  TempFolder dir;
  const std::string name = (dir.path() / "t.vti").string();
  ASSERT_TRUE(varek::ti::write_vti(name, small_image()).ok);
  const std::string vti = dir.read("t.vti");
  EXPECT_NE(vti.find("Origin=\"0 0 0\" Spacing=\"1 1 1\""), std::string::npos);
  EXPECT_NE(vti.find("format=\"appended\""), std::string::npos);  // binary by default
  EXPECT_EQ(vti.find("permeability"), std::string::npos);
}

// Inflates one array of the compressed layout at `at`: its header fields and values.
struct Inflated {
  std::uint64_t blocks = 0, block_size = 0, last_size = 0;
  std::string bytes;
  std::size_t encoded_size = 0;
};
Inflated inflate_array(const std::string& vti, std::size_t at) {
  Inflated r;
  r.blocks = u64_at(vti, at);
  r.block_size = u64_at(vti, at + 8);
  r.last_size = u64_at(vti, at + 16);
  std::size_t data = at + 24 + 8 * r.blocks;
  for (std::uint64_t b = 0; b < r.blocks; ++b) {
    const std::uint64_t compressed = u64_at(vti, at + 24 + 8 * b);
    const bool last = b + 1 == r.blocks && r.last_size != 0;
    std::string out(last ? r.last_size : r.block_size, '\0');
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                         reinterpret_cast<const Bytef*>(vti.data() + data), compressed),
              Z_OK);
    EXPECT_EQ(n, out.size());
    r.bytes += out;
    data += compressed;
  }
  r.encoded_size = data - at;
  return r;
}

TEST(VtiFile, CompressedArraysInBlocks) {
  // 40000 blocks: 40000 bytes of indicators (one block of 65536, partial)
  // and 160000 of flows (two full blocks and a last one of 28928 bytes).
  TrainingImage t;
  t.nx = 200;
  t.ny = 200;
  t.nz = 1;
  for (int i = 0; i < 40000; ++i) {
    t.indicator.push_back(static_cast<std::uint8_t>(i % 3 == 0));
    t.flow.push_back(static_cast<float>(i) * 0.125f);
  }
  TempFolder dir;
  const std::string name = (dir.path() / "z.vti").string();
  ASSERT_TRUE(varek::ti::write_vti(name, t, {}, VtiEncoding::zlib).ok);
  const std::string vti = dir.read("z.vti");
  EXPECT_NE(vti.find(" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">"),
            std::string::npos);
  const std::size_t at = appended_start(vti);
  const Inflated ind = inflate_array(vti, at);
  EXPECT_EQ(ind.blocks, 1u);
  EXPECT_EQ(ind.block_size, 65536u);
  EXPECT_EQ(ind.last_size, 40000u);
  EXPECT_EQ(ind.bytes, std::string(reinterpret_cast<const char*>(t.indicator.data()), 40000));
  const Inflated flow = inflate_array(vti, at + ind.encoded_size);
  EXPECT_EQ(flow.blocks, 3u);
  EXPECT_EQ(flow.last_size, 160000u - 2u * 65536u);
  ASSERT_EQ(flow.bytes.size(), 160000u);
  EXPECT_EQ(bits(floats_at(flow.bytes, 0, 40000)), bits(t.flow));
  EXPECT_NE(vti.find("Name=\"flow\" format=\"appended\" offset=\"" +
                     std::to_string(ind.encoded_size) + "\"/>"),
            std::string::npos);
}

TEST(VtiFile, CompressedArrayOfWholeBlocksHasNoPartialBlock) {
  // 16384 flows are 65536 bytes: one full block, a last size of 0.
  TrainingImage t;
  t.nx = 128;
  t.ny = 128;
  t.nz = 1;
  t.indicator.assign(16384, 1);
  t.flow.assign(16384, 1.5f);
  TempFolder dir;
  const std::string name = (dir.path() / "z.vti").string();
  ASSERT_TRUE(varek::ti::write_vti(name, t, {}, VtiEncoding::zlib).ok);
  const std::string vti = dir.read("z.vti");
  const std::size_t at = appended_start(vti);
  const Inflated ind = inflate_array(vti, at);
  const Inflated flow = inflate_array(vti, at + ind.encoded_size);
  EXPECT_EQ(flow.blocks, 1u);
  EXPECT_EQ(flow.last_size, 0u);
  EXPECT_EQ(bits(floats_at(flow.bytes, 0, 16384)), bits(t.flow));
}

TEST(VtiFile, AsciiArraysWithTheModel) {
  TempFolder dir;
  const std::string name = (dir.path() / "a.vti").string();
  const std::vector<float> perm = {1.0f, 0.5f, 0.0f, -3.0f, 0.0005f, 1e6f};
  VtiModel model;
  model.origin = {-11.5, 0.0, 0.0};
  model.spacing = {3.0, 1.0, 2.0};
  model.permeability = perm;
  ASSERT_TRUE(varek::ti::write_vti(name, small_image(), model, VtiEncoding::ascii).ok);
  const std::string vti = dir.read("a.vti");
  EXPECT_NE(vti.find("Origin=\"-11.5 0 0\" Spacing=\"3 1 2\""), std::string::npos) << vti;
  EXPECT_NE(vti.find("<DataArray type=\"UInt8\" Name=\"indicator\" format=\"ascii\">\n"
                     " 1 0 0 1 1 0\n        </DataArray>\n"),
            std::string::npos);
  EXPECT_NE(vti.find("<DataArray type=\"Float32\" Name=\"flow\" format=\"ascii\">\n"
                     " 2 0.25 0 8 3.5 -1\n        </DataArray>\n"),
            std::string::npos);
  // Each value in its shortest text that reads back to it: 0.0005f as 5e-04.
  EXPECT_NE(vti.find("<DataArray type=\"Float32\" Name=\"permeability\" format=\"ascii\">\n"
                     " 1 0.5 0 -3 5e-04 1e+06\n        </DataArray>\n"),
            std::string::npos);
  EXPECT_EQ(vti.find("AppendedData"), std::string::npos);
  EXPECT_EQ(vti.substr(vti.size() - 11), "</VTKFile>\n");
}

TEST(VtiFile, FailuresSayWhy) {
  TempFolder dir;
  const std::string missing = (dir.path() / "no" / "t.vti").string();
  const auto o = varek::ti::write_vti(missing, small_image());
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, missing + ": cannot create the file (No such file or directory)");
  const auto full = varek::ti::write_vti("/dev/full", small_image());
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.message, "/dev/full: cannot write the file (No space left on device)");
}

TEST(ModelGeometry, TheOriginIsTheFirstBlocksCorner) {
  struct Case {
    float min;
    std::int32_t size;
    double corner;
    const char* why;
  };
  const Case cases[] = {
      {0.5f, 1, 0.0, "the blank template: blocks of 1 from 0"},
      {0.0f, 2, -1.0, "a centre at 0 puts the corner half a block below"},
      {-10.0f, 3, -11.5, "negative, odd size"},
      {100.0f, 4, 98.0, "large"},
      // The 32-bit 0.1 is 0.100000001490116119384765625; minus 1 exactly in double.
      {0.1f, 2, -0.899999998509883880615234375, "a minimum that is not exact in binary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    varek::core::Grid g;
    g.xmin = c.min;
    g.ymin = c.min;
    g.zmin = c.min;
    g.xsize = c.size;
    g.ysize = 1;
    g.zsize = 1;
    const auto corner = varek::model::first_block_corner(g);
    EXPECT_EQ(corner[0], c.corner);
    EXPECT_EQ(corner[1], static_cast<double>(c.min) - 0.5);
  }
}

// The current folder for as long as it lives (a parameter file names its
// data file in at most 40 characters, so the files are named relative to it).
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& p) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// The image of a 3 x 2 x 1 run whose data file is `data`, in its own folder.
struct ModelCase {
  TempFolder dir;
  InFolder in{dir.path()};
  TrainingImage image = small_image();
  std::string data_name() const { return "perm.dat"; }
  std::string par_name() const { return "run.par"; }
  void write(const std::string& counts, const std::string& column, const std::string& sizes,
             const std::string& data) {
    dir.write("run.par", parameter_file(data_name(), column, "ti.out", counts, "0.5 1.5 -2",
                                        sizes, "1e-5"));
    dir.write("perm.dat", data);
  }
};

const std::string three_columns =
    "title\n3\nporosity\npermeability\nfacies\n"
    "0.1 1.0 7\n0.2 0.5 7\n0.3 0.0 7\n0.4 -3.0 7\n0.5 0.0005 7\n0.6 1e6 7\n";

TEST(PictureModel, ThePermeabilityAsTheRunReadsItAndTheGeometry) {
  ModelCase m;
  m.write("3 2 1", "2", "2 1 5", three_columns);
  varek::model::PictureModel model;
  std::vector<std::string> warnings;
  const auto o =
      varek::model::read_picture_model(m.par_name(), "ti.out", m.image.counts(), model, warnings);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_TRUE(warnings.empty());
  // Column 2 as read: zero, negative and below 0.001 kept, no floor.
  const std::vector<float> expected = {1.0f, 0.5f, 0.0f, -3.0f, 0.0005f, 1e6f};
  const VtiModel v = varek::ti::vti_model(model);
  EXPECT_EQ(std::vector<float>(v.permeability.begin(), v.permeability.end()), expected);
  EXPECT_EQ(v.origin, (std::array<double, 3>{-0.5, 1.0, -4.5}));
  EXPECT_EQ(v.spacing, (std::array<double, 3>{2.0, 1.0, 5.0}));
}

TEST(PictureModel, AColumnBeyondTheValuesWarnsAndReadsZero) {
  ModelCase m;
  m.write("3 2 1", "5", "1 1 1", three_columns);
  varek::model::PictureModel model;
  std::vector<std::string> warnings;
  ASSERT_TRUE(
      varek::model::read_picture_model(m.par_name(), "ti.out", m.image.counts(), model, warnings).ok);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("warning: permeability column 5 is beyond the 3 values", 0), 0u)
      << warnings[0];
  for (float k : model.permeability.values) EXPECT_EQ(k, 0.0f);
}

TEST(PictureModel, RefusalsAreMessages) {
  struct Case {
    const char* what;
    std::string counts, column, sizes, data;
    std::string message;  // after "parameter file <name>" or "data file <name>"
    bool data_file = false;
  };
  const std::string ok = three_columns;
  const Case cases[] = {
      {"the grid differs", "3 2 2", "2", "1 1 1", ok,
       ": the grid is 3 x 2 x 2 blocks, the training image ti.out holds 3 x 2 x 1"},
      {"the counts in another order", "2 3 1", "2", "1 1 1", ok,
       ": the grid is 2 x 3 x 1 blocks, the training image ti.out holds 3 x 2 x 1"},
      {"a word for a count", "3 x 1", "2", "1 1 1", ok,
       ", value line 4: cannot read the numbers of blocks in x, y, z (three whole numbers)"},
      {"a column of 0", "3 2 1", "0", "1 1 1", ok,
       ", value line 2: the permeability column must be 1 or more (it is 0)"},
      {"a block size of 0", "3 2 1", "2", "1 0.5 1", ok,
       ", value line 6: the block sizes must be 1 or more (they are 1 x 0 x 1)"},
      {"a negative block size", "3 2 1", "2", "-1 1 1", ok,
       ", value line 6: the block sizes must be 1 or more (they are -1 x 1 x 1)"},
      {"a data file that ends early", "3 2 1", "2", "1 1 1",
       "title\n3\na\nb\nc\n0.1 1.0 7\n0.2 0.5 7\n", ": end-of-file during read", true},
      {"a word in the data", "3 2 1", "2", "1 1 1",
       "title\n1\nk\n1\n2\n3\nfour\n5\n6\n", ": list-directed I/O syntax error", true},
      {"a value beyond the float range", "3 2 1", "1", "1 1 1",
       "title\n1\nk\n1\n2\n3\n4e99\n5\n6\n", ": input conversion error", true},
      {"an empty data file", "3 2 1", "1", "1 1 1", "", ": end-of-file during read", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelCase m;
    m.write(c.counts, c.column, c.sizes, c.data);
    varek::model::PictureModel model;
    std::vector<std::string> warnings;
    const auto o =
        varek::model::read_picture_model(m.par_name(), "ti.out", m.image.counts(), model, warnings);
    EXPECT_FALSE(o.ok);
    const std::string head =
        c.data_file ? "data file " + m.data_name() : "parameter file " + m.par_name();
    EXPECT_EQ(o.message, head + c.message);
  }
}

TEST(PictureModel, FilesThatAreNotThere) {
  TempFolder dir;
  const InFolder in(dir.path());
  varek::model::PictureModel model;
  std::vector<std::string> warnings;
  auto o = varek::model::read_picture_model("run.par", "ti.out", small_image().counts(), model, warnings);
  EXPECT_EQ(o.message, "parameter file run.par: file not found");
  o = varek::model::read_picture_model(".", "ti.out", small_image().counts(), model, warnings);
  EXPECT_EQ(o.message, "parameter file .: open failure");
  dir.write("run.par", "no header here\n");
  o = varek::model::read_picture_model("run.par", "ti.out", small_image().counts(), model, warnings);
  EXPECT_EQ(o.message,
            "parameter file run.par has no line beginning with \"STAR\" to end its header");
  dir.write("run.par", parameter_file("gone.dat", "1", "ti.out", "3 2 1", "0 0 0", "1 1 1", "1"));
  o = varek::model::read_picture_model("run.par", "ti.out", small_image().counts(), model, warnings);
  EXPECT_EQ(o.message, "data file gone.dat: file not found");
  dir.write("run.par", "short\nSTART\ngone.dat\n1\nti.out\n3 2 1\n0 0 0\n");
  o = varek::model::read_picture_model("run.par", "ti.out", small_image().counts(), model, warnings);
  EXPECT_EQ(o.message, "parameter file run.par: end-of-file during read");
}

// The command line, as words.
varek::picture::PictureCommand parse(std::vector<std::string_view> args) {
  return varek::picture::parse_command_line(args);
}

TEST(PictureCommandLine, NamesAndOptionsAnywhere) {
  using Action = varek::picture::PictureCommand::Action;
  struct Case {
    std::vector<std::string_view> args;
    std::string ti, prefix, parameters;
    VtiEncoding encoding;
  };
  const Case cases[] = {
      {{"ti.out"}, "ti.out", "ti", "", VtiEncoding::binary},
      {{"dir/ti.out", "pic"}, "dir/ti.out", "pic", "", VtiEncoding::binary},
      {{"--parameters", "r.par", "ti.out"}, "ti.out", "ti", "r.par", VtiEncoding::binary},
      {{"ti.out", "--parameters", "r.par", "p"}, "ti.out", "p", "r.par", VtiEncoding::binary},
      {{"ti.out", "p", "--parameters=r.par"}, "ti.out", "p", "r.par", VtiEncoding::binary},
      {{"--vti-ascii", "ti.out"}, "ti.out", "ti", "", VtiEncoding::ascii},
      {{"ti.out", "--vti-zlib"}, "ti.out", "ti", "", VtiEncoding::zlib},
      {{"--", "-odd.out", "--vti-ascii"}, "-odd.out", "--vti-ascii", "", VtiEncoding::binary},
      {{"-", "p"}, "-", "p", "", VtiEncoding::binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ti + " " + c.prefix);
    const auto r = parse(c.args);
    ASSERT_EQ(r.action, Action::run) << r.error;
    EXPECT_EQ(r.ti_file, c.ti);
    EXPECT_EQ(r.prefix, c.prefix);
    EXPECT_EQ(r.parameter_file, c.parameters);
    EXPECT_EQ(r.encoding, c.encoding);
  }
  EXPECT_EQ(parse({"--help"}).action, Action::help);
  EXPECT_EQ(parse({"ti.out", "-h"}).action, Action::help);
  EXPECT_EQ(parse({"--version"}).action, Action::version);
}

TEST(PictureCommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "no training-image file is named"},
      {{"a", "b", "c"}, "unexpected argument c"},
      {{"a", "--parameters", "r.par", "b", "c"}, "unexpected argument c"},
      {{"a", ""}, "an argument is empty"},
      {{"a", "--parameters"}, "--parameters needs a file name"},
      {{"a", "--parameters="}, "--parameters needs a file name"},
      {{"a", "--parameters", "x", "--parameters", "y"}, "--parameters is given twice"},
      {{"a", "--vti-ascii", "--vti-zlib"}, "--vti-ascii and --vti-zlib exclude each other"},
      {{"a", "--vti-zlib", "--vti-zlib"}, "--vti-zlib is given twice"},
      {{"a", "--colour"}, "unknown option --colour"},
      {{"a", "-p", "x"}, "unknown option -p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto r = parse(c.args);
    EXPECT_EQ(r.action, varek::picture::PictureCommand::Action::usage_error);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
