// Whole runs on a model whose data file spans several of the reader's 16 MiB
// windows: the fast kernel with the data read many records at once, on all
// threads and on three, against the straightforward kernel with every record
// read one by one. Console output and training image must be the same bytes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace varek {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

struct RunResult {
  int status = -1;
  std::string out, err, ti;
};

// Runs the program in `folder` on model.par with the environment assignments
// `env` (shell words) before it.
RunResult run_in(const std::filesystem::path& folder, const std::string& env) {
  const testing::ProgramRun ran =
      testing::run_shell(folder, env + " '" + VAREK_PROGRAM + "' model.par");
  RunResult r;
  r.status = ran.status;
  r.out = ran.out;
  r.err = ran.err;
  r.ti = read_file(folder / "model_ti.out");
  return r;
}

// A data file of `nvar` values a block record, the permeability first (the
// value a record cut at a window's end loses first), the others of every
// length from one character to eleven; with `comma`, a comma after the first
// value of every record, which sends every record to the one-by-one reading.
std::string data_file(int nx, int ny, int nz, int nvar, bool comma) {
  std::mt19937 random(2026);
  std::string bytes = "generated model\n" + std::to_string(nvar) + "\n";
  for (int v = 1; v <= nvar; ++v) bytes += "value " + std::to_string(v) + "\n";
  char text[32];
  for (int iz = 0; iz < nz; ++iz) {
    for (int iy = 0; iy < ny; ++iy) {
      for (int ix = 0; ix < nx; ++ix) {
        // A smooth log-normal field, median 100, so that the solves converge.
        const double g = std::sin(ix / 7.0 + iy / 11.0) * std::cos(iz / 3.0 + ix / 13.0) +
                         0.5 * std::sin(iy / 5.0 - iz / 2.0);
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(random() % 5),
                      100.0 * std::exp(1.3 * g));
        bytes += text;
        if (comma) bytes += ',';
        for (int v = 1; v < nvar; ++v) {
          bytes.append(1 + random() % 2, ' ');
          const unsigned digits = 1 + random() % 11;
          for (unsigned d = 0; d < digits; ++d) {
            bytes += static_cast<char>(d == 1 && digits > 2 ? '.' : '0' + random() % 10);
          }
        }
        bytes += random() % 4 == 0 ? "\r\n" : "\n";
      }
    }
  }
  return bytes;
}

TEST(ScaleRun, DataFileOfSeveralWindowsReadsAsOneByOne) {
  const int nx = 100, ny = 80, nz = 8, nvar = 84;
  const std::string par = testing::parameter_file("model.dat", "1", "model_ti.out",
                                                  std::to_string(nx) + " " + std::to_string(ny) +
                                                      " " + std::to_string(nz),
                                                  "0 0 0", "1 1 1", "0.00002");
  // The same file names in two folders, so that the console lines compare.
  TempFolder folder;
  const std::filesystem::path plain_folder = folder.path() / "plain";
  const std::filesystem::path comma_folder = folder.path() / "comma";
  std::filesystem::create_directories(plain_folder);
  std::filesystem::create_directories(comma_folder);
  const std::string plain = data_file(nx, ny, nz, nvar, false);
  ASSERT_GT(plain.size(), std::size_t{36} << 20);  // three windows, the last one short
  write_file(plain_folder / "model.dat", plain);
  write_file(plain_folder / "model.par", par);
  write_file(comma_folder / "model.dat", data_file(nx, ny, nz, nvar, true));
  write_file(comma_folder / "model.par", par);

  const RunResult reference = run_in(comma_folder, "VAREK_KERNEL=reference");
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(reference.err, "");
  // Four header records of 57, 50, 25 and 23 bytes, then 29 bytes a block.
  ASSERT_EQ(reference.ti.size(), 155 + static_cast<std::size_t>(nx * ny * nz) * 29);
  for (const char* env : {"", "VAREK_THREADS=3"}) {
    SCOPED_TRACE(env);
    const RunResult fast = run_in(plain_folder, env);
    EXPECT_EQ(fast.status, 0);
    EXPECT_EQ(fast.err, "");
    EXPECT_EQ(fast.out, reference.out);
    EXPECT_TRUE(fast.ti == reference.ti) << "the training images differ";
  }
}

}  // namespace
}  // namespace varek
