// AsyncMutex: one holder at a time also across suspensions that go on on other threads, turns
// in the order they were asked for, and a guard that releases once.
#include "vornix/platform/async/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "vornix/platform/async/general_pool.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/platform/async/task.h"

namespace {

using vornix::AsyncMutex;
using vornix::GeneralPool;
using vornix::Task;

TEST(AsyncMutex, OneHolderAtATimeAcrossSuspensionsOnOtherThreads) {
  AsyncMutex mutex;
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> turns{0};
  const auto hold = [&]() -> Task<void> {
    const AsyncMutex::Guard held = co_await mutex.lock();
    if (holders.fetch_add(1) != 0) {
      ++overlaps;
    }
    co_await GeneralPool::shared().schedule();  // goes on on another thread, still holding it
    ++turns;
    holders.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        vornix::syncWait(hold());
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(turns.load(), 300);
  EXPECT_TRUE(mutex.tryLock()) << "free again once every guard went";
}

TEST(AsyncMutex, WaitersGetTheirTurnsInTheOrderTheyAsked) {
  AsyncMutex mutex;
  AsyncMutex::Guard first = vornix::syncWait([&]() -> Task<AsyncMutex::Guard> {
    co_return co_await mutex.lock();
  }());
  EXPECT_FALSE(mutex.tryLock());

  std::mutex orderMutex;
  std::vector<int> order;
  std::atomic<int> waiting{0};
  const auto takeTurn = [&](int who) -> Task<void> {
    auto lock = mutex.lock();
    ++waiting;
    const AsyncMutex::Guard held = co_await lock;
    std::lock_guard guard(orderMutex);
    order.push_back(who);
  };
  std::vector<std::thread> threads;
  for (int who = 0; who < 4; ++who) {
    threads.emplace_back([&, who] { vornix::syncWait(takeTurn(who)); });
    while (waiting.load() != who + 1) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // suspended in its turn by now
  }
  first.release();
  first.release();  // a second release gives nothing away
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(mutex.tryLock());
}

}  // namespace
