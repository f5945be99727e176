// The run's threads: every part of a job runs once, on the thread the job
// names, all parts at the same time; teams of the pool run jobs of their own
// side by side; and a pool the system gives fewer threads still runs every
// part.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "worker_pool.h"

namespace varek::core {
namespace {

// The parts of one job run at the same time: each waits until all have
// started (a pool that ran them one after another would never return).
void wait_for_all(std::atomic<int>& started, int all) {
  started.fetch_add(1);
  while (started.load() < all) std::this_thread::yield();
}

TEST(WorkerPool, EveryPartOnceSideBySideThreadZeroHere) {
  WorkerPool pool(4);
  ASSERT_EQ(pool.threads(), 4);
  std::vector<int> calls(4, 0);  // plain values: each part writes its own
  std::vector<std::thread::id> ids(4);
  std::atomic<int> started{0};
  pool.team().run(4, [&](int k) {
    wait_for_all(started, 4);
    ++calls[static_cast<std::size_t>(k)];
    ids[static_cast<std::size_t>(k)] = std::this_thread::get_id();
  });
  EXPECT_EQ(calls, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(ids[0], std::this_thread::get_id());
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::size_t b = a + 1; b < 4; ++b) EXPECT_NE(ids[a], ids[b]);
  }
  // The same thread for the same part, job after job; fewer parts leave the
  // others out.
  std::vector<std::thread::id> again(4);
  for (int parts : {2, 1, 4, 3}) {
    pool.team().run(parts, [&](int k) {
      again[static_cast<std::size_t>(k)] = std::this_thread::get_id();
    });
  }
  EXPECT_EQ(again, ids);
}

TEST(WorkerPool, ParallelForCoversTheRangeOnce) {
  WorkerPool pool(5);
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
    for (const std::size_t grain : {std::size_t{1}, std::size_t{3}, std::size_t{5000}}) {
      std::vector<int> seen(n, 0);
      std::atomic<int> ranges{0};
      pool.parallel_for(n, grain, [&](std::size_t b, std::size_t e) {
        ranges.fetch_add(1);
        for (std::size_t i = b; i < e; ++i) ++seen[i];
      });
      EXPECT_EQ(seen, std::vector<int>(n, 1)) << n << " by " << grain;
      EXPECT_LE(ranges.load(), 5);
      if (n > 0 && n < grain) {
        EXPECT_EQ(ranges.load(), 1);
      }
    }
  }
}

// Two teams, each from its first thread, run jobs of their own at the same
// time, as the solves side by side do; each team's parts run on its own
// threads only.
TEST(WorkerPool, TeamsRunJobsOfTheirOwnSideBySide) {
  WorkerPool pool(5);
  const int sizes[] = {2, 3};
  const std::vector<ThreadTeam> teams = pool.team().split(sizes);
  ASSERT_EQ(teams.size(), 2u);
  std::vector<std::thread::id> ids(5);
  std::atomic<int> started{0};
  ThreadTeam::run_each(teams, [&](int t) {
    const ThreadTeam& team = teams[static_cast<std::size_t>(t)];
    const int offset = t == 0 ? 0 : 2;
    for (int round = 0; round < 20; ++round) {
      team.run(team.size(), [&](int k) {
        if (round == 0) wait_for_all(started, 5);  // all five threads at once
        ids[static_cast<std::size_t>(offset + k)] = std::this_thread::get_id();
      });
    }
  });
  EXPECT_EQ(ids[0], std::this_thread::get_id());
  for (std::size_t a = 0; a < 5; ++a) {
    for (std::size_t b = a + 1; b < 5; ++b) EXPECT_NE(ids[a], ids[b]);
  }
}

// With a limit on the threads a user may start, the pool has the threads the
// system gave, down to the calling thread alone, and still runs every part
// of what it is given. In a child, so that the limit stays there.
TEST(WorkerPool, FewerThreadsThanAskedForWhenTheSystemSaysNo) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit binds every user but root: root runs the child as nobody.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(77);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(77);
    WorkerPool pool(8);
    if (pool.threads() != 1) _exit(3);
    std::vector<int> seen(100, 0);
    pool.parallel_for(100, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) ++seen[i];
    });
    _exit(seen == std::vector<int>(100, 1) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the child could not take a limit on its threads";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace varek::core
