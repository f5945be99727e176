// Choosing another threshold for a written training image: the values a
// written flow stands for, the threshold's text and its reading, the choice by
// share of vein blocks and the highest threshold whose vein blocks join the
// faces, on small images whose answers can be seen.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "free_format.h"
#include "rethreshold.h"
#include "summary.h"
#include "text_unit.h"

namespace textio = varek::textio;

namespace varek::ti {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A 4 x 3 x 1 image from its flows, row iy = 1 first (ix = 1 to 4 in each);
// the indicators do not matter to a new threshold and are all 0.
TrainingImage image_4x3(const std::vector<float>& rows) {
  TrainingImage image;
  image.nx = 4;
  image.ny = 3;
  image.nz = 1;
  image.flow = rows;
  image.indicator.assign(rows.size(), 0);
  return image;
}

// The indicators of a threshold, as 0/1 rows like the flows above.
std::vector<int> indicators(const TrainingImage& image, float t) {
  std::vector<int> v;
  for (const float f : image.flow) v.push_back(f > t ? 1 : 0);
  return v;
}

// An independent reading of a threshold's text: std::from_chars on the text
// without its blanks.
std::optional<float> from_chars(const std::string& text) {
  const std::size_t b = text.find_first_not_of(' ');
  const std::size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return std::nullopt;
  float v = 0.0f;
  const char* first = text.data() + b;
  const char* last = text.data() + e + 1;
  const auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return v;
}

// ----- the values a written flow stands for --------------------------------

TEST(WrittenAlike, RunsOfValuesWithOneText) {
  struct Case {
    float value, lowest, highest;
    const char* why;
  };
  const Case cases[] = {
      // From 2^23 to 2^24 the floats are the whole numbers, and 8 digits of
      // 10000005 are its ones: each text is one value.
      {10000005.0f, 10000005.0f, 10000005.0f, "8 digits count ones, floats are ones apart"},
      // The fixed form shows 1.000000 (ones of 1e-6): 1 + 4 * 2^-23 =
      // 1.00000048 rounds to it, 1 + 5 * 2^-23 = 1.0000006 does not; below 1
      // the form shows 0.9999999 (ones of 1e-7), so 1 - 2^-24 is written
      // otherwise.
      {1.0f, 1.0f, 0x1.000008p0f, "7 digits of 1, coarser above than the floats"},
      // 2.000000 stands for 2 - 4 * 2^-23 = 1.99999952 up to 2 + 2 * 2^-22 =
      // 2.00000048; 2 - 5 * 2^-23 = 1.9999994 and 2 + 3 * 2^-22 = 2.0000007
      // round to other digits.
      {2.0f, 0x1.fffff8p0f, 0x1.000004p1f, "7 digits of 2, on both sides"},
      // 0x1.92a74cp-17 = 1.20000095194e-5 and 0x1.92a74ep-17 = 1.20000104289e-5
      // both round to 1.2000010E-05; their neighbours are 1.20000086e-5 and
      // 1.20000113e-5 (2^-40 apart, ones of 1e-12 in the text).
      {0x1.92a74cp-17f, 0x1.92a74cp-17f, 0x1.92a74ep-17f, "a pair of 8-digit flows, lower"},
      {0x1.92a74ep-17f, 0x1.92a74cp-17f, 0x1.92a74ep-17f, "the same pair, upper"},
      {-0x1.92a74ep-17f, -0x1.92a74ep-17f, -0x1.92a74cp-17f, "negated"},
      // Zero is written 0.0000000E+00 and the least subnormal 1.4012985E-45.
      {0.0f, 0.0f, 0.0f, "zero alone"},
      {inf, inf, inf, "Infinity alone; the largest value is 3.4028235E+38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const WrittenAlike w = written_alike(c.value);
    EXPECT_EQ(w.lowest, c.lowest);
    EXPECT_EQ(w.highest, c.highest);
  }
  const WrittenAlike n = written_alike(nan);
  EXPECT_TRUE(std::isnan(n.lowest) && std::isnan(n.highest));
}

// Against the layout itself: the run is the values on either side with the
// same text, and the values just beyond it are written otherwise.
TEST(WrittenAlike, EndsWhereTheTextChanges) {
  std::uint32_t bits = 0x3727c5acu;  // about 1e-5
  for (int i = 0; i < 20000; ++i, bits += 977) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    const WrittenAlike w = written_alike(v);
    const std::string text = textio::free_real(v);
    ASSERT_LE(w.lowest, v);
    ASSERT_GE(w.highest, v);
    ASSERT_EQ(textio::free_real(w.lowest), text);
    ASSERT_EQ(textio::free_real(w.highest), text);
    ASSERT_NE(textio::free_real(std::nextafter(w.lowest, -inf)), text);
    ASSERT_NE(textio::free_real(std::nextafter(w.highest, inf)), text);
  }
}

// ----- the threshold's text --------------------------------------------------

TEST(ThresholdText, TheFreeLayoutOrNineDigits) {
  struct Case {
    float value;
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {1.5e-5f, "  1.5000000E-05", "the shipped threshold: 8 digits read back"},
      {0.15f, "  0.1500000    ", "fixed form, four blanks after"},
      {-2.5f, "  -2.500000    ", "negative fixed form"},
      {0.0f, "  0.0000000E+00", "zero"},
      {std::numeric_limits<float>::max(), "  3.4028235E+38", "the largest value reads back"},
      {std::numeric_limits<float>::denorm_min(), "  1.4012985E-45", "the least subnormal"},
      // 1.2000010E-05 reads back as the upper of the pair (4.29e-13 away,
      // against 4.81e-13), so the lower needs its ninth digit.
      {0x1.92a74cp-17f, " 1.20000095E-05", "the lower of a pair"},
      {-0x1.92a74cp-17f, "-1.20000095E-05", "negated, all 15 columns"},
      // 2 - 5 * 2^-23 = 1.99999940395 is written 1.999999, which reads back as
      // 2 - 8 * 2^-23 = 1.99999905, the nearer value.
      {0x1.fffff6p0f, " 1.99999940E+00", "7 digits read back as another value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(threshold_text(c.value), c.text);
  }
}

// Whatever the value, its text reads back as it, through the parameter
// file's own reading of a free-format record and through std::from_chars; and
// it is the free layout whenever that reads back.
TEST(ThresholdText, ReadsBackAsTheSameValue) {
  std::uint32_t bits = 1;
  for (int i = 0; i < 200000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = threshold_text(v);
    ASSERT_EQ(text.size(), 15u) << text;
    textio::TextUnit line = textio::TextUnit::memory_input(1, text + "\n");
    float read = nan;
    ASSERT_EQ(textio::read_free(line, {&read}, textio::returns_error), textio::IoResult::ok);
    ASSERT_EQ(read, v) << text;
    ASSERT_EQ(from_chars(text), v) << text;
    const std::string layout = textio::free_real(v);
    if (from_chars(layout) == v) {
      ASSERT_EQ(text, layout);
    }
  }
}

// ----- the threshold and the share as given ---------------------------------

TEST(ParseThreshold, AsTheThresholdLineReadsIt) {
  EXPECT_EQ(parse_threshold("0.000015"), 1.5e-5f);
  EXPECT_EQ(parse_threshold("1.5e-5"), 1.5e-5f);
  EXPECT_EQ(parse_threshold("1.5D-5"), 1.5e-5f);  // the other exponent letters
  EXPECT_EQ(parse_threshold("15q-6"), 1.5e-5f);
  EXPECT_EQ(parse_threshold("-.5"), -0.5f);
  EXPECT_EQ(parse_threshold("+2"), 2.0f);
  EXPECT_EQ(parse_threshold("1.2000010E-05"), 0x1.92a74ep-17f);  // the nearer of the pair
  EXPECT_EQ(parse_threshold("1e-50"), 0.0f);  // below the range: the nearest value
  EXPECT_EQ(parse_threshold("2*7"), 7.0f);    // a repeat, as the line takes it
}

TEST(ParseThreshold, RefusesWhatIsNotOneNumber) {
  for (const char* text : {"", "abc", "1e99", "-1e39", "NaN", "Infinity", "1,2", "1 2", " 1",
                           ",", "/", "2*", "1/", "1e", "0x1p-3", "1e-5\n", "1e-5\t"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_threshold(text), std::nullopt);
  }
}

TEST(ParseShare, PercentInMillionths) {
  struct Case {
    const char* text;
    std::int64_t millionths;
  };
  const Case cases[] = {{"20", 20'000'000},    {"12.5", 12'500'000}, {".5", 500'000},
                        {"5.", 5'000'000},     {"0", 0},             {"100", 100'000'000},
                        {"0.000001", 1},       {"100.000000", 100'000'000},
                        {"0100", 100'000'000}, {"37.5", 37'500'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Share> s = parse_share(c.text);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->millionths, c.millionths);
  }
  for (const char* text : {"", ".", "100.000001", "101", "1000", "-1", "+5", "1e1", "50%",
                           "12.1234567", "abc", " 5", "5 ", "1,5"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_share(text), std::nullopt);
  }
}

// ----- the threshold of a share of vein blocks ------------------------------

// Flows 10000000 + k (whole numbers, each written by a text of its own), so
// that the answers can be seen:
//   iy = 1:  9 9 1 1
//   iy = 2:  2 8 7 3
//   iy = 3:  1 1 6 5
// Vein blocks above each threshold (12 blocks): below 1: 12; at 1: 8; 2: 7;
// 3: 6; 5: 5; 6: 4; 7: 3; 8: 2; 9: 0.
TrainingImage whole_number_image() {
  std::vector<float> rows;
  for (const int k : {9, 9, 1, 1, 2, 8, 7, 3, 1, 1, 6, 5}) {
    rows.push_back(static_cast<float>(10000000 + k));
  }
  return image_4x3(rows);
}

// The answer worked out plainly: every distinct flow and the value below the
// smallest as the candidates, the distance |100 c - P n| in exact integers
// (P as millionths), the later (higher) candidate on a tie.
ThresholdChoice reference_share_choice(const TrainingImage& image, std::int64_t millionths) {
  // Below all: 10000000, the value just below the smallest flow, written
  // 1.0000000E+07 by a text of its own.
  std::vector<float> candidates = {10000000.0f};
  for (const float f : image.flow) candidates.push_back(f);
  std::sort(candidates.begin(), candidates.end());
  ThresholdChoice best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const float t : candidates) {
    std::int64_t c = 0;
    for (const float f : image.flow) c += f > t ? 1 : 0;
    const std::int64_t d =
        std::llabs(c * 100'000'000 - millionths * static_cast<std::int64_t>(image.blocks()));
    if (d <= best_distance) {
      best_distance = d;
      best = {t, static_cast<std::size_t>(c)};
    }
  }
  return best;
}

TEST(ThresholdForShare, ClosestShareOnAHandMadeImage) {
  const TrainingImage image = whole_number_image();
  struct Case {
    const char* share;
    float threshold;
    std::size_t vein;
    const char* why;
  };
  const Case cases[] = {
      {"50", 10000003.0f, 6, "6 of 12 exactly"},
      {"100", 10000000.0f, 12, "all: the value below every value written as the smallest"},
      {"0", 10000009.0f, 0, "none: the largest flow itself"},
      {"20", 10000008.0f, 2, "2.4 blocks: 2 (16.7 %) is nearer than 3 (25 %)"},
      {"37.5", 10000006.0f, 4, "a tie of 4 and 5 (33.3 % and 41.7 %): the smaller share"},
      {"62.5", 10000002.0f, 7, "a tie of 7 and 8 (58.3 % and 66.7 %): the smaller share"},
      {"83.333333", 10000001.0f, 8, "just nearer 8 (66.666667 %) than 12 (100 %)"},
      {"83.333334", 10000000.0f, 12, "just nearer 12"},
      {"8.333333", 10000009.0f, 0, "just nearer 0 than 2 (16.666667 %)"},
      {"8.333334", 10000008.0f, 2, "just nearer 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.share) + " %: " + c.why);
    const std::optional<Share> share = parse_share(c.share);
    ASSERT_TRUE(share);
    const std::optional<ThresholdChoice> got = threshold_for_share(image, *share);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->threshold, c.threshold);
    EXPECT_EQ(got->vein_blocks, c.vein);
    EXPECT_EQ(vein_blocks(image, got->threshold), c.vein);
    EXPECT_EQ(undecided_blocks(image, got->threshold), 0u);
  }
}

TEST(ThresholdForShare, AgreesWithThePlainSearchOnEveryShare) {
  const TrainingImage image = whole_number_image();
  for (std::int64_t m = 0; m <= 100'000'000; m += 125'000) {  // every 0.125 %
    SCOPED_TRACE(m);
    const std::optional<ThresholdChoice> got = threshold_for_share(image, Share{m});
    ASSERT_TRUE(got);
    const ThresholdChoice want = reference_share_choice(image, m);
    EXPECT_EQ(got->threshold, want.threshold);
    EXPECT_EQ(got->vein_blocks, want.vein_blocks);
  }
}

TEST(ThresholdForShare, WrittenDigitsThatStandForSeveralValues) {
  // 2.000000 stands for 2 - 4 * 2^-23 up to 2 + 2^-21 (see WrittenAlike):
  // the threshold that keeps every block written 2.000000 rock is the highest
  // of them, so that the file is the program's whatever 32-bit flows they were.
  std::vector<float> rows(12, 1.0f);
  rows[5] = 2.0f;
  rows[6] = 2.0f;
  rows[7] = 3.0f;
  const TrainingImage image = image_4x3(rows);
  const std::optional<ThresholdChoice> one = threshold_for_share(image, Share{8'333'333});
  ASSERT_TRUE(one);  // 1 block of 12
  EXPECT_EQ(one->threshold, 0x1.000004p1f);
  EXPECT_EQ(one->vein_blocks, 1u);
  EXPECT_EQ(threshold_text(one->threshold), " 2.00000048E+00");
  // 3 of 12: above the blocks written 1.000000, which stand for 1 up to
  // 1 + 2^-21.
  const std::optional<ThresholdChoice> three = threshold_for_share(image, Share{25'000'000});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->threshold, 0x1.000008p0f);
  EXPECT_EQ(three->vein_blocks, 3u);
  // All of them: below 1.0, whose text stands for no smaller value.
  const std::optional<ThresholdChoice> all = threshold_for_share(image, Share{100'000'000});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->threshold, std::nextafter(1.0f, 0.0f));
  EXPECT_EQ(all->vein_blocks, 12u);
}

