// Faults injected into the picture tool's writing and reading, through the
// real programs where the fault is the system's: a file system that is full
// or out of inodes (a small tmpfs in a mount namespace of the test's own,
// skipped where none can be made), a later picture that cannot be written,
// the removal signals while the set is being written, and training images
// cut inside their last record.
//
// What must hold after every failure: the earlier .vti file and pictures are
// all as they were (the same names, the same bytes), and nothing else is
// left beside them, no temporary file included.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "difference_pictures.h"
#include "test_support.h"
#include "text_unit.h"
#include "training_image_reader.h"

namespace ti = varek::ti;
namespace textio = varek::textio;

namespace {

namespace fs = std::filesystem;
namespace picture = varek::picture;
using varek::testing::ProgramRun;
using varek::testing::run_in_folder;
using varek::testing::TempFolder;

// A training image as the program writes it: CR LF records, every block
// record of one width.
std::string ti_text(int nx, int ny, int nz, const std::vector<std::string>& blocks) {
  char counts[64];
  std::snprintf(counts, sizeof counts, "%12d%12d%12d%12d", 2, nx, ny, nz);
  std::string s = " TI, 1=flow is above threshold, 0=flow     is not above\r\n" +
                  std::string(counts) + "\r\n Fault is 0 - rock is 1\r\n total flow in block \r\n";
  for (const std::string& b : blocks) s += b + "\r\n";
  return s;
}

// nx x ny x 1 blocks with flows that vary along x, so that images of
// different sizes write different bytes.
std::string generated_ti(int nx, int ny) {
  std::vector<std::string> blocks;
  for (int iy = 0; iy < ny; ++iy) {
    for (int ix = 0; ix < nx; ++ix) {
      blocks.push_back((ix % 3 == 0 ? "           1   " : "           0   ") +
                       std::to_string(1 + ix % 7) + ".000000    ");
    }
  }
  return ti_text(nx, ny, 1, blocks);
}

// What a folder holds: each name (hidden ones included) with the bytes of a
// plain file, or a word for anything else (a FIFO is never opened).
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) {
      out[name] = "(link)";
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      out[name] = ss.str();
    } else if (e.is_directory()) {
      out[name] = "(folder)";
    } else {
      out[name] = "(other)";
    }
  }
  return out;
}

// Whether this process may make a mount namespace of its own with a tmpfs.
bool can_mount_tmpfs(const TempFolder& dir) {
  fs::create_directories(dir.path() / "probe");
  const ProgramRun r =
      run_in_folder(dir, "unshare -rm sh -c 'mount -t tmpfs -o size=16k tmpfs probe'");
  fs::remove(dir.path() / "probe");
  return r.status == 0;
}

// A word for the shell, in single quotes (the test's paths hold none).
std::string in_quotes(const std::string& s) { return "'" + s + "'"; }

// One fault of writing a set: an earlier set is made with prefix fs/ti from
// a small image, `prepare` then changes what is there, and the tool writes
// the set again from `image`. The file system fs is a tmpfs of `mount`
// options when they are given.
struct SetFault {
  const char* what;
  const char* mount;    // tmpfs options, or nullptr for the test's own folder
  const char* prepare;  // a shell step after the earlier set is made
  int nx, ny;           // of the image written over the earlier set
  const char* message;  // the tool's line on standard error holds it
};

