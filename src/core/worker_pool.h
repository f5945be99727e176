// The run's threads: started once, shared by every stage that splits its
// work (reading the data file, assembling the systems, the line solves, the
// block flows, laying out the training image's records).
//
// Thread 0 is the thread that made the pool; threads 1 .. threads() - 1 are
// its workers, each waiting in a mailbox of its own between jobs. A job is
// handed to a set of threads at once and every part of it runs at the same
// time on a thread of its own, so parts may wait on one another (the line
// solver's threads do, once per step). Which thread runs which part is
// fixed, so a job may hand parts of its own to threads it owns: a ThreadTeam
// is a range of the pool's threads, and the solves that run side by side
// each run on a team of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace varek::core {

class ThreadTeam;

class WorkerPool {
 public:
  // Starts threads - 1 workers. A worker the system will not start (a limit
  // on threads or on address space) is not an error: the pool then has the
  // threads that did start, down to the calling thread alone, and every
  // stage gives the same bits with them. Precondition: threads >= 1.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Every thread of the pool, for a caller on thread 0.
  ThreadTeam team();

  // Calls body(begin, end) on consecutive ranges covering [0, n), at most one
  // per thread, each of at least `grain` elements (one range on the calling
  // thread when n is small). Returns when all are done. For a caller on
  // thread 0, one job at a time.
  void parallel_for(std::size_t n, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& body);

  // Calls job(k) on thread threads[k] for every k, job(0) on the calling
  // thread, which must be threads[0]; returns when every call has returned,
  // with everything they wrote visible. The threads other than the caller's
  // must be idle: owned by the caller and running no other part.
  void run_on(std::span<const int> threads, const std::function<void(int)>& job);

 private:
  friend class ThreadTeam;
  struct Mailbox;
  void worker_main(Mailbox& box);
  // run_on for threads first .. first + parts - 1.
  void run_range(int first, int parts, const std::function<void(int)>& job);
  // Hands part `part` of job to worker `thread`, which counts `running` down
  // when it is done.
  void post(int thread, int part, const std::function<void(int)>& job,
            std::atomic<int>& running);
  // Runs part 0 here and waits until `running` is zero.
  static void finish(const std::function<void(int)>& job, std::atomic<int>& running);

  std::vector<std::unique_ptr<Mailbox>> boxes_;  // boxes_[t - 1] is thread t's
  std::vector<std::thread> workers_;
};

// Threads first .. first + size() - 1 of a pool. A team is used from its
// first thread, which runs part 0 of each of its jobs.
class ThreadTeam {
 public:
  ThreadTeam(WorkerPool& pool, int first, int size) : pool_(&pool), first_(first), size_(size) {}

  int size() const { return size_; }
  WorkerPool& pool() const { return *pool_; }

  // Calls job(k) for k = 0 .. parts - 1 on thread first + k, job(0) on the
  // calling thread; returns when all have returned. Precondition:
  // 1 <= parts <= size().
  void run(int parts, const std::function<void(int)>& job) const;

  // Consecutive teams of the given sizes out of this one, in order.
  // Precondition: the sizes are >= 1 and add up to at most size().
  std::vector<ThreadTeam> split(std::span<const int> sizes) const;

  // Calls job(i) for each team i on its first thread, job(0) on the calling
  // thread (the first of teams[0]); returns when all have returned. Each job
  // may run its team's jobs.
  static void run_each(std::span<const ThreadTeam> teams, const std::function<void(int)>& job);

 private:
  WorkerPool* pool_;
  int first_;
  int size_;
};

}  // namespace varek::core