TEST(ThresholdForShare, FlowsThatAreNotNumbersOrNotFinite) {
  // NaN blocks count among the blocks but are never vein blocks: with 3 NaN
  // of 12, at most 75 % can be vein.
  std::vector<float> rows = {1e-5f, 2e-5f, 3e-5f, 4e-5f, 5e-5f, 6e-5f,
                             7e-5f, 8e-5f, 9e-5f, nan,   nan,   nan};
  const std::optional<ThresholdChoice> all = threshold_for_share(image_4x3(rows), Share{100'000'000});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->vein_blocks, 9u);
  EXPECT_LT(all->threshold, 1e-5f);
  // Every flow NaN: nothing is ever vein, and any threshold serves; 0 is used.
  const std::optional<ThresholdChoice> none =
      threshold_for_share(image_4x3(std::vector<float>(12, nan)), Share{50'000'000});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->threshold, 0.0f);
  EXPECT_EQ(none->vein_blocks, 0u);
  // No finite threshold lies below -Infinity, so its blocks are never vein;
  // none lies above Infinity, so its blocks are never rock.
  rows = {-inf, -inf, -inf, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, inf, inf, inf};
  const std::optional<ThresholdChoice> most = threshold_for_share(image_4x3(rows), Share{100'000'000});
  ASSERT_TRUE(most);
  EXPECT_EQ(most->threshold, -std::numeric_limits<float>::max());
  EXPECT_EQ(most->vein_blocks, 9u);
  const std::optional<ThresholdChoice> least = threshold_for_share(image_4x3(rows), Share{0});
  ASSERT_TRUE(least);
  EXPECT_EQ(least->threshold, 0x1.000008p0f);  // above the blocks written 1.000000
  EXPECT_EQ(least->vein_blocks, 3u);
}

