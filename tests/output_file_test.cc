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
#include <sys/wait.h>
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

extern char** environ;

namespace varek {
namespace {

using testing::parameter_file;
using testing::ProgramRun;
using testing::TempFolder;

// Starts `program` in `folder` with `args` and the test's environment plus
// `env` ("NAME=value"). Standard output is `out`, standard error the folder's
// .stderr, standard input empty; the signals have their default actions and
// none is blocked, as for a program a shell starts in the foreground.
pid_t start(const TempFolder& folder, const std::string& program,
            const std::vector<std::string>& args, int out,
            const std::vector<std::string>& env = {}) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; ++e) settings.emplace_back(*e);
  settings.insert(settings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string dir = folder.path().string();
  const std::string err = (folder.path() / ".stderr").string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(dir.c_str()) != 0 || in < 0 || e < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

// A whole run with standard output into a file of the folder.
ProgramRun run(const TempFolder& folder, const std::string& program,
               const std::vector<std::string>& args) {
  const std::string out_path = (folder.path() / ".stdout").string();
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(out, 0);
  const int raw = wait_for(start(folder, program, args, out));
  ::close(out);
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = folder.read(".stdout");
  r.err = folder.read(".stderr");
  std::filesystem::remove(out_path);
  std::filesystem::remove(folder.path() / ".stderr");
  return r;
}

// Reads from `fd` until `marker` has been read or the writer is gone.
std::string read_until(int fd, const std::string& marker) {
  std::string got;
  char buffer[4096];
  while (got.find(marker) == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The files that runs are writing beside the files they replace.
std::vector<std::string> files_beside(const TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = e.path().filename().string();
    if (name.find(".varek-") != std::string::npos) names.push_back(name);
  }
  return names;
}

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
const std::vector<std::string> slow_settings = {"VAREK_KERNEL=reference", "VAREK_THREADS=1"};

const std::string block_size_echo =
    " block size of x, y, z =            1           1           1\n";

TEST(TrainingImageFile, ARunReplacesItWithTheBytesOfAFreshOneAndKeepsItsMode) {
  TempFolder dir;
  small_model(dir, "fresh.out", "fresh.par");
  small_model(dir, "t.out");
  ASSERT_EQ(run(dir, varek, {"fresh.par"}).status, 0);
  dir.write("t.out", earlier);
  ::chmod((dir.path() / "t.out").c_str(), 0604);
  const ProgramRun r = run(dir, varek, {"p.par"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("t.out"), dir.read("fresh.out"));
  EXPECT_EQ(mode_of(dir.path() / "t.out"), 0604u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(dir.path() / "fresh.out"), 0666u & ~mask);
  EXPECT_TRUE(files_beside(dir).empty());
}

TEST(TrainingImageFile, DevicesAndLinksAreWrittenInPlace) {
  TempFolder dir;
  small_model(dir, "fresh.out", "fresh.par");
  ASSERT_EQ(run(dir, varek, {"fresh.par"}).status, 0);
  small_model(dir, "link.out");
  dir.write("target.out", earlier);
  std::filesystem::create_symlink("target.out", dir.path() / "link.out");
  ProgramRun r = run(dir, varek, {"p.par"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.out"));
  EXPECT_EQ(dir.read("target.out"), dir.read("fresh.out"));

  if (::access("/dev/null", W_OK) != 0) GTEST_SKIP() << "no /dev/null here";
  small_model(dir, "/dev/null");
  r = run(dir, varek, {"p.par"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" writing out TI file\n"), std::string::npos);
  struct stat info{};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_TRUE(files_beside(dir).empty());
}

void expect_refused_before_the_solves(const TempFolder& dir, const std::string& ti, int status,
                                      const std::string& message) {
  const ProgramRun r = run(dir, varek, {"p.par"});
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "varek: severe (" + std::to_string(status) + "): " + message + ", unit 2, file " +
                       ti + "\n");
  // The echo of the parameters, and nothing after it.
  ASSERT_GE(r.out.size(), block_size_echo.size());
  EXPECT_EQ(r.out.substr(r.out.size() - block_size_echo.size()), block_size_echo) << r.out;
  EXPECT_EQ(r.out.find("flow simulating"), std::string::npos);
  EXPECT_TRUE(files_beside(dir).empty());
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
    const ProgramRun r = run(dir, varek, {"p.par"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find("flow simulating"), std::string::npos);
    EXPECT_EQ(dir.read("t.out"), earlier);
    EXPECT_TRUE(files_beside(dir).empty());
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
    const std::string& program;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {varek, {"p.par"}, 38, "varek: severe (38): error during write, unit 6, file stdout\n"},
      {picture, {"ti.out"}, 1, "varek-picture: standard output: cannot write (Broken pipe)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);  // no reader, from the start
    const int raw = wait_for(start(dir, c.program, c.args, p[1]));
    ::close(p[1]);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(dir.read(".stderr"), c.err);
  }
  EXPECT_EQ(dir.read("t.out"), earlier);
  EXPECT_TRUE(files_beside(dir).empty());
  EXPECT_FALSE(dir.exists("ti.vti"));
}

TEST(BrokenPipe, AtWritingOutTheTrainingImageTheEarlierOneSurvives) {
  TempFolder dir;
  small_model(dir, "t.out");
  const ProgramRun fresh = run(dir, varek, {"p.par"});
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
  const pid_t pid = start(dir, varek, {"p.par"}, p[1]);
  ::close(p[1]);
  // Until the pipe is full (or the run has ended, which fails below). The
  // deadline only keeps a broken build from hanging the suite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int held = 0;
  int raw = 0;
  bool ended = false;
  while (::ioctl(p[0], FIONREAD, &held) == 0 && held < page &&
         std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(held, page);
  ::close(p[0]);
  if (!ended) raw = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 38);
  EXPECT_EQ(dir.read(".stderr"), "varek: severe (38): error during write, unit 6, file stdout\n");
  EXPECT_EQ(dir.read("t.out"), earlier);
  EXPECT_TRUE(files_beside(dir).empty());
}

TEST(Interrupted, ASignalDuringTheSolvesLeavesTheEarlierTrainingImage) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(::strsignal(sig));
    TempFolder dir;
    slow_model(dir, "t.out");
    dir.write("t.out", earlier);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    const pid_t pid = start(dir, varek, {"p.par"}, p[1], slow_settings);
    ::close(p[1]);
    const std::string seen = read_until(p[0], " flow simulating ... \n");
    EXPECT_NE(seen.find(" flow simulating ... \n"), std::string::npos) << seen;
    // The new training image is under way beside the earlier one.
    EXPECT_EQ(files_beside(dir).size(), 1u);
    ::kill(pid, sig);
    read_until(p[0], "no such line");  // to the end of the run's output
    ::close(p[0]);
    const int raw = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(raw)) << "exited with status " << WEXITSTATUS(raw);
    EXPECT_EQ(WTERMSIG(raw), sig);
    EXPECT_EQ(dir.read("t.out"), earlier);
    EXPECT_TRUE(files_beside(dir).empty());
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
    const ProgramRun r = run(dir, varek, {c.par});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The console echo shows the names as they are.
    EXPECT_NE(r.out.find(" " + c.data + " "), std::string::npos) << r.out;
  }

  TempFolder dir;
  dir.write("p\x01.par", "no header\n");
  ProgramRun r = run(dir, varek, {"p\x01.par"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "varek: parameter file p?.par has no line beginning with \"STAR\" to end its header; "
            "no value was read\n");
  r = run(dir, picture, {"ti\r.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "varek-picture: ti?.out: no such file\n");
  dir.write("bad\t.out", "title\n2 1 1 1\na\nb\n1 abc\n");
  r = run(dir, picture, {"bad\t.out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "varek-picture: bad?.out, record 5: a block record holds an indicator (0 or 1) and "
            "a flow, found \"1 abc\"\n");
}

}  // namespace
}  // namespace varek
