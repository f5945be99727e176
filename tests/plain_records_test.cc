// Records of plain numbers read many at a time: a window of the file at a
// time, each window cut into parts converted by several threads. Whatever the
// window and part sizes, the thread count and where the boundaries fall, the
// statements must give what read_free gives one statement at a time: the same
// values, the same condition at the same record, the same targets after the
// last statement and the same record after them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "free_format.h"
#include "plain_records.h"
#include "test_support.h"
#include "text_unit.h"

namespace varek::textio {
namespace {

using varek::testing::TempFolder;


// Parts one after another in reverse order, to show that each depends on
// nothing but its own records.
void reverse_parts(std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body) {
  for (std::size_t i = parts; i-- > 0;) body(i, i + 1);
}

// Parts on `threads` threads at once, each taking every threads-th part.
PartRunner threaded_parts(int threads) {
  return [threads](std::size_t parts, const std::function<void(std::size_t, std::size_t)>& body) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&body, parts, threads, t] {
        for (std::size_t i = static_cast<std::size_t>(t); i < parts;
             i += static_cast<std::size_t>(threads)) {
          body(i, i + 1);
        }
      });
    }
    for (std::thread& t : pool) t.join();
  };
}

// How read_free_plain_records is run before read_free takes the rest.
struct PlainReading {
  PartRunner run_parts = reverse_parts;
  PlainWindows windows{};
};

// What a run of statements gives: each statement's result and its value of
// one target, the targets after the last, and the record after them.
struct StatementsRead {
  std::vector<IoResult> results;
  std::vector<float> column_values;
  std::vector<float> targets_after;
  std::string next_record;
  bool operator==(const StatementsRead&) const = default;
};

// A failure shows the counts, the first values and what follows them; the
// whole of a large read would be unreadable.
void PrintTo(const StatementsRead& r, std::ostream* os) {
  *os << r.results.size() << " statements";
  if (!r.results.empty()) *os << ", the last " << static_cast<int>(r.results.back());
  *os << ", values";
  for (std::size_t i = 0; i < std::min<std::size_t>(r.column_values.size(), 8); ++i) {
    *os << ' ' << r.column_values[i];
  }
  if (r.column_values.size() > 8) *os << " ... " << r.column_values.back();
  *os << ", targets after";
  for (float v : r.targets_after) *os << ' ' << v;
  *os << ", next record \"" << r.next_record << '"';
}

// The first statement at which two readings differ, for a failure's message.
std::string first_difference(const StatementsRead& a, const StatementsRead& b) {
  const std::size_t n = std::min(a.column_values.size(), b.column_values.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a.column_values[i] != b.column_values[i]) {
      return "statement " + std::to_string(i) + ": " + std::to_string(a.column_values[i]) +
             " against " + std::to_string(b.column_values[i]);
    }
  }
  return "no value differs among the first " + std::to_string(n);
}

// Reads `count` statements of `width` reals: with read_free alone (no
// `plain`), or with read_free_plain_records first and read_free for the rest.
// Stops at the first condition, as the program does.
StatementsRead read_statements(const std::function<TextUnit()>& open, std::size_t count,
                               std::size_t width, std::size_t column,
                               const std::optional<PlainReading>& plain) {
  TextUnit in = open();
  StatementsRead out;
  std::vector<float> values(width, -7.0f);
  std::vector<FreeTarget> targets;
  for (float& v : values) targets.emplace_back(&v);
  std::size_t taken = 0;
  if (plain) {
    std::vector<float> column_values(count, -9.0f);
    taken = read_free_plain_records(in, count, width, column, column_values.data(),
                                    values.data(), plain->run_parts, plain->windows);
    EXPECT_LE(taken, count);
    for (std::size_t i = 0; i < taken; ++i) {
      out.results.push_back(IoResult::ok);
      out.column_values.push_back(column < width ? column_values[i] : -1.0f);
    }
  }
  for (std::size_t i = taken; i < count; ++i) {
    const IoResult r = read_free(in, targets, returns_end_of_file | returns_error);
    out.results.push_back(r);
    if (r != IoResult::ok) break;
    out.column_values.push_back(column < width ? values[column] : -1.0f);
  }
  out.targets_after = values;
  if (in.read_next_record() == IoResult::ok) out.next_record = std::string(in.record());
  return out;
}

