// What the programs leave on disk when writing goes wrong: a limit on file
// size, a file system without a free inode or block, a name too long for the
// file written beside the one replaced, closed standard streams, and the
// signals that end a run. Each fault is a named case of a table, run through
// the real programs (fork and exec, with the limit set in the child), and
// each says what the program prints and what is left: the earlier training
// image whole, and no file written beside it.
//
// The file-system cases mount a small tmpfs of their own in a mount
// namespace of this test process (as root, or as the root of a user
// namespace where the system allows one), and are skipped where neither can
// be made.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace varek {
namespace {

using testing::files_beside;
using testing::Launch;
using testing::parameter_file;
using testing::ProgramRun;
using testing::read_file;
using testing::Started;
using testing::TempFolder;
using testing::write_file;

const std::string varek_program = VAREK_PROGRAM;
const std::string threshold_program = VAREK_THRESHOLD_PROGRAM;
const std::string picture_program = VAREK_PICTURE_PROGRAM;

const std::string earlier = "an earlier training image, complete\r\n";

// This process in a mount namespace of its own, where it may mount: made
// once; empty, or why it cannot be.
std::string own_mount_namespace() {
  static const std::string why_not = [] () -> std::string {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("no user namespace may be made here (") + std::strerror(errno) + ")";
      }
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    } else if (::unshare(CLONE_NEWNS) != 0) {
      return std::string("no mount namespace may be made here (") + std::strerror(errno) + ")";
    }
    // Nothing mounted here reaches the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private here (") + std::strerror(errno) + ")";
    }
    return {};
  }();
  return why_not;
}

// A tmpfs of its own mounted on `at`, unmounted at the end.
class SmallFileSystem {
 public:
  // Empty, or why it could not be mounted.
  std::string mount(const std::filesystem::path& at, const std::string& options) {
    if (std::string why = own_mount_namespace(); !why.empty()) return why;
    if (::mount("varek-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return "no tmpfs may be mounted here (" + std::string(std::strerror(errno)) + ")";
    }
    at_ = at;
    return {};
  }
  ~SmallFileSystem() {
    if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }

 private:
  std::filesystem::path at_;
};

// Creates files in `folder` until the file system refuses one (no inode
// left) or, with `bytes`, writes one until it refuses a block.
void use_up(const std::filesystem::path& folder, bool bytes) {
  if (!bytes) {
    for (int i = 0; i < 100000; ++i) {
      const std::string name = (folder / ("filler" + std::to_string(i))).string();
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        return;
      }
      ::close(fd);
    }
    FAIL() << "the file system never ran out of inodes";
  }
  const std::string name = (folder / "filler").string();
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  for (;;) {
    const ssize_t w = ::write(fd, block.data(), block.size());
    if (w < 0) {
      EXPECT_EQ(errno, ENOSPC);
      break;
    }
  }
  ::close(fd);
}

// A 20 x 20 x 1 model, data.dat and run.par, whose training image (written
// to `ti`) is about 12 kB; `data` replaces the data file's values.
void write_model(const std::filesystem::path& dir, const std::string& ti,
                 const std::string& values = {}, const std::string& column = "1") {
  std::string data = "twenty\n1\nk\n";
  if (values.empty()) {
    for (int b = 0; b < 400; ++b) data += std::to_string(1 + b * 7919 % 13) + "\n";
  } else {
    data += values;
  }
  write_file(dir / "data.dat", data);
  write_file(dir / "run.par",
             parameter_file("data.dat", column, ti, "20 20 1", "0 0 0", "1 1 1", "1e-5"));
}

// Where the target folder fs/ is.
enum class Place {
  folder,     // a plain folder of the test's own
  no_inodes,  // a tmpfs whose inodes are all used
  no_space,   // a tmpfs whose blocks are all used
};

enum class Tool { varek, threshold, picture };

// What is left of fs/<target> when the program has ended.
enum class Left {
  earlier,    // the earlier image, byte for byte, in its own inode
  fresh,      // the image of the same run with nothing wrong, in a new inode
};

const std::string long_name = std::string(246, 'a') + ".out";  // 250 characters

