/*
 * Frames pass through a mutex-guarded deque whose summed payload sizes decide when a pusher must
 * wait. One condition variable serves both sides: a push, a pop or a close wakes the waiters, and
 * each rechecks its own condition. Closing refuses further frames but leaves those already queued
 * to be popped, so the end is seen only after the last of them.
 */
#include "vornix/host/internal/frame_queue.h"

#include <utility>

namespace vornix::internal {

FrameQueue::FrameQueue(std::size_t limitBytes) : limitBytes_(limitBytes) {}

bool FrameQueue::push(StreamFrame frame, std::stop_token stop) {
  const std::size_t size = frame.payload.size();
  {
    std::unique_lock lock(mutex_);
    // The wait gives the value of its condition, so a requested stop refuses the frame only while
    // there is no room. With a limit of 4 and a 10-byte frame queued, a 2-byte frame waits, as 12
    // exceeds 4.
    const bool room = changed_.wait(
        lock, stop, [&] { return closed_ || frames_.empty() || bytes_ + size <= limitBytes_; });
    if (!room || closed_) {
      return false;
    }
    bytes_ += size;
    frames_.push_back(std::move(frame));
  }
  changed_.notify_all();
  return true;
}

void FrameQueue::close(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return;
    }
    closed_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

std::optional<StreamFrame> FrameQueue::take() {
  StreamFrame frame = std::move(frames_.front());
  frames_.pop_front();
  // The size is read from the moved-to frame and equals what push added, so bytes_ returns to 0
  // when the deque empties.
  bytes_ -= frame.payload.size();
  return frame;
}

std::optional<StreamFrame> FrameQueue::pop(std::stop_token stop) {
  std::optional<StreamFrame> frame;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || !frames_.empty(); }) ||
        frames_.empty()) {
      return std::nullopt;
    }
    frame = take();
  }
  changed_.notify_all();
  return frame;
}

std::optional<StreamFrame> FrameQueue::tryPop() {
  std::optional<StreamFrame> frame;
  {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) {
      return std::nullopt;
    }
    frame = take();
  }
  changed_.notify_all();
  return frame;
}

bool FrameQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void FrameQueue::rethrowEnd() const {
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and kept in place, so each later call throws the same error again.
    error = error_;
  }
  if (error) {
    std::rethrow_exception(error);
  }
}

}  // namespace vornix::internal
