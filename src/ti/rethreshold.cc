#include "rethreshold.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "free_format.h"
#include "shown_name.h"
#include "summary.h"
#include "text_unit.h"
#include "units.h"

namespace varek::ti {

namespace {

constexpr float lowest_float = -std::numeric_limits<float>::max();
constexpr float infinity = std::numeric_limits<float>::infinity();
// The unit a threshold's text is read through (shown only in the layer's own
// fatal lines, which a read that asks for every condition never reaches).
constexpr int threshold_unit = textio::units::tool_input;
// No text of the free layout stands for more 32-bit values than this (16 in
// the fixed form's last decade, where the 7th digit counts ones).
constexpr int most_written_alike = 64;

// The next 32-bit value toward `direction` that is written as `text`, or the
// value itself when its neighbour is written otherwise.
float last_written_alike(float value, const std::string& text, float direction) {
  for (int step = 0; step < most_written_alike; ++step) {
    const float next = std::nextafter(value, direction);
    if (next == value || textio::free_real(next) != text) return value;
    value = next;
  }
  assert(false && "a text of the free layout stands for a few values only");
  return value;
}

bool is_plain_value(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == ',' || c == '/') return false;
  }
  return true;
}

// The one real of `text` read as a free-format record, or empty when it is
// not a number (a null value leaves the target as it is).
std::optional<float> read_real(std::string_view text) {
  textio::TextUnit in =
      textio::TextUnit::memory_input(threshold_unit, std::string(text) + "\n", "threshold");
  float value = std::numeric_limits<float>::quiet_NaN();
  if (textio::read_free(in, {&value}, textio::returns_end_of_file | textio::returns_error) !=
          textio::IoResult::ok ||
      std::isnan(value)) {
    return std::nullopt;
  }
  return value;
}

// The flows that are numbers, ascending.
std::vector<float> sorted_numbers(const TrainingImage& image) {
  std::vector<float> v;
  v.reserve(image.blocks());
  for (const float f : image.flow) {
    if (!std::isnan(f)) v.push_back(f);
  }
  std::sort(v.begin(), v.end());
  return v;
}

// The threshold for the file whose vein blocks are those with flow > v (v a
// flow of the file), whose next larger flow is `next` (infinity when v is the
// largest): v itself when no other value is written as v, else the largest
// value written as v. Empty when that is not finite and no finite value does
// the same.
std::optional<float> threshold_above(float v, std::optional<float> next) {
  float t = written_alike(v).highest;
  if (t == infinity) return std::nullopt;  // no finite threshold makes v rock
  if (t == -infinity) t = lowest_float;    // -Infinity is below every threshold
  if (next && !(t < written_alike(*next).lowest)) return std::nullopt;
  return t;
}

// The threshold for the file in which every flow that is a number is vein:
// the largest value below every value written as the smallest flow.
std::optional<float> threshold_below(float smallest) {
  const float t = std::nextafter(written_alike(smallest).lowest, -infinity);
  if (!std::isfinite(t)) return std::nullopt;
  return t;
}

}  // namespace

WrittenAlike written_alike(float value) {
  if (std::isnan(value)) return {value, value};
  const std::string text = textio::free_real(value);
  return {last_written_alike(value, text, -infinity), last_written_alike(value, text, infinity)};
}

std::optional<float> parse_threshold(std::string_view text) {
  if (!is_plain_value(text)) return std::nullopt;
  return read_real(text);
}

std::string threshold_text(float threshold) {
  assert(std::isfinite(threshold));  // Precondition
  std::string text = textio::free_real(threshold);
  if (read_real(text) == threshold) return text;
  // 9 significant digits tell every 32-bit value from its neighbours.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, threshold,
                               std::chars_format::scientific, 8);
  std::string nine(digits, r.ptr);
  nine[nine.find('e')] = 'E';
  constexpr std::size_t width = 15;
  return std::string(width - std::min(width, nine.size()), ' ') + nine;
}

std::optional<Share> parse_share(std::string_view text) {
  constexpr int decimals = 6;
  std::int64_t whole = 0, fraction = 0;
  int whole_digits = 0, fraction_digits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++whole_digits) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > 100) return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fraction_digits) {
      if (fraction_digits == decimals) return std::nullopt;
      fraction = fraction * 10 + (text[i] - '0');
    }
  }
  if (i != text.size() || whole_digits + fraction_digits == 0) return std::nullopt;
  for (int d = fraction_digits; d < decimals; ++d) fraction *= 10;
  const std::int64_t millionths = whole * 1'000'000 + fraction;
  if (millionths > 100'000'000) return std::nullopt;
  return Share{millionths};
}

