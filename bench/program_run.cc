#include "program_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench_solves.h"
#include "files.h"
#include "launch.h"

namespace varek::bench {

long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool same_contents(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    const std::streamsize na = fa.gcount(), nb = fb.gcount();
    if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
      return false;
    }
    if (na == 0) return true;
  }
}

// Read while the program runs: the rusage of a forked child also counts
// what the parent held before the program was started in it. The kernel
// keeps at most 15 characters of the name.
long read_peak_kib(pid_t pid, const std::string& program) {
  std::string name = program.substr(program.find_last_of('/') + 1).substr(0, 15);
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool running = false;
  while (std::getline(in, line)) {
    if (line.rfind("Name:", 0) == 0) {
      const std::size_t at = line.find_first_not_of(" \t", 5);
      running = at != std::string::npos && line.substr(at) == name;
    }
    if (running && line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

namespace {

// The value after `key` in the program's times line, 0 when there is none.
double time_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + key.size());
}

}  // namespace

RunResult run_program(const std::string& program, const std::string& folder,
                      const std::string& par, const std::vector<std::string>& env,
                      const std::string& console, const std::string& image,
                      const std::vector<std::string>& options) {
  RunResult r;
  std::remove(image.c_str());
  testing::Launch launch;
  launch.environment = {{"VAREK_KERNEL", ""}, {"VAREK_THREADS", ""}};
  for (const std::string& e : env) {
    const std::size_t eq = e.find('=');
    launch.environment.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
  }
  launch.environment.emplace_back("VAREK_TIMES", "1");
  launch.out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  launch.err = ::open((console + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  std::vector<std::string> command = {program};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(par);
  if (launch.out >= 0 && launch.err >= 0) {
    const auto t0 = Clock::now();
    long peak_kib = -1;
    testing::Started started(folder, command, launch);
    while (!started.has_ended()) {
      const long kib = read_peak_kib(started.pid(), program);
      if (kib > peak_kib) peak_kib = kib;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.seconds = seconds_since(t0);
    const testing::ProgramRun ran = started.end();
    r.peak_kib = peak_kib >= 0 ? peak_kib : ran.peak_kb;
    r.status = ran.status;
  }
  for (const int fd : {launch.out, launch.err}) {
    if (fd >= 0) ::close(fd);
  }
  const std::string times = testing::read_file(console + ".err");
  r.read_s = time_after(times, "reading data ");
  r.solve_s = time_after(times, "solving ");
  r.flows_s = time_after(times, "block flows ");
  r.write_s = time_after(times, "writing TI ");
  r.all_s = time_after(times, "all ");
  return r;
}

}  // namespace varek::bench
