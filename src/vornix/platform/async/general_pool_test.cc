// GeneralPool: hops onto its threads, every queued job runs before the pool is joined, and a
// continuation made with withContinuationOn resumes its awaiter there, also when it was
// completed before the wait.
#include "vornix/platform/async/general_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/detached.h"
#include "vornix/platform/async/continuation.h"
#include "vornix/platform/async/sync_wait.h"
#include "vornix/platform/async/task.h"

namespace {

using vornix::testing::Detached;

using vornix::GeneralPool;
using vornix::Task;

Task<std::thread::id> threadAfterHop(GeneralPool& pool) {
  co_await pool.schedule();
  EXPECT_TRUE(pool.runsOnPoolThread());
  co_return std::this_thread::get_id();
}

TEST(GeneralPool, ScheduleGoesOnOnAPoolThread) {
  GeneralPool pool(2);
  EXPECT_FALSE(pool.runsOnPoolThread());
  // `syncWait` returns only when the coroutine has finished, so the local pool outlives its use
  // there.
  EXPECT_NE(vornix::syncWait(threadAfterHop(pool)), std::this_thread::get_id());
  EXPECT_FALSE(GeneralPool::shared().runsOnPoolThread()) << "another pool's threads";
}

// Hops to the pool, counts, and frees itself at its end.
Detached countOnPool(GeneralPool& pool, std::atomic<int>& ran, std::set<std::thread::id>& threads,
                     std::mutex& mutex) {
  co_await pool.schedule();
  {
    // The pool's threads insert into one set at the same time, which `std::set` does not allow
    // without a lock.
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  }
  ran.fetch_add(1);
}

TEST(GeneralPool, RunsEveryQueuedJobBeforeItIsJoined) {
  constexpr int kJobs = 2000;
  std::atomic<int> ran{0};
  std::set<std::thread::id> threads;
  std::mutex mutex;
  {
    // The inner scope destroys the pool, and so runs what is still queued, before the checks. The
    // counter, set and mutex are declared outside it because the jobs use them until the join.
    GeneralPool pool(3);
    for (int i = 0; i < kJobs; ++i) {
      countOnPool(pool, ran, threads, mutex);
    }
  }  // joined here
  EXPECT_EQ(ran.load(), kJobs);
  // An upper bound only: one or two threads may happen to take all the jobs.
  EXPECT_LE(threads.size(), 3U);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

struct Resumed {
  int value;
  std::thread::id thread;
  bool onPool;
};

// `completer` stays null when the body completes the continuation itself; otherwise the caller has
// to join the thread.
Task<Resumed> awaitOn(GeneralPool& pool, bool completeBeforeWaiting,
                      std::shared_ptr<std::thread>& completer) {
  const int value = co_await vornix::withContinuationOn<int>(
      pool, "test", [&](vornix::Continuation<int> continuation) {
        if (completeBeforeWaiting) {
          continuation.resume(7);
        } else {
          completer = std::make_shared<std::thread>([continuation] { continuation.resume(7); });
        }
      });
  co_return Resumed{value, std::this_thread::get_id(), pool.runsOnPoolThread()};
}

TEST(GeneralPool, ContinuationResumesItsAwaiterOnThePool) {
  GeneralPool pool(2);
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "completed before the wait" : "completed on another thread");
    std::shared_ptr<std::thread> completer;
    const Resumed resumed = vornix::syncWait(awaitOn(pool, early, completer));
    if (completer) {
      // Compared before the join, since a joined thread reports the id of no thread and the check
      // would then always pass.
      EXPECT_NE(resumed.thread, completer->get_id());
      completer->join();
    }
    EXPECT_EQ(resumed.value, 7);
    // In the early round the value is there before the wait, yet the awaiter must still move from
    // the test's thread to the pool.
    EXPECT_TRUE(resumed.onPool);
  }
}

}  // namespace