StatementsRead read_statements(const std::string& bytes, std::size_t count, std::size_t width,
                               std::size_t column, const std::optional<PlainReading>& plain) {
  return read_statements([&bytes] { return TextUnit::memory_input(1, bytes); }, count, width,
                         column, plain);
}

// Records of `width` to width + 2 values in many spellings and lengths: signs,
// points, exponents with every letter, runs of blanks and tabs, a few long
// records, LF and CR LF endings. `values` receives each record's values as
// the nearest floats of their digits (strtof), an independent reading.
std::string varied_records(std::size_t count, std::size_t width, unsigned seed,
                           std::vector<std::vector<float>>* values = nullptr) {
  std::mt19937 random(seed);
  const auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::uniform_real_distribution<double> exponent(-3.0, 6.0);
  const char* letters = "EeDdQq";
  std::string bytes;
  char text[64];
  for (std::size_t r = 0; r < count; ++r) {
    std::vector<float> record;
    if (pick(4) == 0) bytes.append(1 + pick(3), pick(2) ? ' ' : '\t');
    const std::size_t n = width + pick(3);
    for (std::size_t v = 0; v < n; ++v) {
      if (v > 0) {
        bytes.append(1 + pick(2), ' ');
        if (pick(5) == 0) bytes.push_back('\t');
        if (pick(40) == 0) bytes.append(60 + pick(200), ' ');  // a long record
      }
      const double magnitude = std::pow(10.0, exponent(random));
      const double value = pick(6) == 0 ? -magnitude : magnitude;
      switch (pick(4)) {
        case 0: std::snprintf(text, sizeof text, "%.0f", value); break;
        case 1: std::snprintf(text, sizeof text, "%.*f", 1 + static_cast<int>(pick(6)), value); break;
        case 2: std::snprintf(text, sizeof text, "%.*E", static_cast<int>(pick(9)), value); break;
        default: std::snprintf(text, sizeof text, "%+.8g", value); break;
      }
      std::string spelled = text;
      record.push_back(std::strtof(text, nullptr));
      if (const std::size_t e = spelled.find('E'); e != std::string::npos) {
        spelled[e] = letters[pick(6)];
      }
      bytes += spelled;
    }
    if (pick(3) == 0) bytes.append(pick(4), ' ');
    bytes += pick(3) == 0 ? "\r\n" : "\n";
    if (values) values->push_back(record);
  }
  return bytes;
}