std::optional<ThresholdChoice> threshold_for_share(const TrainingImage& image, Share share) {
  const std::size_t n = image.blocks();
  if (n == 0) return std::nullopt;
  // Precondition: as many blocks as the reader takes, so that the products
  // below stay far inside 64 bits (10^8 * 10^8).
  assert(n <= max_blocks);
  const std::vector<float> v = sorted_numbers(image);
  if (v.empty()) return ThresholdChoice{0.0f, 0};  // no block can be a vein block

  // The files to choose from, by their vein blocks: all numbers (below the
  // smallest flow), then those above each distinct flow in turn. The distance
  // of c vein blocks of n from the share, in millionths of a percent times n.
  const auto distance = [&](std::size_t c) {
    const std::int64_t d = static_cast<std::int64_t>(c) * 100'000'000 -
                           share.millionths * static_cast<std::int64_t>(n);
    return d < 0 ? -d : d;
  };
  std::optional<ThresholdChoice> best;
  std::int64_t best_distance = 0;
  // Later candidates have higher thresholds, so an equal distance replaces.
  const auto consider = [&](std::optional<float> t, std::size_t c) {
    if (!t) return;
    const std::int64_t d = distance(c);
    if (!best || d <= best_distance) {
      best = ThresholdChoice{*t, c};
      best_distance = d;
    }
  };
  consider(threshold_below(v.front()), v.size());
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i;
    while (j < v.size() && v[j] == v[i]) ++j;
    consider(threshold_above(v[i], j < v.size() ? std::optional<float>(v[j]) : std::nullopt),
             v.size() - j);
    i = j;
  }
  // There is always a finite threshold for some file: below the smallest flow
  // unless that is -Infinity or the lowest finite value, above it then.
  assert(best);
  assert(undecided_blocks(image, best->threshold) == 0);
  return best;
}

std::optional<ThresholdChoice> spanning_threshold(const TrainingImage& image,
                                                  core::Axis along) {
  const Summary s = summarise(image, along);
  if (!s.joining_threshold) return std::nullopt;
  const std::optional<float> t = threshold_below(*s.joining_threshold);
  if (!t) return std::nullopt;
  assert(undecided_blocks(image, *t) == 0);
  return ThresholdChoice{*t, vein_blocks(image, *t)};
}

ChosenThreshold choose_threshold(const TrainingImage& image, std::string_view ti_name,
                                 const std::optional<Share>& share) {
  ChosenThreshold c;
  c.choice = share ? threshold_for_share(image, *share) : spanning_threshold(image);
  if (!c.choice) {
    const std::string name = textio::shown_name(ti_name);
    c.refusal = share ? name + ": the grid has no blocks, so no share can be chosen"
                      : name + ": no threshold leaves vein blocks joining the face ix = 1 to the "
                               "face ix = " + std::to_string(image.nx);
  }
  return c;
}

std::size_t undecided_blocks(const TrainingImage& image, float threshold) {
  // A flow written alike with the threshold, when that text stands for a value
  // above it too, is the only kind that cannot be told.
  const WrittenAlike alike = written_alike(threshold);
  if (!(threshold < alike.highest)) return 0;
  return static_cast<std::size_t>(
      std::count_if(image.flow.begin(), image.flow.end(),
                    [&](float f) { return f >= alike.lowest && f <= alike.highest; }));
}

std::size_t vein_blocks(const TrainingImage& image, float threshold) {
  return static_cast<std::size_t>(std::count_if(
      image.flow.begin(), image.flow.end(), [&](float f) { return f > threshold; }));
}

std::string undecided_note(const TrainingImage& image, float threshold) {
  const std::size_t undecided = undecided_blocks(image, threshold);
  if (undecided == 0) return {};
  // Digits that stand for values on both sides of the threshold.
  return "note: " + std::to_string(undecided) +
         (undecided == 1 ? " block's flow is" : " blocks' flows are") +
         " written with the threshold's own digits, which stand for values on both sides of it; "
         "the flow as written decides";
}

}  // namespace varek::ti
