// The training-image file: classification and the records of many blocks.
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "free_format.h"
#include "test_support.h"
#include "text_unit.h"
#include "training_image.h"

namespace textio = varek::textio;

namespace varek::ti {
namespace {

using varek::testing::TempFolder;

TEST(TrainingImage, Classification) {
  const float t = 1.5e-5f;
  EXPECT_EQ(vein_indicator(t, t), 0);                                  // equal is not above
  EXPECT_EQ(vein_indicator(std::nextafter(t, 1.0f), t), 1);            // one step above is
  EXPECT_EQ(vein_indicator(0.0f, -1.0f), 1);                           // negative threshold
  EXPECT_EQ(vein_indicator(std::numeric_limits<float>::quiet_NaN(), -1.0f), 0);
  EXPECT_EQ(vein_indicator(std::numeric_limits<float>::infinity(), 1e30f), 1);
}

TEST(TrainingImage, ManyBlocksComeOutInBlockOrder) {
  // Enough blocks for several rounds of records laid out in parallel; the
  // file must be the records written one after another.
  model::RunParameters p;
  p.grid.nx = 301;
  p.grid.ny = 250;
  p.grid.nz = 3;
  p.threshold = 2.0e-5f;
  core::Field f = core::make_field(p.grid);
  std::uint32_t bits = 12345;
  for (float& v : f.values) {
    bits = bits * 1664525u + 1013904223u;
    v = std::ldexp(static_cast<float>(bits >> 8), -30 - static_cast<int>(bits % 9));
  }
  f.values[7] = std::numeric_limits<float>::quiet_NaN();
  f.values[8] = 0.0f;
  f.values[9] = p.threshold;

  TempFolder dir;
  p.ti_file = model::name_buffer((dir.path() / "ti.out").string());
  textio::TextUnit console = textio::TextUnit::memory_output(6, false);
  core::WorkerPool pool(4);
  textio::TextUnit ti = open_training_image(p);
  write_training_image(p, f, std::move(ti), console, pool);
  EXPECT_EQ(console.contents(), " writing out TI file\n");

  textio::TextUnit expected = textio::TextUnit::memory_output(2, true);
  textio::write_free(expected, {"TI, 1=flow is above threshold, 0=flow     is not above"});
  textio::write_free(expected, {std::int32_t{2}, std::int32_t{301}, std::int32_t{250},
                                std::int32_t{3}});
  textio::write_free(expected, {"Fault is 0 - rock is 1"});
  textio::write_free(expected, {"total flow in block "});
  for (const float v : f.values) {
    textio::write_free(expected, {std::int32_t{v > p.threshold ? 1 : 0}, v});
  }
  const std::string bytes = dir.read("ti.out");
  EXPECT_EQ(bytes.size(), expected.contents().size());
  EXPECT_TRUE(bytes == expected.contents());
  // By hand: the four header records, then 29 bytes a block (a 12-column
  // indicator, a 15-column flow, CR LF); blocks 8 to 10 are NaN (not above any
  // threshold), 0.0, and the threshold itself, 2.0e-5f = 1.99999995E-05 (equal
  // is not above).
  const std::string header =
      " TI, 1=flow is above threshold, 0=flow     is not above\r\n"
      "           2         301         250           3\r\n"
      " Fault is 0 - rock is 1\r\n"
      " total flow in block \r\n";
  EXPECT_EQ(bytes.size(), header.size() + 29u * 301u * 250u * 3u);
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(bytes.substr(header.size() + 29u * 7u, 3u * 29u),
            "           0            NaN\r\n"
            "           0  0.0000000E+00\r\n"
            "           0  1.9999999E-05\r\n");
}

}  // namespace
}  // namespace varek::ti
