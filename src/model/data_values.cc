#include "data_values.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "fatal.h"
#include "free_format.h"
#include "memory_grant.h"
#include "model_layout.h"
#include "text_unit.h"
#include "units.h"

namespace varek::model {

namespace {

constexpr int data_unit = textio::units::data_file;
// Records are laid out to at most this many columns, as free-format records.
constexpr std::size_t record_columns = 80;

// A value that no read can give (the free-format reader never makes a NaN),
// set in a target before its read so that a target the read leaves alone (a
// null value, a slash) can be told from one it assigned.
float untouched_marker() {
  const std::uint32_t bits = 0x7fc0'babeu;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool is_marker(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits == 0x7fc0'babeu;
}

// The current record of a unit made current, or the fatal end of file. A
// header record may be as long as the file: its copy is asked of the
// machine first, as the record buffer that holds it was.
std::string whole_record(textio::TextUnit& data) {
  if (!data.next_record()) textio::fatal(textio::Fatal::end_of_file, data.unit(), data.name());
  textio::require_memory(memory::written_array(data.record().size(), 1));
  std::string record;
  try {
    record.assign(data.record());
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  return record;
}

}  // namespace

DataValues read_data_values(std::string_view name, std::optional<std::size_t> blocks) {
  if (const ModelLayout layout = model_layout_of(name); layout != ModelLayout::data_file) {
    ModelValues m = read_model_values(name, layout, ModelGrid{std::nullopt, blocks});
    DataValues out;
    out.names = std::move(m.read.names);
    out.nvar = out.names.size();
    out.blocks = m.blocks;
    out.values = std::move(m.values);
    return out;
  }
  textio::TextUnit data = textio::TextUnit::open_for_reading(data_unit, name);
  DataValues out;
  out.title = whole_record(data);
  std::int32_t nvar = 0;
  textio::read_free(data, {&nvar});
  out.nvar = nvar > 0 ? static_cast<std::size_t>(nvar) : 0;
  for (std::int32_t v = 0; v < nvar; ++v) out.names.push_back(whole_record(data));

  std::vector<float> current, read;  // the values as they carry over; one read's
  std::vector<textio::FreeTarget> targets;
  std::vector<float> by_block;  // block after block, nvar values each
  try {
    current.assign(out.nvar, 0.0f);
    read.assign(out.nvar, 0.0f);
    targets.reserve(out.nvar);
    for (float& r : read) targets.emplace_back(&r);
    if (blocks) by_block.reserve(*blocks * out.nvar);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  const float marker = untouched_marker();
  for (std::size_t b = 0; !blocks || b < *blocks; ++b) {
    std::fill(read.begin(), read.end(), marker);
    if (blocks) {
      textio::read_free(data, targets);
    } else if (textio::read_free(data, targets, textio::returns_end_of_file) !=
               textio::IoResult::ok) {
      // The file ended: before this read began, or within it.
      for (const float r : read) {
        if (!is_marker(r)) textio::fatal(textio::Fatal::end_of_file, data.unit(), data.name());
      }
      break;
    }
    for (std::size_t v = 0; v < out.nvar; ++v) {
      if (!is_marker(read[v])) current[v] = read[v];
    }
    try {
      if (by_block.capacity() - by_block.size() < current.size()) {
        // A file of unknown length: grown as insert would grow it, asked
        // of the machine first.
        const std::size_t grown = std::max(2 * by_block.capacity(), by_block.size() + current.size());
        textio::require_memory(memory::written_array(grown, sizeof(float)));
        by_block.reserve(grown);
      }
      by_block.insert(by_block.end(), current.begin(), current.end());
    } catch (const std::bad_alloc&) {
      textio::fatal_out_of_memory();
    }
    out.blocks = b + 1;
  }
  data.close();
  if (!blocks && out.nvar == 0) out.blocks = 0;
  textio::require_memory(memory::written_array(out.nvar * out.blocks, sizeof(float)));
  try {
    out.values.resize(out.nvar * out.blocks);
  } catch (const std::bad_alloc&) {
    textio::fatal_out_of_memory();
  }
  for (std::size_t b = 0; b < out.blocks; ++b) {
    for (std::size_t v = 0; v < out.nvar; ++v) {
      out.values[v * out.blocks + b] = by_block[b * out.nvar + v];
    }
  }
  return out;
}

std::string data_value_text(float value) {
  assert(std::isfinite(value));  // Precondition
  char digits[32];
  // The shortest text that reads back as the value; the free-format reader
  // rounds correctly, so it reads back as the value too.
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, r.ptr);
}

void write_data_values(std::string_view name, std::string_view title,
                       std::span<const std::string> names, std::size_t blocks,
                       std::span<const float> values) {
  assert(values.size() == names.size() * blocks);  // Precondition
  textio::TextUnit out = textio::TextUnit::create_replacing(data_unit, name);
  out.write_record(title);
  out.write_record(std::to_string(names.size()));
  for (const std::string& n : names) out.write_record(n);
  const std::size_t nvar = names.size();
  std::string record;
  for (std::size_t b = 0; b < blocks; ++b) {
    record.clear();
    for (std::size_t v = 0; v < nvar; ++v) {
      const std::string text = data_value_text(values[v * blocks + b]);
      if (!record.empty() && record.size() + 1 + text.size() > record_columns) {
        out.write_record(record);
        record.clear();
      }
      if (!record.empty()) record.push_back(' ');
      record += text;
    }
    out.write_record(record);
  }
  out.close();
}

}  // namespace varek::model
