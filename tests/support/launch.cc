/*
 * Runs a program in a child process and collects its output, exit and peak memory. The constructor
 * prepares arguments, environment, input and pipes, then forks; the child sets itself up and execs
 * while the parent keeps the pipes' read ends. read() polls both pipes and take() moves bytes into
 * out_ and err_, marking a finished descriptor with -1. waited() stores the exit and sets ended_,
 * which keeps a reaped process from being waited for again. end() drains the pipes before it
 * waits, since a child blocked on a full pipe would never exit.
 */
#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"

extern char** environ;

namespace varek::testing {

namespace {

// The test's environment with `changes` made: built before the fork, so that
// the child does no more than it must between fork and exec.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string setting = *e;
    const std::string name = setting.substr(0, setting.find('='));
    bool changed = false;
    for (const auto& c : changes) changed = changed || c.first == name;
    if (!changed) settings.push_back(setting);
  }
  // Where a name is changed more than once, the last change holds.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < changes.size(); ++j) later = later || changes[j].first == changes[i].first;
    // An empty value adds nothing, and the loop above has already dropped the inherited setting,
    // so the name ends up unset. With A=1 followed by A="", the first is skipped as superseded and
    // the second as empty.
    if (!later && !changes[i].second.empty()) settings.push_back(changes[i].first + "=" + changes[i].second);
  }
  return settings;
}

// Standard input's bytes in a file of memory, read from its start.
int input_of(const std::string& bytes) {
  if (bytes.empty()) return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A file takes input of any length before a reader exists, where a pipe would block once full.
  const int fd = ::memfd_create("standard input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  // The child inherits this descriptor's offset, so without the rewind it would start reading at
  // the end.
  if (!write_all(fd, bytes) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Started::Started(const std::filesystem::path& folder, const std::vector<std::string>& command,
                 const Launch& launch) {
  // argv and envp point into these strings, so neither vector may change or go away before the
  // exec.
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = environment_with(launch.environment);
  std::vector<char*> envp;
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string dir = folder.string();
  const int in = input_of(launch.input);
  // An entry stays -1 where the caller gave a descriptor. Close-on-exec drops the original pipe
  // ends at exec; the dup2 copies on 1 and 2 stay open.
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((launch.out < 0 && ::pipe2(out, O_CLOEXEC) != 0) ||
      (launch.err < 0 && ::pipe2(err, O_CLOEXEC) != 0) || in < 0 || words.empty()) {
    for (const int fd : {in, out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    result_.err = "the program could not be started: no pipe, input or command";
    // pid_ is still -1 here; ended_ keeps end() and the destructor from waiting for it.
    ended_ = true;
    return;
  }
  const int child_out = launch.out >= 0 ? launch.out : out[1];
  const int child_err = launch.err >= 0 ? launch.err : err[1];
  pid_ = ::fork();
  if (pid_ == 0) {
    if (!launch.group_procs.empty()) {
      const std::string id = std::to_string(::getpid());
      const int fd = ::open(launch.group_procs.c_str(), O_WRONLY | O_CLOEXEC);
      const bool joined =
          fd >= 0 && ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size());
      if (fd < 0 || ::close(fd) != 0 || !joined) ::_exit(124);
    }
    // A relative program path is resolved after this chdir, so against `folder`, while group_procs
    // was opened from the test's own directory.
    if (::chdir(dir.c_str()) != 0 || ::dup2(in, STDIN_FILENO) < 0 ||
        ::dup2(child_out, STDOUT_FILENO) < 0 || ::dup2(child_err, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    for (const int fd : launch.closed) ::close(fd);
    // Ignored signals and the signal mask survive an exec, so both are reset here.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) {
      ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const auto limit = [](int resource, std::optional<rlim_t> bytes) {
      if (!bytes) return;
      // Soft and hard limits are both set, so an unprivileged program cannot raise them again.
      const rlimit l{*bytes, *bytes};
      if (::setrlimit(resource, &l) != 0) ::_exit(125);
    };
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_FSIZE, launch.file_size);
    limit(RLIMIT_STACK, launch.stack);
    limit(RLIMIT_AS, launch.address_space);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
  // While the parent held a write end, read() would never see the end of the pipe. A descriptor
  // given by the caller is left open.
  if (out[1] >= 0) ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (pid_ < 0) {
    result_.err = std::string("the program could not be started: fork: ") + std::strerror(errno);
    ended_ = true;
  }
}

Started::~Started() {
  if (pid_ > 0 && !ended_) end();
  for (const int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void Started::take(int& fd, std::string& to) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    // One read per call, so the caller can turn to the other pipe between chunks.
    to.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
}

bool Started::read_until(const std::string& marker) {
  read(&marker);
  return out_.find(marker) != std::string::npos;
}

void Started::read(const std::string* marker) {
  // The whole of out_ is searched, so a marker split between two reads is still found.
  while ((marker == nullptr || out_.find(*marker) == std::string::npos) &&
         (out_fd_ >= 0 || err_fd_ >= 0)) {
    // poll() skips negative descriptors, so a finished pipe can stay in the array.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and take() must
    // then run to see its end.
    if (out_fd_ >= 0 && fds[0].revents != 0) take(out_fd_, out_);
    if (err_fd_ >= 0 && fds[1].revents != 0) take(err_fd_, err_);
  }
}

void Started::waited(int raw, const rusage& usage) {
  ended_ = true;
  // Exit code 3 gives status 3 and signal 0; a kill by signal 9 gives status -1 and signal 9.
  result_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result_.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  result_.peak_kb = usage.ru_maxrss;
}

bool Started::has_ended() {
  if (ended_) return true;
  int raw = 0;
  rusage usage{};
  // WNOHANG returns 0 while the program runs. Output may still be in the pipes after it has ended;
  // end() reads it.
  if (::wait4(pid_, &raw, WNOHANG, &usage) == pid_) waited(raw, usage);
  return ended_;
}

ProgramRun Started::end() {
  read(nullptr);
  if (!ended_) {
    int raw = 0;
    rusage usage{};
    pid_t got;
    while ((got = ::wait4(pid_, &raw, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (got == pid_) {
      waited(raw, usage);
    } else {
      ended_ = true;
    }
  }
  ProgramRun r = result_;
  // result_ itself is not changed, so a second end() returns the same run. Its err holds only a
  // start failure's message.
  r.out = out_ + r.out;
  r.err = err_ + r.err;
  return r;
}

ProgramRun run(const std::filesystem::path& folder, const std::vector<std::string>& command,
               const Launch& launch) {
  Started started(folder, command, launch);
  return started.end();
}

ProgramRun run_shell(const std::filesystem::path& folder, const std::string& command,
                     const Launch& launch) {
  return run(folder, {"/bin/sh", "-c", command}, launch);
}

}  // namespace varek::testing
