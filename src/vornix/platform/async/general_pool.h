// GeneralPool: the stand-in for the platform's general pool of threads, on which coroutines go on
// when they must not go on on the thread that completed what they waited for (a stream's
// delivering thread, inside its callback). `GeneralPool::shared()` is one process-wide pool of
// kSharedThreads threads, started on first use and joined at exit after it has run every job
// queued by then. A coroutine hops to a pool with `co_await pool.schedule()`; a continuation made
// with `withContinuation(label, pool, body)` resumes its awaiter there.
//
//   vornix::Task<void> work() {
//     co_await vornix::GeneralPool::shared().schedule();  // from here on a pool thread
//     ...
//   }
//
// Jobs run in the order they were posted, each until it next suspends. A job that blocks its
// thread (syncWait on work that needs the pool) holds one of the few threads: with all of them
// blocked the pool stops, and at exit the join waits for them. Nothing may be posted to the
// shared pool once static destruction has begun.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace vornix {

class GeneralPool {
 public:
  static constexpr std::size_t kSharedThreads = 4;

  // A suspended coroutine waiting for a pool thread. It lives in whatever posts it (an awaiter,
  // a continuation's state), so posting allocates nothing and cannot fail.
  struct Job {
    std::coroutine_handle<> handle;
    Job* next = nullptr;
  };

  explicit GeneralPool(std::size_t threadCount) {
    try {
      threads_.reserve(threadCount);
      for (std::size_t i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { run(); });
      }
    } catch (...) {
      stopAndJoin();  // the threads already started
      throw;
    }
  }
  GeneralPool(const GeneralPool&) = delete;
  GeneralPool& operator=(const GeneralPool&) = delete;

  // Runs every job queued so far, and those they queue, then joins the threads.
  ~GeneralPool() { stopAndJoin(); }

  static GeneralPool& shared() {
    static GeneralPool pool(kSharedThreads);
    return pool;
  }

  // Queues `job`, which must stay alive and untouched until its coroutine has been resumed.
  void post(Job& job) noexcept {
    job.next = nullptr;
    {
      std::lock_guard lock(mutex_);
      (tail_ != nullptr ? tail_->next : head_) = &job;
      tail_ = &job;
    }
    wake_.notify_one();
  }

  // `co_await pool.schedule()` suspends the coroutine and resumes it on a pool thread.
  auto schedule() noexcept {
    struct Hop {
      GeneralPool& pool;
      Job job;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> awaiting) noexcept {
        job.handle = awaiting;
        pool.post(job);
      }
      void await_resume() const noexcept {}
    };
    return Hop{*this, {}};
  }

  // True on this pool's own threads.
  bool runsOnPoolThread() const noexcept { return current() == this; }

 private:
  static const GeneralPool*& current() noexcept {
    thread_local const GeneralPool* pool = nullptr;
    return pool;
  }

  void stopAndJoin() noexcept {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  void run() {
    current() = this;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return head_ != nullptr || stopping_; });
      if (head_ == nullptr) {
        return;  // stopping, and nothing left to run
      }
      Job* job = head_;
      head_ = job->next;
      if (head_ == nullptr) {
        tail_ = nullptr;
      }
      const std::coroutine_handle<> handle = job->handle;  // `job` may end with the resume
      lock.unlock();
      handle.resume();
      lock.lock();
    }
  }

  std::mutex mutex_;  // guards the queue and stopping_
  std::condition_variable wake_;
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vornix