struct Fault {
  const char* name;
  Place place;
  std::string target;  // in fs/
  Tool tool;
  Launch launch;
  std::string values;  // of the data file; empty: the plain model
  bool second_link;    // fs/<target> has a second hard link, so is written in place
  int status;          // the exit status
  std::string err;     // all of standard error; "~..." : holds "..."
  Left left;
  std::string column = "1";  // the permeability column of run.par
};

// The image of the model with nothing wrong, made in the folder `ref`.
std::string fresh_image(const std::filesystem::path& ref, const std::string& values,
                        const std::string& column) {
  std::filesystem::create_directory(ref);
  write_model(ref, "t.out", values, column);
  const ProgramRun e = testing::run(ref, {varek_program, "run.par"});
  EXPECT_EQ(e.status, 0) << e.err;
  return read_file(ref / "t.out");
}

// The table of fault injections.
std::vector<Fault> faults() {
  Launch limited, no_error, no_output, none_open;
  limited.file_size = 1024;
  no_error.closed = {2};
  no_output.closed = {1};
  none_open.closed = {0, 1, 2};
  const std::string write_error = "varek: severe (38): error during write, unit 2, file fs/";
  const std::string threshold_error =
      "varek-threshold: severe (38): error during write, unit 2, file fs/";
  return {
      {"varek under a file-size limit", Place::folder, "t.out", Tool::varek, limited, {}, false, 38,
       write_error + "t.out\n", Left::earlier},
      {"varek-threshold under a file-size limit", Place::folder, "t.out", Tool::threshold, limited,
       {}, false, 1, threshold_error + "t.out\n", Left::earlier},
      {"varek-picture under a file-size limit", Place::folder, "t.out", Tool::picture, limited, {},
       false, 1, "~(File too large)\n", Left::earlier},
      {"no inode left for the file beside", Place::no_inodes, "t.out", Tool::varek, {}, {}, false,
       38, write_error + "t.out\n", Left::earlier},
      {"no block left for the new image", Place::no_space, "t.out", Tool::varek, {}, {}, false, 38,
       write_error + "t.out\n", Left::earlier},
      // A parameter file names files of up to 40 characters: the long
      // names come from the command line.
      {"no inode left, a name of 250 characters", Place::no_inodes, long_name, Tool::threshold,
       {}, {}, false, 1, threshold_error + long_name + "\n", Left::earlier},
      {"a name of 250 characters", Place::folder, long_name, Tool::threshold, {}, {}, false, 0, "",
       Left::fresh},
      {"a name of 250 characters under a file-size limit", Place::folder, long_name,
       Tool::threshold, limited, {}, false, 1, threshold_error + long_name + "\n",
       Left::earlier},
      // The warning of a column beyond the data's values comes while the
      // new image is open.
      {"standard error closed, a warning", Place::folder, "t.out", Tool::varek, no_error, {},
       false, 0, "", Left::fresh, "2"},
      {"standard error closed, a failed run writing in place", Place::folder, "t.out",
       Tool::varek, no_error, "1\n2\n3\n", true, 24, "", Left::earlier},
      {"standard output closed", Place::folder, "t.out", Tool::varek, no_output, {},
       false, 38, "varek: severe (38): error during write, unit 6, file stdout\n", Left::earlier},
      {"standard input, output and error closed", Place::folder, "t.out", Tool::varek,
       none_open, {}, false, 38, "", Left::earlier},
  };
}

