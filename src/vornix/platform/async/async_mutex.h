// AsyncMutex: mutual exclusion for coroutines that may suspend while they hold it and go on on
// another thread (a std::mutex must be unlocked on the thread that locked it). A coroutine
// that finds it held is suspended, not blocked, and is resumed on the general pool once it is
// its turn; turns are given in the order asked for.
//
//   vornix::AsyncMutex uploads;
//   vornix::Task<void> upload() {
//     vornix::AsyncMutex::Guard held = co_await uploads.lock();
//     co_await connector.send(...);  // no other holder until `held` goes
//   }
//
// Safe from any thread. The mutex must outlive its guards and its waiters.
#pragma once

#include <coroutine>
#include <mutex>
#include <utility>

#include "vornix/platform/async/general_pool.h"

namespace vornix {

class AsyncMutex {
 public:
  // Holds the mutex until destroyed (or moved from).
  class [[nodiscard]] Guard {
   public:
    Guard() noexcept = default;
    explicit Guard(AsyncMutex& mutex) noexcept : mutex_(&mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() noexcept {
      if (mutex_ != nullptr) {
        std::exchange(mutex_, nullptr)->unlock();
      }
    }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // `co_await mutex.lock()` gives a Guard once the mutex is this coroutine's.
  auto lock() noexcept {
    struct Awaiter {
      AsyncMutex& mutex;
      Waiter waiter{};
      bool await_ready() noexcept { return mutex.tryLock(); }
      bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
        waiter.job.handle = awaiting;
        return mutex.enqueue(waiter);
      }
      Guard await_resume() noexcept { return Guard(mutex); }
    };
    return Awaiter{*this};
  }

  bool tryLock() noexcept {
    std::lock_guard lock(mutex_);
    if (locked_) {
      return false;
    }
    locked_ = true;
    return true;
  }

 private:
  struct Waiter {
    GeneralPool::Job job;
    Waiter* next = nullptr;
  };

  // Queues `waiter` unless the mutex came free meanwhile (then it is taken, and false given).
  bool enqueue(Waiter& waiter) noexcept {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      return false;
    }
    (tail_ != nullptr ? tail_->next : head_) = &waiter;
    tail_ = &waiter;
    return true;
  }

  // Hands the mutex to the first waiter, which goes on on the general pool, not inside the
  // holder's guard.
  void unlock() noexcept {
    Waiter* next = nullptr;
    {
      std::lock_guard lock(mutex_);
      next = head_;
      if (next == nullptr) {
        locked_ = false;
        return;
      }
      head_ = next->next;
      if (head_ == nullptr) {
        tail_ = nullptr;
      }
    }
    GeneralPool::shared().post(next->job);
  }

  std::mutex mutex_;  // guards locked_ and the queue of waiters
  bool locked_ = false;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

}  // namespace vornix