TEST(FaultPictures, AFailedSetLeavesTheEarlierSetWhole) {
  const SetFault faults[] = {
      // The binary .vti of 40 000 blocks is about 200 KB: the file system
      // is full in the middle of it. Written in place, it was left cut.
      {"a full file system while the .vti file is written", "size=64k", "", 200, 200,
       "fs/ti.vti: cannot write the file (No space left on device)"},
      // The root folder and the earlier set take four inodes, the new .vti
      // the fifth: no file can be made for the first picture, which must
      // fail rather than be written in place.
      {"no inode left for the first picture", "size=1m,nr_inodes=5", "", 3, 1,
       "fs/ti_indicator_z1.png: cannot write the picture (No space left on device)"},
      // Written in place one after another, the .vti file and the first
      // picture were already replaced when the second failed: a mixed set.
      {"a later picture's name taken by a folder", nullptr,
       "rm fs/ti_flow_z1.png && mkdir fs/ti_flow_z1.png", 3, 1,
       "fs/ti_flow_z1.png: cannot write the picture (Is a directory)"},
  };
  for (const SetFault& f : faults) {
    SCOPED_TRACE(f.what);
    TempFolder dir;
    if (f.mount != nullptr && !can_mount_tmpfs(dir)) {
      GTEST_SKIP() << "no mount namespace with a tmpfs may be made here (unshare -rm), so the "
                      "full file system cannot be set up";
    }
    dir.write("small.out", generated_ti(2, 1));
    dir.write("new.out", generated_ti(f.nx, f.ny));
    fs::create_directories(dir.path() / "fs");
    fs::create_directories(dir.path() / "before");
    fs::create_directories(dir.path() / "after");
    const std::string tool = std::string("\"") + VAREK_PICTURE_PROGRAM + "\"";
    std::string script = "set -e; ";
    if (f.mount != nullptr) script += "mount -t tmpfs -o " + std::string(f.mount) + " tmpfs fs; ";
    script += tool + " small.out fs/ti > /dev/null; " + f.prepare + (*f.prepare ? "; " : "") +
              "cp -a fs/. before/; set +e; " + tool +
              " new.out fs/ti > new.stdout 2> new.stderr; echo $? > new.status; "
              "cp -a fs/. after/";
    const std::string command =
        f.mount != nullptr ? "unshare -rm sh -c " + in_quotes(script) : "sh -c " + in_quotes(script);
    const ProgramRun r = run_in_folder(dir, command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("new.status"), "1\n");
    const std::string err = dir.read("new.stderr");
    EXPECT_EQ(err, "varek-picture: " + std::string(f.message) + "\n");
    const auto before = folder_contents(dir.path() / "before");
    EXPECT_EQ(before.size(), 3u);
    EXPECT_EQ(folder_contents(dir.path() / "after"), before);
  }
}

// The removal signals while the set is written: the tool is held in the open
// of a FIFO that takes the flow picture's name (written in place, as a FIFO
// is), after its .vti file and first picture are written beside their names.
TEST(FaultPictures, ARemovalSignalLeavesTheEarlierSetAndNoTemporaryFile) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempFolder dir;
    dir.write("small.out", generated_ti(2, 1));
    dir.write("new.out", generated_ti(3, 1));
    const ProgramRun first =
        run_in_folder(dir, in_quotes(VAREK_PICTURE_PROGRAM) + " small.out ti > /dev/null");
    ASSERT_EQ(first.status, 0) << first.err;
    fs::remove(dir.path() / "ti_flow_z1.png");
    ASSERT_EQ(::mkfifo((dir.path() / "ti_flow_z1.png").c_str(), 0600), 0);
    const auto before = folder_contents(dir.path());

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child: the signals at their default actions, as from a shell.
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      ::execl(VAREK_PICTURE_PROGRAM, "varek-picture", "new.out", "ti", nullptr);
      ::_exit(127);
    }
    // Wait for the two files beside their names (a tool that writes in
    // place makes none: then it is signalled after the wait).
    const auto beside_files = [&] {
      int n = 0;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().find(".varek-") != std::string::npos) ++n;
      }
      return n;
    };
    for (int i = 0; i < 500 && beside_files() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && ended == 0; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the tool did not end on the signal";
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(folder_contents(dir.path()), before);
  }
}

// A legal name too long to carry the temporary part beside it (235
// characters and "_indicator_z1.png" make 252 of the 255 a name may have)
// takes the short temporary name, never the route of writing in place.
TEST(FaultPictures, ALongNameTakesTheShortTemporaryName) {
  TempFolder dir;
  const std::string prefix(235, 'p');
  dir.write("small.out", generated_ti(2, 1));
  dir.write("new.out", generated_ti(3, 1));
  const std::string tool = in_quotes(VAREK_PICTURE_PROGRAM);
  fs::create_directories(dir.path() / "over");
  fs::create_directories(dir.path() / "fresh");
  ASSERT_EQ(run_in_folder(dir, "cd over && " + tool + " ../small.out " + prefix).status, 0);
  const ProgramRun again = run_in_folder(dir, "cd over && " + tool + " ../new.out " + prefix);
  ASSERT_EQ(again.status, 0) << again.err;
  // The set written where there was none is what must have replaced it.
  ASSERT_EQ(run_in_folder(dir, "cd fresh && " + tool + " ../new.out " + prefix).status, 0);
  const auto expected = folder_contents(dir.path() / "fresh");
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(folder_contents(dir.path() / "over"), expected) << "the new set, nothing beside it";
}

