// The training-image file as the programs leave it when a run ends: whole or
// not at all, found unwritable before the solves, standard output that goes
// away, signals during the solve, and file names in messages.
//
// These tests start the programs with fork and exec, so that standard output
// can be a pipe and a running program can be signalled.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace varek {
namespace {

using testing::files_beside;
using testing::Launch;
using testing::parameter_file;
using testing::ProgramRun;
using testing::Started;
using testing::TempFolder;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

const std::string earlier = "an earlier training image, complete\r\n";
const std::string varek = VAREK_PROGRAM;
const std::string picture = VAREK_PICTURE_PROGRAM;

// A 3 x 2 x 1 model that runs in an instant.
void small_model(const TempFolder& dir, const std::string& ti, const std::string& par = "p.par") {
  dir.write("d.dat", "small\n1\nk\n1\n2\n3\n4\n5\n6\n");
  dir.write(par, parameter_file("d.dat", "1", ti, "3 2 1", "0 0 0", "1 1 1", "1e-5"));
}

// A 100 x 100 x 10 model whose solves take a second or more with the
// straightforward kernel on one thread.
void slow_model(const TempFolder& dir, const std::string& ti) {
  std::string data = "slow\n1\nk\n";
  for (int b = 0; b < 100 * 100 * 10; ++b) data += std::to_string(1 + b * 7919 % 13) + "\n";
  dir.write("d.dat", data);
  dir.write("p.par", parameter_file("d.dat", "1", ti, "100 100 10", "0 0 0", "1 1 1", "1e-5"));
}
const Launch slow_settings = [] {
  Launch l;
  l.environment = {{"VAREK_KERNEL", "reference"}, {"VAREK_THREADS", "1"}};
  return l;
}();

// Standard output into `fd` (a pipe's end the test holds).
Launch output_into(int fd) {
  Launch l;
  l.out = fd;
  return l;
}

const std::string block_size_echo =
    " block size of x, y, z =            1           1           1\n";

TEST(TrainingImageFile, ARunReplacesItWithTheBytesOfAFreshOneAndKeepsItsMode) {
  TempFolder dir;
  small_model(dir, "fresh.out", "fresh.par");
  small_model(dir, "t.out");
  ASSERT_EQ(testing::run(dir.path(), {varek, "fresh.par"}).status, 0);
  dir.write("t.out", earlier);
  ::chmod((dir.path() / "t.out").c_str(), 0604);
  const ProgramRun r = testing::run(dir.path(), {varek, "p.par"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("t.out"), dir.read("fresh.out"));
  EXPECT_EQ(mode_of(dir.path() / "t.out"), 0604u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(dir.path() / "fresh.out"), 0666u & ~mask);
  EXPECT_TRUE(files_beside(dir.path()).empty());
}

TEST(TrainingImageFile, DevicesAndLinksAreWrittenInPlace) {
  TempFolder dir;
  small_model(dir, "fresh.out", "fresh.par");
  ASSERT_EQ(testing::run(dir.path(), {varek, "fresh.par"}).status, 0);
  small_model(dir, "link.out");
  dir.write("target.out", earlier);
  std::filesystem::create_symlink("target.out", dir.path() / "link.out");
  ProgramRun r = testing::run(dir.path(), {varek, "p.par"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.out"));
  EXPECT_EQ(dir.read("target.out"), dir.read("fresh.out"));

  if (::access("/dev/null", W_OK) != 0) GTEST_SKIP() << "no /dev/null here";
  small_model(dir, "/dev/null");
  r = testing::run(dir.path(), {varek, "p.par"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" writing out TI file\n"), std::string::npos);
  struct stat info{};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_TRUE(files_beside(dir.path()).empty());
}

void expect_refused_before_the_solves(const TempFolder& dir, const std::string& ti, int status,
                                      const std::string& message) {
  const ProgramRun r = testing::run(dir.path(), {varek, "p.par"});
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "varek: severe (" + std::to_string(status) + "): " + message + ", unit 2, file " +
                       ti + "\n");
  // The echo of the parameters, and nothing after it.
  ASSERT_GE(r.out.size(), block_size_echo.size());
  EXPECT_EQ(r.out.substr(r.out.size() - block_size_echo.size()), block_size_echo) << r.out;
  EXPECT_EQ(r.out.find("flow simulating"), std::string::npos);
  EXPECT_TRUE(files_beside(dir.path()).empty());
}

TEST(TrainingImageFile, ANameThatCannotBeWrittenIsFoundBeforeTheSolves) {
  struct Case {
    const char* ti;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no/such/t.out", 30, "open failure"},
      {"folder", 30, "open failure"},
      {"d.dat/t.out", 30, "open failure"},  // through a plain file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ti);
    TempFolder dir;
    small_model(dir, c.ti);
    std::filesystem::create_directory(dir.path() / "folder");
    expect_refused_before_the_solves(dir, c.ti, c.status, c.message);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
  }
}

TEST(TrainingImageFile, AFolderThatMayNotBeWrittenIsFoundBeforeTheSolves) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "run as root, for whom a folder without write permission is writable";
  }
  TempFolder dir;
  small_model(dir, "locked/t.out");
  std::filesystem::create_directory(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0555);
  expect_refused_before_the_solves(dir, "locked/t.out", 9, "permission to access file denied");
  ::chmod((dir.path() / "locked").c_str(), 0755);
}

TEST(TrainingImageFile, ARunThatFailsAfterOpeningItLeavesTheEarlierOne) {
  struct Case {
    const char* what;
    const char* data;  // null: no data file
    int status;
  };
  const Case cases[] = {
      {"the data file missing", nullptr, 29},
      {"the data file ends early", "small\n1\nk\n1\n2\n", 24},
      {"a word in the data", "small\n1\nk\n1\n2\nthree\n", 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    small_model(dir, "t.out");
    dir.write("t.out", earlier);
    if (c.data == nullptr) {
      std::filesystem::remove(dir.path() / "d.dat");
    } else {
      dir.write("d.dat", c.data);
    }
    const ProgramRun r = testing::run(dir.path(), {varek, "p.par"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find("flow simulating"), std::string::npos);
    EXPECT_EQ(dir.read("t.out"), earlier);
    EXPECT_TRUE(files_beside(dir.path()).empty());
  }
}

TEST(BrokenPipe, StandardOutputThatIsGoneIsAWriteError) {
  TempFolder dir;
  small_model(dir, "t.out");
  dir.write("t.out", earlier);
  dir.write("ti.out",
            " TI\r\n           2           2           1           1\r\n a\r\n b\r\n"
            "           1  2.0000000E-05\r\n           0  1.0000000E-06\r\n");
  struct Case {
    std::vector<std::string> command;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{varek, "p.par"}, 38, "varek: severe (38): error during write, unit 6, file stdout\n"},
      {{picture, "ti.out"}, 1, "varek-picture: standard output: cannot write (Broken pipe)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);  // no reader, from the start
    Started started(dir.path(), c.command, output_into(p[1]));
    ::close(p[1]);
    const ProgramRun e = started.end();
    ASSERT_FALSE(e.signalled()) << "ended by signal " << e.signal;
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.err, c.err);
  }
  EXPECT_EQ(dir.read("t.out"), earlier);
  EXPECT_TRUE(files_beside(dir.path()).empty());
  EXPECT_FALSE(dir.exists("ti.vti"));
}

TEST(BrokenPipe, AtWritingOutTheTrainingImageTheEarlierOneSurvives) {
  TempFolder dir;
  small_model(dir, "t.out");
  const ProgramRun fresh = testing::run(dir.path(), {varek, "p.par"});
  ASSERT_EQ(fresh.status, 0);
  const std::size_t before = fresh.out.find(" writing out TI file\n");
  ASSERT_NE(before, std::string::npos);
  dir.write("t.out", earlier);

  // A pipe of one page, filled but for the bytes the run writes before
  // "writing out TI file": they fit, and that line waits for room, which
  // never comes, since the reader goes away instead.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (::fcntl(p[1], F_SETPIPE_SZ, page) != page) GTEST_SKIP() << "no pipe of one page here";
  ASSERT_LT(static_cast<long>(before), page);
  const std::string filler(static_cast<std::size_t>(page) - before, 'f');
  ASSERT_EQ(::write(p[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  Started started(dir.path(), {varek, "p.par"}, output_into(p[1]));
  ::close(p[1]);
  // Until the pipe is full (or the run has ended, which fails below). The
  // deadline only keeps a broken build from hanging the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int held = 0;
  while (::ioctl(p[0], FIONREAD, &held) == 0 && held < page &&
         std::chrono::steady_clock::now() < deadline && !started.has_ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(held, page);
  ::close(p[0]);
  const ProgramRun e = started.end();
  ASSERT_FALSE(e.signalled()) << "ended by signal " << e.signal;
  EXPECT_EQ(e.status, 38);
  EXPECT_EQ(e.err, "varek: severe (38): error during write, unit 6, file stdout\n");
  EXPECT_EQ(dir.read("t.out"), earlier);
  EXPECT_TRUE(files_beside(dir.path()).empty());
}

TEST(Interrupted, ASignalDuringTheSolvesLeavesTheEarlierTrainingImage) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(sig));
    TempFolder dir;
    slow_model(dir, "t.out");
    dir.write("t.out", earlier);
    Started started(dir.path(), {varek, "p.par"}, slow_settings);
    EXPECT_TRUE(started.read_until(" flow simulating ... \n")) << started.out();
    // The new training image is under way beside the earlier one.
    EXPECT_EQ(files_beside(dir.path()).size(), 1u);
    ::kill(started.pid(), sig);
    const ProgramRun e = started.end();  // to the end of the run's output
    ASSERT_TRUE(e.signalled()) << "exited with status " << e.status;
    EXPECT_EQ(e.signal, sig);
    EXPECT_EQ(dir.read("t.out"), earlier);
    EXPECT_TRUE(files_beside(dir.path()).empty());
  }
}

TEST(NamesInMessages, ControlCharactersAreShownAsQuestionMarks) {
  struct Case {
    const char* what;
    std::string data, ti, par;  // names
    bool data_exists;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a data file name with a tab", "d\tx.dat", "t.out", "p.par", false, 29,
       "varek: severe (29): file not found, unit 1, file d?x.dat\n"},
      {"a training-image name with a carriage return", "d.dat", "no\rdir/t.out", "p.par", true, 30,
       "varek: severe (30): open failure, unit 2, file no?dir/t.out\n"},
      {"a training image over the data file, named with DEL", "d\x7f.dat", "d\x7f.dat",
       "p\x1b[2J.par", true, 1,
       "varek: parameter file p?[2J.par, value line 3: the training-image file d?.dat is the "
       "data file; the run stops so that it is not overwritten\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    if (c.data_exists) dir.write(c.data, "small\n1\nk\n1\n2\n");
    dir.write(c.par, parameter_file(c.data, "1", c.ti, "2 1 1", "0 0 0", "1 1 1", "1e-5"));
    const ProgramRun r = testing::run(dir.path(), {varek, c.par});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The console echo shows the names as they are.
    EXPECT_NE(r.out.find(" " + c.data + " "), std::string::npos) << r.out;
  }

  TempFolder dir;
  dir.write("p\x01.par", "no header\n");
  ProgramRun r = testing::run(dir.path(), {varek, "p\x01.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "varek: parameter file p?.par has no line beginning with \"STAR\" to end its header; "
            "no value was read\n");
  r = testing::run(dir.path(), {picture, "ti\r.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varek-picture: ti?.out: no such file\n");
  dir.write("bad\t.out", "title\n2 1 1 1\na\nb\n1 abc\n");
  r = testing::run(dir.path(), {picture, "bad\t.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "varek-picture: bad?.out, record 5: a block record holds an indicator (0 or 1) and "
            "a flow, found \"1 abc\"\n");
}

}  // namespace
}  // namespace varek
