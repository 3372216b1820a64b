// Continuation<T>: the one-shot completion point that lets callback-based code finish a
// coroutine. `withContinuation` hands a labelled continuation to a body that stores copies of
// it in callbacks, then suspends until one copy completes it with a value or an error. A
// continuation may be completed from any thread, also before the awaiting coroutine has begun
// to wait (for example from a callback that runs while the body is still subscribing); the
// coroutine then goes on at once. Only the first completion counts: later ones are dropped and
// report `false`, so the awaiter is never resumed twice. The awaiter resumes on the thread
// that completes the continuation, inside that thread's call to `resume`; with
// `withContinuationOn(pool, ...)` it resumes on one of the pool's threads instead.
//
//   std::string text = co_await vornix::withContinuation<std::string>(
//       "readLine", [&](vornix::Continuation<std::string> continuation) {
//         reader.readLine([continuation](std::string line) { continuation.resume(line); });
//       });
//
// When the last copy is destroyed without completing, the awaiter resumes with an
// `AbandonedContinuationError` naming the label, rather than waiting forever.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "vornix/platform/async/general_pool.h"
#include "vornix/platform/async/task.h"

namespace vornix {

// The error a continuation's awaiter gets when every copy of the continuation was destroyed
// without completing it.
class AbandonedContinuationError : public std::logic_error {
 public:
  explicit AbandonedContinuationError(const std::string& label)
      : std::logic_error("continuation \"" + label +
                         "\" was abandoned: every copy was destroyed without completing it"),
        label_(label) {}

  const std::string& label() const noexcept { return label_; }

 private:
  std::string label_;
};

namespace async_internal {

template <class T>
class ContinuationState {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  ContinuationState(std::string label, GeneralPool* resumeOn)
      : label_(std::move(label)), resumeOn_(resumeOn) {}

  const std::string& label() const noexcept { return label_; }

  template <class... Args>
  bool completeWithValue(Args&&... args) {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) {
      return false;
    }
    result_.template emplace<kValue>(std::forward<Args>(args)...);
    publish();
    return true;
  }

  bool completeWithError(std::exception_ptr error) {
    if (claimed_.exchange(true, std::memory_order_acq_rel)) {
      return false;
    }
    result_.template emplace<kError>(std::move(error));
    publish();
    return true;
  }

  void addHolder() noexcept { holders_.fetch_add(1, std::memory_order_relaxed); }
  void removeHolder() noexcept {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      completeWithError(abandonedError());
    }
  }

  // True when the awaiter may go on without suspending: completed, and no pool to go on on.
  bool isReady() const noexcept {
    return resumeOn_ == nullptr && phase_.load(std::memory_order_acquire) == kCompleted;
  }

  // Records the awaiter and gives true when it must stay suspended; false when the
  // continuation completed meanwhile and the awaiter goes on at once. With a pool the awaiter
  // always goes on there, also when the continuation completed before it waited.
  bool suspend(std::coroutine_handle<> awaiting) noexcept {
    awaiting_ = awaiting;
    int expected = kIdle;
    if (phase_.compare_exchange_strong(expected, kWaiting, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return true;
    }
    if (resumeOn_ != nullptr) {
      resumeAwaiter();
      return true;
    }
    return false;
  }

  T takeResult() {
    if (result_.index() == kError) {
      // Moved out so that the awaiting thread holds the only reference to the exception; the
      // state itself may be freed on the completing thread.
      std::exception_ptr error = std::move(std::get<kError>(result_));
      result_.template emplace<kEmpty>();
      std::rethrow_exception(std::move(error));
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(std::get<kValue>(result_));
    }
  }

 private:
  static constexpr int kIdle = 0;       // nobody waits, nothing completed
  static constexpr int kWaiting = 1;    // the awaiter is suspended
  static constexpr int kCompleted = 2;  // the result is in place
  static constexpr std::size_t kEmpty = 0;
  static constexpr std::size_t kValue = 1;
  static constexpr std::size_t kError = 2;

  // Thrown so that the error is made in place: a copy would share its message, through the
  // standard library's reference count, with a temporary destroyed on this thread while the
  // awaiter, perhaps on a pool thread, reads it. That count is atomic, but built without
  // ThreadSanitizer, which then reports a race.
  std::exception_ptr abandonedError() const noexcept {
    try {
      throw AbandonedContinuationError(label_);
    } catch (...) {
      return std::current_exception();
    }
  }

  void publish() {
    if (phase_.exchange(kCompleted, std::memory_order_acq_rel) == kWaiting) {
      resumeAwaiter();
    }
  }

  void resumeAwaiter() noexcept {
    if (resumeOn_ == nullptr) {
      awaiting_.resume();
      return;
    }
    job_.handle = awaiting_;
    resumeOn_->post(job_);
  }

  const std::string label_;
  std::atomic<bool> claimed_{false};  // set by the one completion that counts
  std::atomic<int> phase_{kIdle};
  std::atomic<std::size_t> holders_{0};
  std::variant<std::monostate, Stored, std::exception_ptr> result_;
  std::coroutine_handle<> awaiting_;
  GeneralPool* const resumeOn_;  // where the awaiter goes on; nullptr: on the completing thread
  GeneralPool::Job job_;
};

template <class T>
class ContinuationAwaiter {
 public:
  explicit ContinuationAwaiter(std::shared_ptr<ContinuationState<T>> state) noexcept
      : state_(std::move(state)) {}

