// The machine's memory bandwidth as a plain loop sees it, for comparison with
// the bytes a sweep of the line solver moves (varek-lsor-bench): each thread
// streams its share of two float arrays, p[i] = 0.9f * p[i] + c[i] (read 8
// bytes, write 4 a value, as a sweep reads a record field and reads and
// writes a pressure), over and over.
//
//   varek-stream-bench [--threads N,N,..] [--megabytes N,N,..]
//
// Sizes: by default 13 MB (about one 480 000-block solve's pressures and
// records: within the 32 MiB L3) and 1300 MB (far beyond it). Threads: by
// default 1, 2, 4, 8 and the machine's. Each figure is the best of 5 passes
// of about 0.2 s, in GB/s of bytes read and written.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<long> parse_list(const std::string& list) {
  std::vector<long> out;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    out.push_back(std::max(1L, std::atol(list.substr(at, comma - at).c_str())));
    at = comma + 1;
  }
  return out;
}

// One pass of `reps` loops over [begin, end).
void stream(float* p, const float* c, std::size_t begin, std::size_t end, int reps) {
  for (int r = 0; r < reps; ++r) {
    for (std::size_t i = begin; i < end; ++i) p[i] = 0.9f * p[i] + c[i];
  }
}

double bandwidth(std::size_t n, int threads) {
  std::vector<float> p(n, 1.0f), c(n, 0.5f);
  // Loops per pass: about 0.2 s at 20 GB/s for the whole, at least one.
  const double bytes_per_loop = 12.0 * static_cast<double>(n);
  const int reps = std::max(1, static_cast<int>(4e9 / bytes_per_loop));
  double best = 0.0;
  for (int pass = 0; pass < 5; ++pass) {
    std::barrier sync(threads + 1);
    std::vector<std::thread> team;
    for (int k = 0; k < threads; ++k) {
      team.emplace_back([&, k] {
        const std::size_t b = n * static_cast<std::size_t>(k) / threads;
        const std::size_t e = n * static_cast<std::size_t>(k + 1) / threads;
        stream(p.data(), c.data(), b, e, 1);  // its share into its caches first
        sync.arrive_and_wait();
        stream(p.data(), c.data(), b, e, reps);
        sync.arrive_and_wait();
      });
    }
    sync.arrive_and_wait();
    const auto t0 = std::chrono::steady_clock::now();
    sync.arrive_and_wait();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto& t : team) t.join();
    best = std::max(best, bytes_per_loop * reps / s / 1e9);
  }
  volatile float sink = p[n / 2];
  (void)sink;
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long hw = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<long> threads = {1, 2, 4, 8};
  if (hw > 8) threads.push_back(hw);
  std::vector<long> megabytes = {13, 1300};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) threads = parse_list(argv[++i]);
    else if (a == "--megabytes" && i + 1 < argc) megabytes = parse_list(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--threads N,N,..] [--megabytes N,N,..]\n", argv[0]);
      return 2;
    }
  }
  std::printf("stream p[i] = 0.9f * p[i] + c[i]: GB/s read and written (best of 5)\n\n");
  std::printf("%10s", "size");
  for (long t : threads) std::printf(" %7ld thr", t);
  std::printf("\n");
  for (long mb : megabytes) {
    const std::size_t n = static_cast<std::size_t>(mb) * 1000000 / 8;  // two arrays
    std::printf("%7ld MB", mb);
    for (long t : threads) {
      std::printf(" %8.1f   ", bandwidth(n, static_cast<int>(t)));
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  return 0;
}
