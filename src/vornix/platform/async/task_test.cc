// Task and syncWait: laziness, results and exceptions through chains of awaits, frames that are
// never started, resumption through long synchronous chains, and waiting for other threads.
#include "vornix/platform/async/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "vornix/platform/async/continuation.h"
#include "vornix/platform/async/sync_wait.h"

namespace {

using vornix::syncWait;
using vornix::Task;

class TestError : public std::runtime_error {
 public:
  explicit TestError(int code) : std::runtime_error("test error"), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Finishes without suspending, so awaiting it never leaves the current thread.
Task<int> value(int v) { co_return v; }

Task<int> sum(int a, int b) {
  const int first = co_await value(a);
  co_return first + co_await value(b);
}

Task<void> markStarted(bool& started) {
  started = true;
  co_return;
}

Task<int> failingInt(int code) {
  // Makes the body go through one await before it throws, so the exception leaves a coroutine that
  // has already been suspended and continued.
  co_await value(0);
  throw TestError(code);
}

// `Task<void>` has its own promise type with separate exception storage, so it needs its own
// failing case.
Task<void> failingVoid(int code) {
  co_await value(0);
  throw TestError(code);
}

template <class T>
Task<T> passOn(Task<T> inner) {
  // `inner` is a by-value parameter and lives in this coroutine's frame until the await is over.
  // The move selects the rvalue `co_await`, while `passOnVoid` awaits an lvalue.
  co_return co_await std::move(inner);
}

Task<void> passOnVoid(Task<void> inner) { co_await inner; }

TEST(Task, StartsOnlyWhenAwaited) {
  bool started = false;
  Task<void> task = markStarted(started);
  EXPECT_FALSE(started);
  syncWait(task);
  EXPECT_TRUE(started);
}

TEST(Task, DestroyingAnUnstartedTaskFreesItsFrameWithoutRunningIt) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    // `held` is copied into the coroutine frame when the task is created, which makes the count 2
    // before the body runs. Destroying the unstarted task must free the frame and bring it back to
    // 1.
    auto body = [](std::shared_ptr<int> held, bool& flag) -> Task<void> {
      flag = true;
      (void)held;
      co_return;
    };
    Task<void> task = body(token, ran);
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran);
}

TEST(Task, GivesResultsThroughNestedAwaits) {
  EXPECT_EQ(syncWait(sum(20, 22)), 42);
  Task<int> lvalue = sum(1, 2);
  EXPECT_EQ(syncWait(lvalue), 3);
}

TEST(Task, MovesMoveOnlyResults) {
  auto make = []() -> Task<std::unique_ptr<std::string>> {
    co_return std::make_unique<std::string>("bytes");
  };
  // Compiles only if each hop moves the result: out of `make`, through `passOn` and out of
  // `syncWait`.
  std::unique_ptr<std::string> result = syncWait(passOn(make()));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(*result, "bytes");
}

TEST(Task, ExceptionsReachTheAwaiterUnchanged) {
  try {
    syncWait(passOn(failingInt(7)));
    ADD_FAILURE() << "no exception";
  } catch (const TestError& error) {
    // Catching the concrete type with its code intact shows that the exception object itself
    // travelled through both tasks.
    EXPECT_EQ(error.code(), 7);
  }
  try {
    syncWait(passOnVoid(failingVoid(8)));
    ADD_FAILURE() << "no exception";
  } catch (const TestError& error) {
    EXPECT_EQ(error.code(), 8);
  }
}

TEST(Task, AwaiterCanCatchAndContinue) {
  auto recover = []() -> Task<int> {
    try {
      co_await failingVoid(3);
    } catch (const TestError& error) {
      // The error is handled inside the coroutine, so the task ends with a value: 3 * 10 = 30.
      co_return error.code() * 10;
    }
    co_return 0;
  };
  EXPECT_EQ(syncWait(recover()), 30);
}

TEST(Task, LongChainsOfSynchronousCompletionsDoNotGrowTheStack) {
  // Without symmetric transfer every iteration would nest one more resume on the stack.
  auto loop = []() -> Task<long> {
    long total = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      // `value(1)` finishes inside `start`, so `await_suspend` gives false and the loop goes on in
      // the same frame. Each temporary task is destroyed before the next is created.
      total += co_await value(1);
    }
    co_return total;
  };
  EXPECT_EQ(syncWait(loop()), 1'000'000);
}

TEST(SyncWait, BlocksUntilAnotherThreadFinishesTheTask) {
  std::thread completer;
  auto waitForThread = [&completer]() -> Task<std::string> {
    co_return co_await vornix::withContinuation<std::string>(
        "test", [&completer](vornix::Continuation<std::string> continuation) {
          completer = std::thread([continuation] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continuation.resume("done");
          });
        });
  };
  EXPECT_EQ(syncWait(waitForThread()), "done");
  // `syncWait` can return while `resume` is still unwinding on the other thread. Destroying a
  // joinable `std::thread` would terminate the process.
  completer.join();
}

TEST(SyncWait, RethrowsAnExceptionRaisedOnAnotherThread) {
  std::thread completer;
  auto waitForThread = [&completer]() -> Task<void> {
    co_await vornix::withContinuation<void>(
        "test", [&completer](vornix::Continuation<void> continuation) {
          completer = std::thread([continuation] { continuation.resumeThrowing(TestError(5)); });
        });
  };
  try {
    syncWait(waitForThread());
    ADD_FAILURE() << "no exception";
  } catch (const TestError& error) {
    EXPECT_EQ(error.code(), 5);
  }
  completer.join();
}

TEST(Task, NestedTasksFinishingOnAnotherThreadHandOverWhileTheAwaiterIsStillStarting) {
  // The completing thread starts at once, so it races each awaiter's start of its task.
  for (int round = 0; round < 300; ++round) {
    std::thread completer;
    auto leaf = [&completer]() -> Task<int> {
      co_return co_await vornix::withContinuation<int>(
          "leaf", [&completer](vornix::Continuation<int> continuation) {
            completer = std::thread([continuation] { continuation.resume(1); });
          });
    };
    // Each level adds 1 to the leaf's 1, so `outer` gives 3. All three tasks make their own
    // hand-over between starting and finishing, and each may go either way.
    auto middle = [&leaf]() -> Task<int> { co_return co_await leaf() + 1; };
    auto outer = [&middle]() -> Task<int> { co_return co_await middle() + 1; };
    const int got = syncWait(outer());
    // The join comes before the assertion because a failing ASSERT returns at once and would
    // destroy a joinable thread.
    completer.join();
    ASSERT_EQ(got, 3) << "round " << round;
  }
}

}  // namespace
