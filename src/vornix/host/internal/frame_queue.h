// The frames of one sync stream on their way from the thread that reads the connection to the
// thread that feeds them to the engine core. The reader keeps reading while the core applies
// what came before, and the applier takes every frame that is already in at once, so that it can
// feed several in one write transaction. The queue holds at most about `limitBytes` of frames:
// a reader that runs ahead waits.
//
//   internal::FrameQueue queue(8 << 20);
//   // reader:  queue.push({"line_text", line}, stop); ...; queue.close(error);
//   // applier: while (auto frame = queue.pop(stop)) { feed(*frame);
//   //            while (auto more = queue.tryPop()) feed(*more); }
//   //          queue.rethrowEnd();
//
// Thread safety: one reader and any number of appliers may use it at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vornix::internal {

// One call for the engine core: its op ("line_text", "line_binary", "connection") and payload.
struct StreamFrame {
  std::string op;
  std::string payload;
  bool binary = false;
};

class FrameQueue {
 public:
  explicit FrameQueue(std::size_t limitBytes);

  // Appends `frame`, first waiting while the queue is full (a frame larger than the limit goes
  // into an empty queue). False when `stop` came first or the queue is closed: nothing was added.
  bool push(StreamFrame frame, std::stop_token stop);
  // Ends the stream: no frame follows. `error` is what ended it (empty: the connection ended
  // normally). The first close counts.
  void close(std::exception_ptr error = nullptr);

  // The next frame, waiting for one; std::nullopt once the queue is closed and empty, or when
  // `stop` is requested.
  std::optional<StreamFrame> pop(std::stop_token stop);
  // The next frame when one is in, without waiting.
  std::optional<StreamFrame> tryPop();

  // Once closed: whether it was, and rethrows the error it was closed with.
  bool closed() const;
  void rethrowEnd() const;

 private:
  std::optional<StreamFrame> take();  // under mutex_, with a frame in

  const std::size_t limitBytes_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<StreamFrame> frames_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  std::exception_ptr error_;
};

}  // namespace vornix::internal
