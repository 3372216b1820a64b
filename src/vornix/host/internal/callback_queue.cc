#include "vornix/host/internal/callback_queue.h"

#include <stdexcept>
#include <utility>

namespace vornix::internal {

struct CallbackQueue::State {
  Executor executor;
  ErrorSink onError;

  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable changed;
  std::deque<Callback> queued;
  bool stopped = false;
  bool draining = false;   // a drain is scheduled on the executor, or running
  std::thread::id runner;  // the thread running a callback now, if any

  void report(std::exception_ptr error) const noexcept {
    if (!onError) {
      return;
    }
    try {
      onError(std::move(error));
    } catch (...) {
      // An error sink that throws has nowhere left to report to.
    }
  }

  // Runs the first queued callback with the lock released; `lock` is held again afterwards.
  void runFirst(std::unique_lock<std::mutex>& lock) {
    Callback callback = std::move(queued.front());
    queued.pop_front();
    runner = std::this_thread::get_id();
    lock.unlock();
    try {
      callback();
    } catch (...) {
      report(std::current_exception());
    }
    callback = nullptr;  // what it holds goes outside the lock too
    lock.lock();
    runner = std::thread::id();
    changed.notify_all();
  }
};

CallbackQueue::CallbackQueue(Executor executor, ErrorSink onError)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->onError = std::move(onError);
  if (!state_->executor) {
    thread_ = std::thread([state = state_] { runOwnThread(state); });
  }
}

CallbackQueue::~CallbackQueue() { stop(); }

void CallbackQueue::runOwnThread(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->stopped || !state->queued.empty(); });
    if (state->stopped) {
      return;
    }
    state->runFirst(lock);
  }
}

void CallbackQueue::drain(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stopped && !state->queued.empty()) {
    state->runFirst(lock);
  }
  state->draining = false;
}

void CallbackQueue::post(Callback callback) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) {
      return;  // `callback` goes on return, outside the lock
    }
    state_->queued.push_back(std::move(callback));
    if (state_->executor && !state_->draining) {
      state_->draining = true;
      schedule = true;
    }
  }
  if (!schedule) {
    state_->changed.notify_all();
    return;
  }
  try {
    state_->executor([state = state_] { drain(state); });
  } catch (...) {
    // The next post asks the executor again; the callbacks stay queued until then.
    {
      std::lock_guard lock(state_->mutex);
      state_->draining = false;
    }
    state_->report(std::current_exception());
  }
}

void CallbackQueue::waitUntilIdle() const {
  std::unique_lock lock(state_->mutex);
  if (state_->runner == std::this_thread::get_id()) {
    throw std::logic_error(
        "waiting for the local database's callbacks from inside one of them would wait forever");
  }
  state_->changed.wait(lock, [&] {
    return state_->stopped || (state_->queued.empty() && state_->runner == std::thread::id());
  });
}

void CallbackQueue::stop() noexcept {
  std::deque<Callback> dropped;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->queued);
    state_->changed.notify_all();
    if (state_->runner != std::this_thread::get_id()) {
      state_->changed.wait(lock, [&] { return state_->runner == std::thread::id(); });
    }
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Stopped from one of its own callbacks: the thread ends once that callback returns, and
      // touches nothing but the shared state on the way.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

bool CallbackQueue::isRunningHere() const noexcept {
  std::lock_guard lock(state_->mutex);
  return state_->runner == std::this_thread::get_id();
}

}  // namespace vornix::internal
