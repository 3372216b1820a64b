// syncWait: runs a task to completion from code that is not a coroutine (tests, the command
// line tool, a host's synchronous entry points) and gives its result, rethrowing the exception
// the task ended with. The calling thread blocks until the task finishes, whichever thread
// finishes it; the task starts on the calling thread.
//
//   std::vector<std::byte> bytes = vornix::syncWait(opener.open(fileId));
//
// Never call it on a thread the task needs in order to finish (for example from inside a
// callback of the stream the task waits for): that thread would wait for itself.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "vornix/platform/async/task.h"

namespace vornix {

namespace async_internal {

// Set once by the thread that finishes the task, waited for by the caller of syncWait.
class CompletionEvent {
 public:
  void set() noexcept {
    // Notifying under the lock keeps the waiter, which owns this event, from returning and
    // destroying it before notify_one is done with it.
    std::lock_guard lock(mutex_);
    set_ = true;
    condition_.notify_one();
  }
  void wait() noexcept {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool set_ = false;
};

// The coroutine that awaits the task on syncWait's behalf. It starts eagerly on the caller's
// thread and stops at its end without being destroyed, so syncWait can read the result.
template <class T>
class SyncWaitDriver {
 public:
  struct promise_type {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    CompletionEvent* event = nullptr;
    std::variant<std::monostate, Stored, std::exception_ptr> result;

    SyncWaitDriver get_return_object() noexcept {
      return SyncWaitDriver(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    auto final_suspend() const noexcept {
      struct Signal {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<promise_type> self) const noexcept {
          self.promise().event->set();
        }
        void await_resume() const noexcept {}
      };
      return Signal{};
    }
    void unhandled_exception() noexcept { result.template emplace<2>(std::current_exception()); }
    template <class U = Stored>
    void return_value(U&& value) {
      result.template emplace<1>(std::forward<U>(value));
    }
  };

  explicit SyncWaitDriver(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  SyncWaitDriver(SyncWaitDriver&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  SyncWaitDriver& operator=(SyncWaitDriver&&) = delete;
  ~SyncWaitDriver() {
    if (handle_) {
      handle_.destroy();
    }
  }

  T run() {
    CompletionEvent event;
    handle_.promise().event = &event;
    handle_.resume();
    event.wait();
    auto& result = handle_.promise().result;
    if (result.index() == 2) {
      std::rethrow_exception(std::exchange(std::get<2>(result), nullptr));
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(std::get<1>(result));
    }
  }

 private:
  std::coroutine_handle<promise_type> handle_;
};

template <class T>
SyncWaitDriver<T> driveTask(Task<T>& task) {
  if constexpr (std::is_void_v<T>) {
    co_await task;
    co_return std::monostate{};
  } else {
    co_return co_await task;
  }
}

}  // namespace async_internal

// Blocks until `task` finishes and gives its result, or rethrows its exception.
template <class T>
T syncWait(Task<T>& task) {
  return async_internal::driveTask(task).run();
}

template <class T>
T syncWait(Task<T>&& task) {
  return async_internal::driveTask(task).run();
}

}  // namespace vornix
