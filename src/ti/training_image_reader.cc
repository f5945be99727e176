#include "training_image_reader.h"

#include <array>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>

#include "free_format.h"
#include "machine_memory.h"
#include "problem.h"
#include "text_unit.h"
#include "units.h"

namespace varek::ti {

namespace {

using textio::IoResult;

constexpr unsigned returns_all = textio::returns_end_of_file | textio::returns_error;
// The unit number the tool reads through (shown only in the layer's own fatal
// lines, which a well-behaved read never reaches).
constexpr int reading_unit = textio::units::tool_input;
// The shortest block record: "0 0" and its line feed.
constexpr std::uintmax_t shortest_block_record = 4;

// The values of one record, split as the free-format reader separates them
// (blanks and tabs, or one comma with blanks around it). `plain` is false when
// the record holds what a training image never writes: two commas in a row, a
// comma at either end, a slash or r*c repeats. At most `values.size()` values
// are kept; `count` counts them all.
struct RecordValues {
  std::array<std::string_view, 4> values{};
  std::size_t count = 0;
  bool plain = true;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

RecordValues split_record(std::string_view r) {
  RecordValues out;
  std::size_t i = 0;
  bool expect_value = true;  // after the start or a comma, a value must come
  bool leading = true;
  while (i < r.size()) {
    if (is_blank(r[i])) {
      ++i;
      continue;
    }
    if (r[i] == ',') {
      if (leading || expect_value) out.plain = false;
      expect_value = true;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < r.size() && !is_blank(r[j]) && r[j] != ',') ++j;
    const std::string_view v = r.substr(i, j - i);
    if (v.find('/') != std::string_view::npos || v.find('*') != std::string_view::npos) {
      out.plain = false;
    }
    if (out.count < out.values.size()) out.values[out.count] = v;
    ++out.count;
    expect_value = false;
    leading = false;
    i = j;
  }
  if (expect_value && !leading) out.plain = false;  // a trailing comma
  return out;
}

bool blank_record(std::string_view r) {
  for (char c : r) {
    if (!is_blank(c)) return false;
  }
  return true;
}

// The words the free-format writer uses for flows that are not finite numbers.
std::optional<float> non_finite_word(std::string_view v) {
  if (v == "NaN") return std::numeric_limits<float>::quiet_NaN();
  if (v == "Infinity" || v == "+Infinity") return std::numeric_limits<float>::infinity();
  if (v == "-Infinity") return -std::numeric_limits<float>::infinity();
  return std::nullopt;
}

// A short, printable excerpt of a record for a message.
std::string excerpt(std::string_view r) {
  constexpr std::size_t shown = 40;
  std::string s = "\"";
  for (std::size_t i = 0; i < r.size() && i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(r[i]);
    s.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
  if (r.size() > shown) s += "...";
  s += "\"";
  return s;
}

class Reader {
 public:
  // Messages show the name in its shown form.
  Reader(textio::TextUnit& unit, std::string_view name)
      : unit_(unit), name_(textio::shown_name(name)) {}

  textio::Outcome fail(std::size_t record, const std::string& what) const {
    return textio::Outcome::failure(name_ + ", record " + std::to_string(record) + ": " + what);
  }
  textio::Outcome fail_file(const std::string& what) const {
    return textio::Outcome::failure(name_ + ": " + what);
  }
  // The record that completes the image ends inside it, without its line
  // end: every record a run writes ends with CR LF, so the file was cut
  // short, and what the record holds may be a cut value ("1   3.523" of
  // "1   3.5230000E-05").
  textio::Outcome cut_short(std::size_t record, TrainingImage& image) const {
    const textio::Outcome out = fail(record, "the file ends inside this record, which has no line end "
                                     "(the file was cut short): " + excerpt(unit_.record()));
    image = TrainingImage{};
    return out;
  }

  textio::Outcome read(std::optional<std::uintmax_t> byte_count, TrainingImage& image) {
    image = TrainingImage{};
    // Record 1: the title, whatever its text.
    if (textio::read_free(unit_, std::span<const textio::FreeTarget>{}, returns_all) !=
        IoResult::ok) {
      return fail_file("the file is empty; a training image begins with a title record");
    }

    // Record 2: 2, nx, ny, nz.
    std::int32_t columns = 0, nx = 0, ny = 0, nz = 0;
    const IoResult counts = textio::read_free(unit_, {&columns, &nx, &ny, &nz}, returns_all);
    if (counts == IoResult::end_of_file) {
      return fail(2, "the file ends before the record of the integers 2, nx, ny, nz");
    }
    const RecordValues count_values = split_record(unit_.record());
    if (counts == IoResult::error || count_values.count != 4 || !count_values.plain) {
      return fail(2, "expected the four integers 2, nx, ny, nz, found " +
                         excerpt(unit_.record()));
    }
    if (columns != 2) {
      return fail(2, "the first integer is " + std::to_string(columns) +
                         "; a training image has 2 value columns");
    }

    // Counts of zero or below leave the grid without blocks.
    std::uintmax_t blocks = 0;
    if (nx > 0 && ny > 0 && nz > 0) {
      const std::uintmax_t ux = static_cast<std::uintmax_t>(nx);
      const std::uintmax_t uy = static_cast<std::uintmax_t>(ny);
      const std::uintmax_t uz = static_cast<std::uintmax_t>(nz);
      // Each count is below 2^31, so the product of two fits; check the third.
      const std::uintmax_t layer = ux * uy;
      if (layer > max_blocks || layer * uz > max_blocks) {
        return fail(2, "the counts " + std::to_string(nx) + " x " + std::to_string(ny) +
                           " x " + std::to_string(nz) + " are more blocks than the " +
                           std::to_string(max_blocks) + " this tool reads");
      }
      blocks = layer * uz;
      if (byte_count && blocks > (*byte_count + 1) / shortest_block_record) {
        return fail(2, "the counts " + std::to_string(nx) + " x " + std::to_string(ny) +
                           " x " + std::to_string(nz) + " announce " +
                           std::to_string(blocks) + " block records, more than a file of " +
                           std::to_string(*byte_count) + " bytes can hold");
      }
    }

    // Records 3 and 4: the names of the two value columns.
    for (std::size_t record = 3; record <= 4; ++record) {
      if (textio::read_free(unit_, std::span<const textio::FreeTarget>{}, returns_all) !=
          IoResult::ok) {
        return fail(record, "the file ends before the name of value column " +
                                std::to_string(record - 2));
      }
    }

    // Both are written in full here: asked of the machine first, so that a
    // control group's limit refuses them rather than ending the process.
    bool taken = memory::fits(
        memory::written_array(blocks, sizeof(std::uint8_t) + sizeof(float)),
        memory::probe_available_memory());
    if (taken) {
      try {
        image.indicator.resize(blocks);
        image.flow.resize(blocks);
      } catch (const std::bad_alloc&) {
        taken = false;
      }
    }
    if (!taken) {
      image = TrainingImage{};
      return fail(2, "not enough memory for " + std::to_string(blocks) + " blocks");
    }
    image.nx = nx;
    image.ny = ny;
    image.nz = nz;
    // The column names complete an image without blocks.
    if (blocks == 0 && !unit_.record_ended()) return cut_short(4, image);

    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t record = 5 + b;
      std::int32_t indicator = -1;
      float flow = 0.0f;
      const IoResult r = textio::read_free(unit_, {&indicator, &flow}, returns_all);
      if (r == IoResult::end_of_file) {
        const textio::Outcome out =
            fail(record, "the file ends after " + std::to_string(b) + " of the " +
                             std::to_string(blocks) + " block records that record 2 announces");
        image = TrainingImage{};
        return out;
      }
      const RecordValues v = split_record(unit_.record());
      bool good = v.count == 2 && v.plain && (v.values[0] == "0" || v.values[0] == "1");
      if (good && r == IoResult::error) {
        // The free-format reader takes no words; the writer's words for flows
        // that are not finite numbers are read here.
        const std::optional<float> word = non_finite_word(v.values[1]);
        good = word.has_value();
        if (good) flow = *word;
      }
      if (!good) {
        const textio::Outcome out =
            fail(record, "a block record holds an indicator (0 or 1) and a flow, found " +
                             excerpt(unit_.record()));
        image = TrainingImage{};
        return out;
      }
      image.indicator[b] = v.values[0] == "1" ? 1 : 0;
      image.flow[b] = flow;
    }
    if (blocks > 0 && !unit_.record_ended()) return cut_short(4 + blocks, image);

    // Nothing follows the last block record (blank records aside).
    for (std::size_t record = 5 + blocks;; ++record) {
      const IoResult next = unit_.read_next_record();
      if (next == IoResult::end_of_file) break;
      if (next == IoResult::error) {
        image = TrainingImage{};
        return fail(record, "the record cannot be read");
      }
      if (!blank_record(unit_.record())) {
        const textio::Outcome out =
            fail(record, "more records follow the " + std::to_string(blocks) +
                             " block records that record 2 announces: " +
                             excerpt(unit_.record()));
        image = TrainingImage{};
        return out;
      }
    }
    return textio::Outcome::success();
  }

 private:
  textio::TextUnit& unit_;
  std::string name_;
};

}  // namespace

textio::Outcome read_training_image(textio::TextUnit& unit, std::string_view name,
                                std::optional<std::uintmax_t> byte_count,
                                TrainingImage& image) {
  return Reader(unit, name).read(byte_count, image);
}

textio::Outcome read_training_image(const std::string& file_name, TrainingImage& image) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(file_name, ec);
  if (file_name.empty() || !fs::exists(status)) {
    return textio::Outcome::failure(textio::shown_name(file_name) + ": no such file");
  }
  if (fs::is_directory(status)) {
    return textio::Outcome::failure(textio::shown_name(file_name) + ": is a folder, not a file");
  }
  std::optional<std::uintmax_t> bytes;
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(file_name, ec);
    if (!ec) bytes = size;
  }
  textio::TextUnit unit = textio::TextUnit::open_for_reading(reading_unit, file_name);
  return read_training_image(unit, file_name, bytes, image);
}

}  // namespace varek::ti