// Records of plain numbers are taken many at a time; whatever else a record
// holds is left for read_free, so that the statements read exactly as if
// read one by one: values carried on to the next record or left as they
// were, blank records skipped, errors and the end of the file met where they
// stand.
TEST(PlainRecords, ReadLikeStatementsOneByOne) {
  struct Case {
    std::string bytes;
    std::size_t count, width, column;
  };
  const std::vector<Case> cases = {
      {"1.5\n2.5\n3.5\n", 3, 1, 0},
      {"1 2\n3 4\n5 6\nnext\n", 3, 2, 1},
      {"1 2 extra / 3*4\n3\t4,\n", 2, 2, 0},      // what follows the values is left alone
      {"1.0\r\n-.5\r\n+2.5D1\r\n7q-2\r\n", 4, 1, 0},
      {"1\n\n2\n", 2, 1, 0},                        // a blank record is skipped
      {"1 2\n3\n4\n5 6\n", 3, 2, 1},                 // values carried on to the next record
      {"1 2\n3 /\n5 6\n", 3, 2, 1},                  // a slash leaves the rest as it was
      {"1 2\n,7\n5 6\n", 3, 2, 0},                   // a null value
      {"1 2\n2*3\n5 6\n", 3, 2, 1},                  // a repeat count
      {"1 2\n3,4\n5 6\n", 3, 2, 1},                  // a comma
      {"1\n1e39\n3\n", 3, 1, 0},                     // a conversion error
      {"1\nabc\n3\n", 3, 1, 0},                      // a syntax error
      {"1\n2", 2, 1, 0},                             // a last record without a line feed
      {"1\n2\n", 3, 1, 0},                           // the end of the file
      {"1\n2\n3\n4\n", 2, 1, 0},                     // fewer statements than records
      {"1 2\n3 4\n", 2, 2, 5},                       // a column beyond the targets
      {"1\r\r\n2\n", 2, 1, 0},                       // a carriage return inside a record
      {"", 2, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(read_statements(c.bytes, c.count, c.width, c.column, PlainReading{}),
              read_statements(c.bytes, c.count, c.width, c.column, std::nullopt));
  }
  // Records over many parts, one of them not plain, and a statement limit
  // inside a part.
  std::string big;
  for (int i = 0; i < 40000; ++i) {
    big += i == 30001 ? std::string("5*1") : std::to_string(i) + ".25 " + std::to_string(i % 97);
    big += i % 3 == 0 ? "\r\n" : "\n";
  }
  for (std::size_t count : {std::size_t{12345}, std::size_t{40000}}) {
    const StatementsRead plain = read_statements(big, count, 2, 0, PlainReading{});
    EXPECT_EQ(plain, read_statements(big, count, 2, 0, std::nullopt));
    ASSERT_GT(plain.column_values.size(), 12000u);
    EXPECT_EQ(plain.column_values[12000], 12000.25f);
    // All records before the one with a repeat count are taken at once.
    TextUnit in = TextUnit::memory_input(1, big);
    std::vector<float> column_values(count), last(2);
    EXPECT_EQ(read_free_plain_records(in, count, 2, 1, column_values.data(), last.data(),
                                      threaded_parts(4)),
              std::min<std::size_t>(count, 30001));
    EXPECT_EQ(column_values[9999], 9999 % 97);
  }
}

// Each fault that window boundaries ever caused, at the position that shows
// it: the records either side of the boundary keep their values.
TEST(PlainRecords, RecordsAtWindowBoundaries) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t count;
    PlainWindows windows;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"a window's end cuts a number", "1.5\n22.5\n333.5\n", 3, {6, 64}, {1.5f, 22.5f, 333.5f}},
      // The last part of the window starts after the last line start, so it
      // holds no record of its own; the record cut at the window's end must
      // not be taken as ended there (it once was: its head was dropped and
      // its tail read as a record).
      {"the window's last part holds no line start", "1\n2345678.5\n9.5\n", 3, {9, 4},
       {1.0f, 2345678.5f, 9.5f}},
      {"the same with many values a record", "1 2 3\n44 55 66\n7 8 9\n", 3, {12, 5},
       {1.0f, 44.0f, 7.0f}},
      {"a window's end between a carriage return and its line feed", "1.5\r\n2.5\r\n", 2,
       {4, 64}, {1.5f, 2.5f}},
      {"a window's end right after a line feed", "1.5\n2.5\n3.5\n", 3, {4, 2},
       {1.5f, 2.5f, 3.5f}},
      {"a record longer than a window", "1\n22222222.5\n3\n", 3, {5, 64},
       {1.0f, 22222222.5f, 3.0f}},
      {"a window that ends at the last statement", "1\n2\n3\n", 2, {4, 1}, {1.0f, 2.0f}},
      {"parts of one byte", "10\n20\n30\n", 3, {64, 1}, {10.0f, 20.0f, 30.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t width = c.bytes.find(' ') < c.bytes.find('\n') ? 3 : 1;
    const StatementsRead plain =
        read_statements(c.bytes, c.count, width, 0, PlainReading{reverse_parts, c.windows});
    EXPECT_EQ(plain, read_statements(c.bytes, c.count, width, 0, std::nullopt));
    EXPECT_EQ(plain.column_values, c.expected);
    EXPECT_EQ(plain.results, std::vector<IoResult>(c.count, IoResult::ok));
  }
}

// Every window size from one byte to past the end, with parts of several
// sizes: a boundary falls at every position of records of every kind.
TEST(PlainRecords, BoundariesAtEveryPosition) {
  std::vector<std::vector<float>> expected;
  std::string bytes = varied_records(90, 3, 11, &expected);
  const std::size_t plain_records = expected.size();
  // A record not plain near the end, and one more after it.
  bytes += "4 , 5 6\n7 8 9\n";
  for (const std::size_t column : {std::size_t{0}, std::size_t{2}}) {
    for (const std::size_t count : {plain_records - 7, plain_records + 2}) {
      const StatementsRead one_by_one = read_statements(bytes, count, 3, column, std::nullopt);
      ASSERT_EQ(one_by_one.column_values.size(), count);
      for (std::size_t r = 0; r < std::min(count, plain_records); ++r) {
        ASSERT_EQ(one_by_one.column_values[r], expected[r][column]) << "record " << r;
      }
      for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                                     std::size_t{1} << 16}) {
        for (std::size_t window = 1; window <= bytes.size() + 1; ++window) {
          const StatementsRead plain =
              read_statements(bytes, count, 3, column, PlainReading{reverse_parts, {window, part}});
          ASSERT_EQ(plain, one_by_one) << "window " << window << ", part " << part
                                       << ", column " << column << ", count " << count;
        }
      }
    }
  }
}

