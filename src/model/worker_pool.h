#pragma once

// A persistent pool of worker threads for the package's independent pieces
// of work (the columns of a Hessian, the blocks of a gradient's rows). A
// thread costs tens of microseconds to start, so the pool is made once per
// model and kept; a job of n pieces is handed out piece by piece, and each
// piece writes only its own results, so that the results do not depend on
// the number of threads nor on which thread took which piece. Nothing run
// on a worker may touch R.
//
// Small jobs come often (a gradient every few hundred microseconds while an
// optimiser runs) and a sleeping thread takes tens of microseconds to wake,
// as long as the job itself. So a job takes at most n - 1 workers besides
// the caller (its seats) and the caller waits for those alone; a worker
// that has finished a piece watches for the next job for a while
// (kWatch) before it sleeps, and the caller watches for its workers to
// finish before it sleeps.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cohmix::model {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stopWorkers(); }

  // Threads that take part in a job, the calling thread included.
  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Grows or shrinks the pool to `threads` (>= 1) taking part. May throw
  // std::system_error or std::bad_alloc; the pool is then left smaller.
  void resize(int threads) {
    if (threads < 1) threads = 1;
    if (threads == size()) return;
    stopWorkers();
    // No worker is left: the new ones start from the generation of the last
    // job, so that none takes a job that was never posted.
    stop_.store(false);
    seats_.store(0);
    busy_.store(0);
    const unsigned long now = generation_.load();
    for (int w = 1; w < threads; ++w) workers_.emplace_back([this, w, now] { serve(w, now); });
  }

  // Runs piece(i, slot) for i in 0 .. n-1, slot in 0 .. size()-1 naming the
  // thread (the caller is slot 0), and returns when every piece is done.
  // `piece` must not throw.
  void run(int n, const std::function<void(int, int)>& piece) {
    if (workers_.empty() || n <= 1) {
      for (int i = 0; i < n; ++i) piece(i, 0);
      return;
    }
    const int helpers = n - 1 < static_cast<int>(workers_.size()) ? n - 1 : static_cast<int>(workers_.size());
    // No worker is at a piece (the last job's caller waited for them all):
    // the job is set, then its seats, then it is posted.
    job_ = &piece;
    pieces_ = n;
    next_.store(0);
    busy_.store(helpers);
    seats_.store(helpers);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      generation_.fetch_add(1);
    }
    // As many wake-ups as seats, for the workers asleep (a worker woken
    // without one sleeps again).
    for (int w = 0; w < helpers; ++w) wake_.notify_one();
    take(0);
    // Every piece has been taken: the seats no worker has claimed are given
    // up, and the caller waits for the workers still at a piece.
    const int unclaimed = seats_.exchange(0);
    if (unclaimed > 0) busy_.fetch_sub(unclaimed);
    if (!watch([this] { return busy_.load() == 0; })) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return busy_.load() == 0; });
    }
    job_ = nullptr;
  }

 private:
  // How long a thread watches for what it waits for before it sleeps.
  static constexpr std::chrono::microseconds kWatch{200};

  // Whether ready() came true within kWatch.
  template <typename Ready>
  static bool watch(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int i = 0;; ++i) {
      if (ready()) return true;
      if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
  }

  void take(int slot) {
    for (int i = next_.fetch_add(1); i < pieces_; i = next_.fetch_add(1)) (*job_)(i, slot);
  }

  void serve(int slot, unsigned long seen) {
    for (;;) {
      auto posted = [&] { return stop_.load() || generation_.load() != seen; };
      if (!watch(posted)) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, posted);
      }
      if (stop_.load()) return;
      seen = generation_.load();
      // A seat of the job posted last, if one is left; else the next job.
      int free = seats_.load();
      while (free > 0 && !seats_.compare_exchange_weak(free, free - 1)) {
      }
      if (free <= 0) continue;
      take(slot);
      if (busy_.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  void stopWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Written by the caller before the seats of a job, read by the workers
  // that hold one.
  const std::function<void(int, int)>* job_ = nullptr;
  int pieces_ = 0;
  std::atomic<int> next_{0};
  std::atomic<int> seats_{0};  // workers the current job may still take
  std::atomic<int> busy_{0};   // its seats not yet done
  std::atomic<unsigned long> generation_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace cohmix::model
