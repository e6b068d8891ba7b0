#pragma once

// A persistent pool of worker threads for the package's independent pieces
// of work (the columns of a Hessian). A thread costs tens of microseconds to
// start, so the pool is made once per model and kept; a job of n pieces is
// handed out piece by piece, and each piece writes only its own results, so
// that the results do not depend on the number of threads nor on which
// thread took which piece. Nothing run on a worker may touch R.

#include <atomic>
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
    // No worker is left: the new ones start from generation 0, as the state
    // of the jobs does, so that none takes a job that was never posted.
    stop_ = false;
    generation_ = 0;
    busy_ = 0;
    pieces_ = 0;
    next_.store(0);
    job_ = nullptr;
    for (int w = 1; w < threads; ++w) workers_.emplace_back([this, w] { serve(w); });
  }

  // Runs piece(i, slot) for i in 0 .. n-1, slot in 0 .. size()-1 naming the
  // thread (the caller is slot 0), and returns when every piece is done.
  // `piece` must not throw.
  void run(int n, const std::function<void(int, int)>& piece) {
    if (workers_.empty() || n <= 1) {
      for (int i = 0; i < n; ++i) piece(i, 0);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &piece;
      pieces_ = n;
      next_.store(0);
      busy_ = static_cast<int>(workers_.size());
      ++generation_;
    }
    wake_.notify_all();
    take(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  void take(int slot) {
    for (int i = next_.fetch_add(1); i < pieces_; i = next_.fetch_add(1)) (*job_)(i, slot);
  }

  void serve(int slot) {
    unsigned long seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      take(slot);
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  void stopWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int, int)>* job_ = nullptr;
  int pieces_ = 0;
  std::atomic<int> next_{0};
  int busy_ = 0;
  unsigned long generation_ = 0;
  bool stop_ = false;
};

}  // namespace cohmix::model