// A file on disk, read in windows of several sizes by several threads: the
// unit's buffer moves the cut record to its front between windows.
TEST(PlainRecords, FileInWindowsOnThreads) {
  TempFolder folder;
  const std::string path = (folder.path() / "varied.dat").string();
  std::vector<std::vector<float>> expected;
  const std::string bytes = varied_records(60000, 2, 5, &expected);
  folder.write("varied.dat", bytes);
  const auto open = [&path] { return TextUnit::open_for_reading(1, path); };
  const std::size_t count = expected.size();
  const StatementsRead one_by_one = read_statements(open, count, 2, 0, std::nullopt);
  for (std::size_t r = 0; r < count; ++r) {
    ASSERT_EQ(one_by_one.column_values[r], expected[r][0]) << "record " << r;
  }
  struct Setting {
    int threads;
    PlainWindows windows;
  };
  for (const Setting& s : {Setting{1, {4096, 512}}, Setting{2, {65537, 1000}},
                           Setting{7, {1 << 20, 4099}}, Setting{16, {}}}) {
    SCOPED_TRACE("threads " + std::to_string(s.threads) + ", window " +
                 std::to_string(s.windows.window_bytes));
    const StatementsRead plain =
        read_statements(open, count, 2, 0, PlainReading{threaded_parts(s.threads), s.windows});
    EXPECT_EQ(plain, one_by_one) << first_difference(plain, one_by_one);
  }
}

// A file is taken a window at a time; records cut by a window's end, and a
// record that is not plain in a later window, read as they would one by one.
TEST(PlainRecords, OfALargeFile) {
  TempFolder folder;
  const std::string path = (folder.path() / "large.dat").string();
  std::string bytes;
  const std::size_t count = 2400000;
  for (std::size_t i = 0; i < count; ++i) {
    bytes += i == 2300000 ? std::string("3 , 4") : std::to_string(i) + ".5 " + std::to_string(i % 89);
    bytes += '\n';
  }
  ASSERT_GT(bytes.size(), std::size_t{17} << 20);
  folder.write("large.dat", bytes);
  const auto open = [&path] { return TextUnit::open_for_reading(1, path); };
  const StatementsRead plain = read_statements(open, count, 2, 1, PlainReading{});
  EXPECT_EQ(plain, read_statements(open, count, 2, 1, std::nullopt));
  ASSERT_EQ(plain.column_values.size(), count);
  EXPECT_EQ(plain.column_values[2299999], 2299999 % 89);
  EXPECT_EQ(plain.column_values[2300000], 4.0f);
}

// A file of tens of megabytes in the real windows: records of varied length
// straddle every window's end, and a record that is not plain sits in a later
// window. The first value of each record is the one a record cut at a
// window's end would lose.
TEST(PlainRecords, LargeFileInTheRealWindows) {
  TempFolder folder;
  const std::string path = (folder.path() / "large.dat").string();
  std::vector<std::vector<float>> expected;
  std::string bytes = varied_records(1100000, 3, 3, &expected);
  const std::size_t cut = expected.size() - 1000;
  const std::size_t at = [&] {
    std::size_t pos = 0;
    for (std::size_t r = 0; r < cut; ++r) pos = bytes.find('\n', pos) + 1;
    return pos;
  }();
  bytes.insert(at, "3 , 4 5\n");
  ASSERT_GT(bytes.size(), std::size_t{40} << 20);
  folder.write("large.dat", bytes);
  const auto open = [&path] { return TextUnit::open_for_reading(1, path); };
  const std::size_t count = expected.size() + 1;
  const StatementsRead plain = read_statements(open, count, 3, 0, PlainReading{threaded_parts(8)});
  ASSERT_EQ(plain.column_values.size(), count);
  for (std::size_t r = 0; r < count; ++r) {
    const float want = r < cut ? expected[r][0] : r == cut ? 3.0f : expected[r - 1][0];
    ASSERT_EQ(plain.column_values[r], want) << "record " << r;
  }
  const StatementsRead one_by_one = read_statements(open, count, 3, 0, std::nullopt);
  EXPECT_EQ(plain, one_by_one) << first_difference(plain, one_by_one);
}

}  // namespace
}  // namespace varek::textio