// Injects one fault in a fresh folder and checks what the program said and
// left.
void check(const Fault& f) {
  SCOPED_TRACE(f.name);
  TempFolder dir;
  const std::filesystem::path fs = dir.path() / "fs";
  std::filesystem::create_directory(fs);
  const std::string target = "fs/" + f.target;
  write_model(dir.path(), f.tool == Tool::varek ? target : "ti.out", f.values, f.column);
  if (f.tool != Tool::varek) {
    // The input of the tools: the plain model's image.
    ASSERT_EQ(testing::run(dir.path(), {varek_program, "run.par"}).status, 0);
  }
  SmallFileSystem small;
  if (f.place != Place::folder) {
    const std::string why =
        small.mount(fs, f.place == Place::no_inodes ? "size=1m,nr_inodes=16" : "size=64k");
    ASSERT_EQ(why, "");
  }
  write_file(dir.path() / target, earlier);
  if (f.second_link) std::filesystem::create_hard_link(dir.path() / target, fs / "link");
  if (f.place != Place::folder) use_up(fs, f.place == Place::no_space);
  struct stat before{};
  ASSERT_EQ(::stat((dir.path() / target).c_str(), &before), 0);
  // A reader of the earlier image, open through the run.
  std::ifstream reader(dir.path() / target, std::ios::binary);

  std::vector<std::string> command;
  if (f.tool == Tool::varek) {
    command = {varek_program, "run.par"};
  } else if (f.tool == Tool::threshold) {
    // The run's own threshold: the image the run writes.
    command = {threshold_program, "ti.out", target, "1e-5"};
  } else {
    command = {picture_program, "ti.out", "fs/p"};
  }
  const ProgramRun e = testing::run(dir.path(), command, f.launch);
  EXPECT_FALSE(e.signalled()) << "ended by signal " << e.signal;
  EXPECT_EQ(e.status, f.status) << e.err;
  if (!f.err.empty() && f.err[0] == '~') {
    EXPECT_NE(e.err.find(f.err.substr(1)), std::string::npos) << e.err;
    EXPECT_EQ(e.err.rfind("varek-picture: ", 0), 0u) << e.err;
  } else {
    EXPECT_EQ(e.err, f.err);
  }
  EXPECT_EQ(files_beside(fs), std::vector<std::string>{});
  const std::string now = read_file(dir.path() / target);
  struct stat after{};
  ASSERT_EQ(::stat((dir.path() / target).c_str(), &after), 0);
  std::stringstream held;
  held << reader.rdbuf();
  // What a reader of the earlier image reads, whatever became of its name.
  EXPECT_EQ(held.str(), earlier);
  if (f.left == Left::earlier) {
    EXPECT_EQ(now, earlier);
    EXPECT_EQ(after.st_ino, before.st_ino);
  } else {
    EXPECT_EQ(now, fresh_image(dir.path() / "ref", f.values, f.column));
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
  }
}

TEST(FaultsOfWriting, EachLeavesTheEarlierImageWholeOrTheFreshOne) {
  for (const Fault& f : faults()) {
    if (f.place == Place::folder) check(f);
  }
}

TEST(FaultsOfWriting, OnAFullFileSystemTheEarlierImageStaysWhole) {
  if (const std::string why = own_mount_namespace(); !why.empty()) GTEST_SKIP() << why;
  for (const Fault& f : faults()) {
    if (f.place != Place::folder) check(f);
  }
}

// A 100 x 100 x 10 model whose solves take a second or more with the
// straightforward kernel on one thread.
void slow_model(const TempFolder& dir) {
  std::string data = "slow\n1\nk\n";
  for (int b = 0; b < 100 * 100 * 10; ++b) data += std::to_string(1 + b * 7919 % 13) + "\n";
  dir.write("data.dat", data);
  dir.write("run.par", parameter_file("data.dat", "1", "t.out", "100 100 10", "0 0 0", "1 1 1",
                                      "1e-5"));
}

TEST(FaultsOfWriting, EachSignalThatEndsARunRemovesTheFileBeside) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(sig));
    TempFolder dir;
    slow_model(dir);
    dir.write("t.out", earlier);
    Launch slow;
    slow.environment = {{"VAREK_KERNEL", "reference"}, {"VAREK_THREADS", "1"}};
    Started started(dir.path(), {varek_program, "run.par"}, slow);
    ASSERT_TRUE(started.read_until(" flow simulating ... \n"));
    // The new training image is under way beside the earlier one.
    EXPECT_EQ(files_beside(dir.path()).size(), 1u);
    ::kill(started.pid(), sig);
    const ProgramRun e = started.end();
    EXPECT_TRUE(e.signalled()) << "exited with status " << e.status;
    EXPECT_EQ(e.signal, sig);
    EXPECT_EQ(dir.read("t.out"), earlier);
    EXPECT_EQ(files_beside(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace varek