TEST(ThresholdForShare, NoBlocksNoShare) {
  TrainingImage empty;
  empty.nx = 0;
  empty.ny = 3;
  empty.nz = 1;
  EXPECT_EQ(threshold_for_share(empty, Share{50'000'000}), std::nullopt);
}

// ----- the highest threshold that still joins the faces ---------------------

TEST(SpanningThreshold, JustBelowTheFlowAtWhichTheFacesJoin) {
  // In whole_number_image, adding blocks from the highest flow down, the path
  // 9 (1,1) - 9 (2,1) - 8 (2,2) - 7 (3,2) - 6 (3,3) reaches the face ix = 4
  // only with 5 at (4,3): the summary's joining flow is 10000005. Vein blocks
  // are those above the threshold, so 10000004 (the value just below, written
  // by its own text) is the highest threshold that leaves the path.
  const TrainingImage image = whole_number_image();
  ASSERT_EQ(summarise(image).joining_threshold, 10000005.0f);
  const std::optional<ThresholdChoice> got = spanning_threshold(image);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->threshold, 10000004.0f);
  EXPECT_EQ(got->vein_blocks, 6u);
  EXPECT_EQ(threshold_text(got->threshold), "  1.0000004E+07");
  EXPECT_EQ(indicators(image, got->threshold),
            (std::vector<int>{1, 1, 0, 0,  //
                              0, 1, 1, 0,  //
                              0, 0, 1, 1}));

  // The indicators of that threshold join the faces, those of the joining
  // flow itself do not.
  TrainingImage at = image;
  for (std::size_t i = 0; i < at.blocks(); ++i) at.indicator[i] = at.flow[i] > got->threshold;
  EXPECT_TRUE(summarise(at).inlet_joined_to_outlet);
  for (std::size_t i = 0; i < at.blocks(); ++i) at.indicator[i] = at.flow[i] > 10000005.0f;
  EXPECT_FALSE(summarise(at).inlet_joined_to_outlet);
}

