// The permeability data file: which value of each block's read becomes its
// permeability, records of every kind, and the memory its reading takes.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_file.h"
#include "grid.h"
#include "test_support.h"
#include "worker_pool.h"

namespace varek::model {
namespace {

using varek::testing::TempFolder;
using varek::testing::grid_of;

std::vector<float> permeability_of(const core::Grid& g, int column, const std::string& data,
                                   int threads = 3) {
  TempFolder dir;
  dir.write("k.dat", data);
  core::Field k = core::make_field(g);
  core::WorkerPool pool(threads);
  read_data_file((dir.path() / "k.dat").string(), column, k, pool);
  return std::vector<float>(k.values.begin(), k.values.end());
}

TEST(DataFile, ValueOfTheColumnInFieldOrder) {
  // 2 x 2 x 2 blocks, x fastest: block (ix, iy, iz) is the read numbered
  // ix + 2 (iy - 1) + 4 (iz - 1), whose second value is ten times that.
  std::string data = "title\n2\nporosity\npermeability\n";
  for (int b = 1; b <= 8; ++b) data += "0.25 " + std::to_string(10 * b) + "\n";
  EXPECT_EQ(permeability_of(grid_of(2, 2, 2), 2, data),
            (std::vector<float>{10, 20, 30, 40, 50, 60, 70, 80}));
}

TEST(DataFile, PlainRecordsThenOneByOneFromTheFirstOfAnotherKind) {
  // The comma of block 4 ends the plain records; block 5 is plain again but
  // read one by one after it, and block 6 ends with a slash, so its second
  // value is the one block 5 left.
  const std::string data = "t\n2\na\nb\n1 10\n2 20\n3 30\n4,40\n5 50\n6 /\n";
  for (const int threads : {1, 4}) {
    EXPECT_EQ(permeability_of(grid_of(6, 1, 1), 2, data, threads),
              (std::vector<float>{10, 20, 30, 40, 50, 50}))
        << threads << " threads";
  }
}

TEST(DataFile, MoreThanAHundredValuesPerBlock) {
  // nvar 150, column 120: value j of block b is 1000 b + j.
  std::string data = "wide\n150\n";
  for (int j = 1; j <= 150; ++j) data += std::to_string(j) + " name\n";
  for (int b = 1; b <= 3; ++b) {
    for (int j = 1; j <= 150; ++j) data += std::to_string(1000 * b + j) + (j < 150 ? " " : "\n");
  }
  EXPECT_EQ(permeability_of(grid_of(3, 1, 1), 120, data),
            (std::vector<float>{1120, 2120, 3120}));
}

TEST(DataFile, AColumnBeyondTheValuesReadsAsZero) {
  EXPECT_EQ(permeability_of(grid_of(2, 1, 1), 4, "t\n2\na\nb\n1 2\n3 4\n"),
            (std::vector<float>{0.0f, 0.0f}));
  // No values at all: each block's read still takes one record.
  EXPECT_EQ(permeability_of(grid_of(2, 1, 1), 1, "t\n0\nfirst\nsecond\n"),
            (std::vector<float>{0.0f, 0.0f}));
}

TEST(DataFile, AGridWithoutBlocksReadsTheHeaderOnly) {
  // What follows the names is never read, so it may be anything.
  EXPECT_EQ(permeability_of(grid_of(0, 5, 5), 1, "t\n1\nk\nnot a number\n"),
            std::vector<float>{});
}

TEST(DataFile, ReadingTakesAWindowAScratchMegabyteAndAHundredValues) {
  // 16 MiB + 1 MiB + 100 four-byte values, every byte written.
  const std::uint64_t bytes = 16777216 + 1048576 + 400;
  EXPECT_EQ(data_file_storage_need(), (memory::StorageNeed{bytes, bytes}));
}

}  // namespace
}  // namespace varek::model