  bool await_ready() const noexcept { return state_->isReady(); }
  bool await_suspend(std::coroutine_handle<> awaiting) const noexcept {
    return state_->suspend(awaiting);
  }
  T await_resume() const { return state_->takeResult(); }

 private:
  std::shared_ptr<ContinuationState<T>> state_;
};

}  // namespace async_internal

template <class T>
class Continuation;

namespace async_internal {
template <class T, class Body>
ContinuationAwaiter<T> startContinuation(std::string label, GeneralPool* resumeOn, Body& body);
}  // namespace async_internal

template <class T>
class Continuation {
 public:
  using Value = typename async_internal::ContinuationState<T>::Stored;

  Continuation(const Continuation& other) noexcept : state_(other.state_) {
    if (state_) {
      state_->addHolder();
    }
  }
  Continuation(Continuation&& other) noexcept = default;
  Continuation& operator=(Continuation other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Continuation() {
    if (state_) {
      state_->removeHolder();
    }
  }

  // The diagnostic label given to withContinuation.
  const std::string& label() const noexcept { return state_->label(); }

  // Completes with `value`; gives false (and drops `value`) when already completed.
  bool resume(Value value) const
    requires(!std::is_void_v<T>)
  {
    return state_->completeWithValue(std::move(value));
  }
  bool resume() const
    requires std::is_void_v<T>
  {
    return state_->completeWithValue();
  }

  // Completes with an error that the awaiter rethrows; false when already completed.
  bool resumeThrowing(std::exception_ptr error) const {
    return state_->completeWithError(std::move(error));
  }
  template <class E>
    requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>)
  bool resumeThrowing(E&& error) const {
    return state_->completeWithError(std::make_exception_ptr(std::forward<E>(error)));
  }

 private:
  template <class U, class Body>
  friend async_internal::ContinuationAwaiter<U> async_internal::startContinuation(
      std::string label, GeneralPool* resumeOn, Body& body);

  explicit Continuation(std::shared_ptr<async_internal::ContinuationState<T>> state) noexcept
      : state_(std::move(state)) {
    state_->addHolder();
  }

  std::shared_ptr<async_internal::ContinuationState<T>> state_;
};

namespace async_internal {

template <class T, class Body>
ContinuationAwaiter<T> startContinuation(std::string label, GeneralPool* resumeOn, Body& body) {
  static_assert(std::is_invocable_v<Body&, Continuation<T>>,
                "the body of withContinuation<T> takes a vornix::Continuation<T>");
  auto state = std::make_shared<ContinuationState<T>>(std::move(label), resumeOn);
  std::invoke(body, Continuation<T>(state));
  return ContinuationAwaiter<T>(std::move(state));
}

}  // namespace async_internal

// Calls `body` with a new continuation labelled `label`, then waits until the continuation is
// completed and gives its value or rethrows its error. An exception thrown by `body` is passed
// on without waiting.
template <class T, class Body>
Task<T> withContinuation(std::string label, Body body) {
  co_return co_await async_internal::startContinuation<T>(std::move(label), nullptr, body);
}

// Calls `body` with a new continuation at once and gives what the calling coroutine co_awaits
// for its value or error. The coroutine goes on on a thread of `resumeOn`, never inside the call
// that completes the continuation, also when that call came before the wait:
//
//   Bytes bytes = co_await vornix::withContinuationOn<Bytes>(
//       vornix::GeneralPool::shared(), "read", [&](vornix::Continuation<Bytes> continuation) {...});
template <class T, class Body>
async_internal::ContinuationAwaiter<T> withContinuationOn(GeneralPool& resumeOn, std::string label,
                                                          Body body) {
  return async_internal::startContinuation<T>(std::move(label), &resumeOn, body);
}

}  // namespace vornix