TEST(SpanningThreshold, BelowEveryValueTheJoiningFlowsDigitsStandFor) {
  // The same path with flows near 1.2e-5, the joining block written
  // 1.2000010E-05, which reads back as 0x1.92a74ep-17 but stands for
  // 0x1.92a74cp-17 too. The 32-bit value just below what was read,
  // 0x1.92a74cp-17, could have been that block's own flow and then left it
  // rock; the highest threshold that surely keeps it vein is the value below
  // both, 0x1.92a74ap-17 = 1.20000086e-5, written 1.2000009E-05.
  const float joining = 0x1.92a74ep-17f;
  const TrainingImage image = image_4x3({1.6e-5f, 1.6e-5f, 1.1e-5f, 1.1e-5f,     //
                                         1.15e-5f, 1.5e-5f, 1.4e-5f, 1.19e-5f,  //
                                         1.1e-5f, 1.1e-5f, 1.3e-5f, joining});
  ASSERT_EQ(summarise(image).joining_threshold, joining);
  const std::optional<ThresholdChoice> got = spanning_threshold(image);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->threshold, 0x1.92a74ap-17f);
  EXPECT_EQ(threshold_text(got->threshold), "  1.2000009E-05");
  EXPECT_EQ(got->vein_blocks, 6u);
  EXPECT_EQ(undecided_blocks(image, got->threshold), 0u);
  // The value just below the joining flow as read would leave the joining
  // block undecided.
  EXPECT_EQ(undecided_blocks(image, 0x1.92a74cp-17f), 1u);

  // In the fixed form: the joining block written 2.000000 stands for values
  // down to 2 - 4 * 2^-23, so the threshold is 2 - 5 * 2^-23, whose 7 digits
  // would read back as another value: nine are printed.
  const TrainingImage fixed = image_4x3({9.0f, 9.0f, 1.0f, 1.0f,  //
                                         1.5f, 8.0f, 7.0f, 1.9f,  //
                                         1.0f, 1.0f, 6.0f, 2.0f});
  const std::optional<ThresholdChoice> f = spanning_threshold(fixed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->threshold, 0x1.fffff6p0f);
  EXPECT_EQ(threshold_text(f->threshold), " 1.99999940E+00");
  EXPECT_EQ(f->vein_blocks, 6u);
}