// varek-check --picture writes its difference pictures as one set too.
TEST(FaultPictures, DifferencePicturesReplaceTheEarlierOnesTogether) {
  TempFolder dir;
  const std::string prefix = (dir.path() / "d").string();
  const std::vector<float> ones = {1, 1, 1, 1};
  const std::vector<float> some = {0, 1, 0, 1};
  picture::ImagePair pair;
  pair.nx = 2;
  pair.ny = 1;
  pair.nz = 2;
  pair.threshold = 0.5f;
  pair.model_name = "m.par";
  pair.line = ones;
  pair.converged = ones;
  picture::PicturesWritten first;
  ASSERT_TRUE(picture::write_difference_pictures(pair, prefix, 12, {}, first).ok);
  ASSERT_EQ(first.files.size(), 2u);
  fs::remove(first.files[1]);
  fs::create_directories(first.files[1]);
  const auto before = folder_contents(dir.path());

  pair.line = some;
  picture::PicturesWritten again;
  const textio::Outcome o = picture::write_difference_pictures(pair, prefix, 12, {}, again);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, first.files[1] + ": cannot write the picture (Is a directory)");
  EXPECT_TRUE(again.files.empty());
  EXPECT_EQ(folder_contents(dir.path()), before);
}

// A training image cut inside its last record is refused by every reader of
// training images, naming the file and the record, and nothing is written.
struct CutImage {
  const char* what;
  std::string bytes;
  const char* message;  // after "<tool>: "
};

std::vector<CutImage> cut_images() {
  const std::string whole = ti_text(2, 1, 1, {"           0  1.0000000E-06",
                                              "           1  3.5230001E-05"});
  const std::string empty_grid = ti_text(0, 1, 1, {});
  return {
      // "           1  3.5230001E-05\r\n" less its last 10 bytes: read as
      // whole, its flow was 3.523, five orders of magnitude too large.
      {"the last 10 bytes gone", whole.substr(0, whole.size() - 10),
       "cut.out, record 6: the file ends inside this record, which has no line end (the file "
       "was cut short): \"           1  3.523\""},
      {"the line feed gone", whole.substr(0, whole.size() - 1),
       "cut.out, record 6: the file ends inside this record, which has no line end (the file "
       "was cut short): \"           1  3.5230001E-05\""},
      {"the line end gone", whole.substr(0, whole.size() - 2),
       "cut.out, record 6: the file ends inside this record, which has no line end (the file "
       "was cut short): \"           1  3.5230001E-05\""},
      {"a grid without blocks cut in its last column name",
       empty_grid.substr(0, empty_grid.size() - 5),
       "cut.out, record 4: the file ends inside this record, which has no line end (the file "
       "was cut short): \" total flow in blo\""},
  };
}

TEST(FaultPictures, AnImageCutInsideItsLastRecordIsRefused) {
  for (const CutImage& c : cut_images()) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    dir.write("cut.out", c.bytes);
    ti::TrainingImage image;
    const textio::Outcome read =
        ti::read_training_image((dir.path() / "cut.out").string(), image);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.message, dir.path().string() + "/" + c.message);
    EXPECT_EQ(image.blocks(), 0u);

    const ProgramRun shown =
        run_in_folder(dir, in_quotes(VAREK_PICTURE_PROGRAM) + " cut.out pic");
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.err, "varek-picture: " + std::string(c.message) + "\n");
    const ProgramRun again =
        run_in_folder(dir, in_quotes(VAREK_THRESHOLD_PROGRAM) + " cut.out again.out --share 50");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "varek-threshold: " + std::string(c.message) + "\n");
    EXPECT_EQ(folder_contents(dir.path()).size(), 1u) << "only cut.out";
  }
  // The whole file, for contrast: both blocks, the last flow as written.
  TempFolder dir;
  dir.write("whole.out", ti_text(2, 1, 1, {"           0  1.0000000E-06",
                                           "           1  3.5230001E-05"}));
  ti::TrainingImage image;
  ASSERT_TRUE(ti::read_training_image((dir.path() / "whole.out").string(), image).ok);
  EXPECT_EQ(image.flow, (std::vector<float>{1.0e-6f, 3.5230001e-5f}));
}

}  // namespace
