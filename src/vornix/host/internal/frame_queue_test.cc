/*
 * Checks the queue's order, its byte limit and its end, partly on one thread and partly with a
 * second thread blocked inside a wait. The blocking tests sleep briefly to let the other thread
 * reach its wait, then release it with a pop or a stop and join it before looking at the result.
 * An empty stop token, written {}, can never be stopped, so those calls end only through the
 * queue's own state.
 */
#include "vornix/host/internal/frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vornix::internal {
namespace {

StreamFrame line(std::string text) { return {"line_text", std::move(text), false}; }

TEST(FrameQueue, GivesFramesInOrderThenTheErrorItWasClosedWith) {
  FrameQueue queue(1024);
  ASSERT_TRUE(queue.push(line("a"), {}));
  ASSERT_TRUE(queue.push(line("b"), {}));
  queue.close(std::make_exception_ptr(std::runtime_error("cut mid-line")));
  queue.close();  // the first close counts

  EXPECT_FALSE(queue.push(line("late"), {}));
  EXPECT_EQ(queue.pop({})->payload, "a");
  EXPECT_EQ(queue.tryPop()->payload, "b");
  EXPECT_FALSE(queue.tryPop());
  // Returns at once although its token never stops, because the queue is both closed and empty.
  EXPECT_FALSE(queue.pop({}));
  EXPECT_TRUE(queue.closed());
  EXPECT_THROW(queue.rethrowEnd(), std::runtime_error);
}

TEST(FrameQueue, AReaderAheadWaitsForRoomAndAFrameOverTheLimitStillGoesIn) {
  FrameQueue queue(4);
  ASSERT_TRUE(queue.push(line(std::string(10, 'x')), {}));  // alone, over the limit
  std::atomic<bool> pushed = false;
  std::jthread reader([&] { pushed = queue.push(line("yz"), {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(pushed);  // full: it waits
  EXPECT_EQ(queue.pop({})->payload.size(), 10U);
  // The join comes before the check of pushed, which is set only after push has returned.
  reader.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(queue.pop({})->payload, "yz");
}

TEST(FrameQueue, StopEndsTheWaitsOfBothSides) {
  FrameQueue queue(1);
  // Four bytes exceed the limit of 1 but enter the empty queue, which leaves the next push without
  // room.
  ASSERT_TRUE(queue.push(line("full"), {}));
  std::stop_source stop;
  std::jthread reader([&] { EXPECT_FALSE(queue.push(line("more"), stop.get_token())); });
  FrameQueue empty(1);
  std::jthread applier([&] { EXPECT_FALSE(empty.pop(stop.get_token())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  reader.join();
  applier.join();
  // The refused "more" left no trace: only the first frame comes out.
  EXPECT_EQ(queue.pop({})->payload, "full");
  EXPECT_FALSE(queue.tryPop());
}

}  // namespace
}  // namespace vornix::internal
