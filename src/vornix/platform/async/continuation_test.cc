// Continuation: completion before and after the awaiter waits, from other threads, racing
// completions, errors, abandonment and the label.
#include "vornix/platform/async/continuation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vornix/platform/async/sync_wait.h"

namespace {

using vornix::Continuation;
using vornix::syncWait;
using vornix::Task;
using vornix::withContinuation;

// The body completes the continuation before it returns, so the value 4 is there before the
// coroutine has anything to wait for. The coroutine returns the id of the thread it goes on with
// after the wait, and the test compares that with its own.
TEST(Continuation, CompletedBeforeWaitingGoesOnAtOnceOnTheSameThread) {
  auto run = []() -> Task<std::thread::id> {
    const int got = co_await withContinuation<int>(
        "early", [](Continuation<int> continuation) { EXPECT_TRUE(continuation.resume(4)); });
    EXPECT_EQ(got, 4);
    co_return std::this_thread::get_id();
  };
  EXPECT_EQ(syncWait(run()), std::this_thread::get_id());
}

TEST(Continuation, CompletedLaterResumesOnTheCompletingThread) {
  std::thread completer;
  std::atomic<bool> waiting{false};
  std::thread::id completerId;
  auto run = [&]() -> Task<std::thread::id> {
    const std::string got = co_await withContinuation<std::string>(
        "late", [&](Continuation<std::string> continuation) {
          // The flag holds the completer back until `completerId` is written. Resuming earlier
          // could let the test go on to read that id, and join `completer`, while the body is
          // still assigning them.
          completer = std::thread([&waiting, continuation] {
            while (!waiting.load()) {
              std::this_thread::yield();
            }
            // Gives the awaiter time to suspend, which it does right after the body returns.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continuation.resume("late value");
          });
          // Stored now because the comparison comes after the join, when `get_id()` would give
          // only the id that stands for no thread.
          completerId = completer.get_id();
          waiting.store(true);
        });
    EXPECT_EQ(got, "late value");
    co_return std::this_thread::get_id();
  };
  const std::thread::id resumedOn = syncWait(run());
  completer.join();
  EXPECT_EQ(resumedOn, completerId);
}

TEST(Continuation, OnlyTheFirstOfRacingCompletionsCountsAndTheAwaiterResumesOnce) {
  constexpr int kRounds = 200;
  constexpr int kCompleters = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> completers;
    std::atomic<int> accepted{0};
    std::atomic<int> resumed{0};
    auto run = [&]() -> Task<int> {
      const int got = co_await withContinuation<int>("race", [&](Continuation<int> continuation) {
        for (int i = 0; i < kCompleters; ++i) {
          // Each thread offers its own index, captured by value, so the value received tells which
          // completion won.
          completers.emplace_back([&accepted, continuation, i] {
            if (continuation.resume(i)) {
              accepted.fetch_add(1);
            }
          });
        }
      });
      resumed.fetch_add(1);
      co_return got;
    };
    const int got = syncWait(run());
    // Join before reading the counter: `syncWait` may return while the winner has not yet counted
    // itself and slower threads have not yet tried. The threads also refer to `accepted`, a local
    // of this round.
    for (std::thread& completer : completers) {
      completer.join();
    }
    ASSERT_EQ(accepted.load(), 1) << "round " << round;
    ASSERT_EQ(resumed.load(), 1) << "round " << round;
    // Any index from 0 to 3 may win, depending on scheduling, so only the range is checked.
    ASSERT_GE(got, 0);
    ASSERT_LT(got, kCompleters);
  }
}

TEST(Continuation, ErrorsAreRethrownAndLaterValuesDropped) {
  auto run = []() -> Task<void> {
    co_await withContinuation<void>("error", [](Continuation<void> continuation) {
      // The first completion settles the outcome; the two after it are refused. The second error
      // is of an unrelated type, so the check on `syncWait` would fail if it replaced the first.
      EXPECT_TRUE(continuation.resumeThrowing(std::invalid_argument("bad")));
      EXPECT_FALSE(continuation.resume());
      EXPECT_FALSE(continuation.resumeThrowing(std::runtime_error("second")));
    });
  };
  EXPECT_THROW(syncWait(run()), std::invalid_argument);
}

TEST(Continuation, AbandonedContinuationFailsTheAwaiterNamingTheLabel) {
  auto storesNothing = []() -> Task<int> {
    // The body reads the label but keeps no copy, so the continuation is gone once the body is
    // over, with nobody left to complete it.
    co_return co_await withContinuation<int>("lost", [](Continuation<int> continuation) {
      EXPECT_EQ(continuation.label(), "lost");
    });
  };
  try {
    // Caught by hand rather than with EXPECT_THROW, because the label and the message of the
    // exception are checked too.
    syncWait(storesNothing());
    ADD_FAILURE() << "no exception";
  } catch (const vornix::AbandonedContinuationError& error) {
    EXPECT_EQ(error.label(), "lost");
    EXPECT_NE(std::string(error.what()).find("\"lost\""), std::string::npos) << error.what();
  }
}

TEST(Continuation, LastCopyDroppedOnAnotherThreadAbandons) {
  std::thread holder;
  auto run = [&]() -> Task<int> {
    co_return co_await withContinuation<int>("dropped", [&](Continuation<int> continuation) {
      // `mutable` lets the copy be moved out of the closure; from a const capture `std::move`
      // would only copy. `gone` then ends on this thread, and the sleep gives the body time to
      // return and drop its own copy first.
      holder = std::thread([kept = continuation]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Continuation<int> gone = std::move(kept);
      });
    });
  };
  EXPECT_THROW(syncWait(run()), vornix::AbandonedContinuationError);
  holder.join();
}

TEST(Continuation, CopiesThatOutliveTheCompletionDoNotDisturbIt) {
  std::optional<Continuation<int>> kept;
  auto run = [&]() -> Task<int> {
    co_return co_await withContinuation<int>("kept", [&](Continuation<int> continuation) {
      kept.emplace(continuation);
      continuation.resume(1);
    });
  };
  EXPECT_EQ(syncWait(run()), 1);
  // The awaiter has already finished with 1, so the copy kept outside the coroutine is refused.
  EXPECT_FALSE(kept->resume(2));
  kept.reset();  // the last copy goes after completion: no abandonment
}

TEST(Continuation, ExceptionFromTheBodyIsPassedOn) {
  auto run = []() -> Task<int> {
    // The body throws without completing, and its continuation is dropped as the exception leaves.
    // The caller must still see the body's own error, not the one for abandonment.
    co_return co_await withContinuation<int>(
        "throws", [](Continuation<int>) { throw std::length_error("body"); });
  };
  EXPECT_THROW(syncWait(run()), std::length_error);
}

}  // namespace