TEST(SpanningThreshold, NoneWhenNothingJoinsTheFaces) {
  // A column of NaN at ix = 2 cuts every path: no threshold joins the faces.
  const TrainingImage cut = image_4x3({1.0f, nan, 1.0f, 1.0f,  //
                                       1.0f, nan, 1.0f, 1.0f,  //
                                       1.0f, nan, 1.0f, 1.0f});
  EXPECT_EQ(spanning_threshold(cut), std::nullopt);
  // Every path passes the block of flow -Infinity at (2,1), which joins the
  // faces only when it is vein, and no finite threshold lies below it.
  const TrainingImage low = image_4x3({1.0f, -inf, 1.0f, 1.0f,  //
                                       1.0f, nan, 1.0f, 1.0f,   //
                                       1.0f, nan, 1.0f, 1.0f});
  ASSERT_EQ(summarise(low).joining_threshold, -inf);
  EXPECT_EQ(spanning_threshold(low), std::nullopt);
}

// ----- blocks that the file cannot tell -------------------------------------

TEST(UndecidedBlocks, OnlyFlowsWrittenAsTheThresholdWhenTheyStandForMore) {
  const TrainingImage image = image_4x3({1.0f, 1.0f, 2.0f, 10000005.0f,  //
                                         0.5f, 0.5f, 0.5f, 0.5f,         //
                                         0.5f, 0.5f, 0.5f, nan});
  // 1.000000 stands for 1 up to 1 + 2^-21: at threshold 1 the two blocks
  // written so may have been above it.
  EXPECT_EQ(undecided_blocks(image, 1.0f), 2u);
  EXPECT_EQ(undecided_blocks(image, 0x1.000008p0f), 0u);  // the highest of them
  EXPECT_EQ(undecided_blocks(image, 2.0f), 1u);
  EXPECT_EQ(undecided_blocks(image, 0x1.fffff8p0f), 1u);  // the lowest of 2.000000
  EXPECT_EQ(undecided_blocks(image, 0x1.fffff6p0f), 0u);  // written otherwise
  EXPECT_EQ(undecided_blocks(image, 10000005.0f), 0u);    // one value, one text
  EXPECT_EQ(undecided_blocks(image, 1.5f), 0u);           // no block written so
}

}  // namespace
}  // namespace varek::ti
