// Task<T>: the result of an asynchronous operation, written as a C++20 coroutine. A task is
// lazy: its body starts when it is first awaited and runs on whatever thread resumes it. An
// exception that leaves the body is rethrown to the awaiter, for `Task<void>` too. Tasks are
// move-only and single-shot, and bound to no executor: code that is not a coroutine waits for a
// task with `syncWait`, and a task that must not go on where it was resumed hops to the
// process-wide `GeneralPool` (general_pool.h) with `co_await GeneralPool::shared().schedule()`.
//
//   vornix::Task<int> answer() { co_return 42; }
//   vornix::Task<void> caller() { int value = co_await answer(); ... }
//   int value = vornix::syncWait(answer());
//
// A task that suspended on the way resumes its awaiter by symmetric transfer when it finishes.
// A task that finishes without suspending lets its awaiter go on without a resume at all, so a
// loop of awaits that complete at once runs in constant stack even where the compiler does not
// turn symmetric transfer into a tail call (g++ without optimisation, or with AddressSanitizer).
#pragma once

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace vornix {

template <class T = void>
class Task;

namespace async_internal {

// Lazy start, and the hand-over between a task and its awaiter: whichever of the two gets there
// second, the awaiter after starting the task or the task at its end, decides who goes on.
class TaskPromiseBase {
 public:
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) const noexcept {
      TaskPromiseBase& promise = finished.promise();
      if (promise.handedOver_.exchange(true, std::memory_order_acq_rel)) {
        return promise.continuation_;  // the awaiter is suspended: resume it
      }
      return std::noop_coroutine();  // finished inside start(): the awaiter goes on by itself
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }

  // Runs the task until it first suspends or finishes. Gives true when `awaiting` must stay
  // suspended, to be resumed when the task finishes; false when the task has finished.
  bool start(std::coroutine_handle<> task, std::coroutine_handle<> awaiting) noexcept {
    continuation_ = awaiting;
    task.resume();
    // Nothing here may touch the task after the exchange: it may finish, and the awaiter
    // resume and destroy it, on another thread at once.
    return !handedOver_.exchange(true, std::memory_order_acq_rel);
  }

 private:
  std::coroutine_handle<> continuation_;
  std::atomic<bool> handedOver_{false};
};

[[noreturn]] inline void throwResultTaken() {
  throw std::logic_error("vornix::Task: the result was already taken (a task is awaited once)");
}

template <class T>
class TaskPromise final : public TaskPromiseBase {
 public:
  Task<T> get_return_object() noexcept;

  template <class U = T>
    requires std::constructible_from<T, U&&>
  void return_value(U&& value) noexcept(std::is_nothrow_constructible_v<T, U&&>) {
    result_.template emplace<kValue>(std::forward<U>(value));
  }
  void unhandled_exception() noexcept { result_.template emplace<kError>(std::current_exception()); }

  T takeResult() {
    if (result_.index() == kError) {
      std::exception_ptr error = std::move(std::get<kError>(result_));
      result_.template emplace<kEmpty>();
      std::rethrow_exception(std::move(error));
    }
    if (result_.index() != kValue) {
      throwResultTaken();
    }
    T value = std::move(std::get<kValue>(result_));
    result_.template emplace<kEmpty>();
    return value;
  }

 private:
  static constexpr std::size_t kEmpty = 0;
  static constexpr std::size_t kValue = 1;
  static constexpr std::size_t kError = 2;
  std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
 public:
  Task<void> get_return_object() noexcept;

  void return_void() noexcept {}
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  void takeResult() {
    if (error_) {
      std::rethrow_exception(std::exchange(error_, nullptr));
    }
  }

 private:
  std::exception_ptr error_;
};

}  // namespace async_internal

template <class T>
class [[nodiscard]] Task {
  static_assert(!std::is_reference_v<T>, "vornix::Task holds its result by value; use a pointer "
                                         "or std::reference_wrapper for references");

 public:
  using promise_type = async_internal::TaskPromise<T>;
  using ValueType = T;

  Task() noexcept = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { destroy(); }

  // False for a default-constructed or moved-from task, which must not be awaited.
  bool valid() const noexcept { return static_cast<bool>(handle_); }

  class Awaiter {
   public:
    explicit Awaiter(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
    bool await_ready() const noexcept { return handle_.done(); }
    bool await_suspend(std::coroutine_handle<> awaiting) const noexcept {
      return handle_.promise().start(handle_, awaiting);
    }
    T await_resume() const { return handle_.promise().takeResult(); }

   private:
    std::coroutine_handle<promise_type> handle_;
  };

  // Starts the task and suspends the awaiter until it finishes. The task object must outlive
  // the await, which a temporary (`co_await work()`) or a local always does.
  Awaiter operator co_await() const& noexcept {
    assert(handle_ && "awaiting an empty vornix::Task");
    return Awaiter(handle_);
  }
  Awaiter operator co_await() const&& noexcept {
    assert(handle_ && "awaiting an empty vornix::Task");
    return Awaiter(handle_);
  }

 private:
  friend promise_type;
  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

  void destroy() noexcept {
    if (handle_) {
      handle_.destroy();
      handle_ = nullptr;
    }
  }

  std::coroutine_handle<promise_type> handle_;
};

namespace async_internal {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

}  // namespace async_internal

}  // namespace vornix
