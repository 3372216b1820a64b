// The queue on which a local database runs its observers' callbacks: one at a time, in the
// order they were posted, on a thread of the queue's own or through an executor the app gives,
// never on the thread that posted them. An exception that leaves a callback goes to the error
// sink and the next callback runs.
//
// Safe from any thread. stop() (and the destructor) may be called from inside a callback: the
// callback finishes, and nothing else runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vornix::internal {

class CallbackQueue {
 public:
  using Callback = std::function<void()>;
  // Runs the function it is given once, on a thread of the app's, at some later time.
  using Executor = std::function<void(std::function<void()>)>;
  using ErrorSink = std::function<void(std::exception_ptr)>;

  // No executor: the queue starts a thread of its own.
  CallbackQueue(Executor executor, ErrorSink onError);
  ~CallbackQueue();
  CallbackQueue(const CallbackQueue&) = delete;
  CallbackQueue& operator=(const CallbackQueue&) = delete;

  // Queues `callback` behind those posted before; dropped once the queue has stopped.
  void post(Callback callback);
  // Waits until no callback is queued or running (or the queue stopped). Throws
  // std::logic_error when called from a callback of this queue, which would wait for itself.
  void waitUntilIdle() const;
  // Drops what is queued and waits for a running callback, unless it is the caller.
  void stop() noexcept;
  // True inside a callback of this queue.
  bool isRunningHere() const noexcept;

 private:
  struct State;
  static void drain(const std::shared_ptr<State>& state);
  static void runOwnThread(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;  // without an executor
};

}  // namespace vornix::internal
