// Streams and subscriptions: order of values and the one completion, cancellation (idempotent,
// from callbacks and from many threads), release of callbacks, delivery during `sink`, and
// serialised delivery from several threads.
#include "vornix/platform/async/publisher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vornix::AnyPublisher;
using vornix::Completion;
using vornix::Subject;
using vornix::Subscriber;
using vornix::Subscription;

using IntPublisher = AnyPublisher<int, std::string>;
using IntSubscriber = Subscriber<int, std::string>;

// Records the events of one subscription as text: "1", "2", "finished", "failed: boom".
class Recorder {
 public:
  // Both callbacks capture `this`, so a recorder must be declared before the subscription it
  // feeds: locals are destroyed in reverse order, and the handle then goes first. Subscribing one
  // recorder twice appends to the same list.
  Subscription subscribe(const IntPublisher& publisher) {
    return publisher.sink(
        [this](Completion<std::string> completion) {
          // `failure()` is dereferenced only for a completion that is not finished;
          // `failed("boom")` is recorded as "failed: boom".
          events_.push_back(completion.isFinished() ? "finished" : "failed: " + *completion.failure());
        },
        [this](int value) { events_.push_back(std::to_string(value)); });
  }
  const std::vector<std::string>& events() const { return events_; }

 private:
  std::vector<std::string> events_;
};

// A stream that hands each new subscriber to the test.
class ManualPublisher {
 public:
  IntPublisher publisher() {
    // Each `sink` appends one subscriber, so the first is `subscriber(0)`. The lambda captures
    // `this`, so this object must outlive every `sink` on the publisher it gives out.
    return IntPublisher([this](IntSubscriber subscriber) { subscribers_.push_back(subscriber); });
  }
  // The reference points into the vector: a later `sink` may reallocate it, and `dropSubscribers`
  // ends it. An index with no subscriber throws instead of reading past the end.
  IntSubscriber& subscriber(std::size_t i) { return subscribers_.at(i); }
  void dropSubscribers() { subscribers_.clear(); }

 private:
  std::vector<IntSubscriber> subscribers_;
};

// `name` becomes the suffix of the generated test's name, so it may hold only letters, digits and
// underscores; `recorded` is the text Recorder writes for `completion`.
struct CompletionCase {
  const char* name;
  Completion<std::string> completion;
  const char* recorded;
};

class SubjectCompletion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(SubjectCompletion, ValuesInOrderThenOneCompletionAndLateSubscribersGetItAtOnce) {
  const CompletionCase& input = GetParam();
  Subject<int, std::string> subject;
  Recorder first;
  Recorder second;
  Subscription a = first.subscribe(subject.publisher());
  subject.send(1);
  // Subscribing between the two sends shows that earlier values are not replayed: `second` gets 2
  // but not 1.
  Subscription b = second.subscribe(subject.publisher());
  subject.send(2);
  subject.complete(input.completion);
  // The first completion settles the stream. The value, the finish and the failure sent after it
  // must add nothing behind `input.recorded` in either list.
  subject.send(3);
  subject.finish();
  subject.fail("ignored");

  EXPECT_THAT(first.events(), ElementsAre("1", "2", input.recorded));
  EXPECT_THAT(second.events(), ElementsAre("2", input.recorded));
  EXPECT_FALSE(a.isActive());

  // A subscriber that arrives after the end gets the stored completion during `sink`, without the
  // values, and its handle is inactive from the start.
  Recorder late;
  Subscription c = late.subscribe(subject.publisher());
  EXPECT_THAT(late.events(), ElementsAre(input.recorded));
  EXPECT_FALSE(c.isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Completions, SubjectCompletion,
    ::testing::Values(CompletionCase{"finished", Completion<std::string>::finished(), "finished"},
                      CompletionCase{"failed", Completion<std::string>::failed("boom"),
                                     "failed: boom"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Subscription, CancelStopsDeliveryReleasesCallbacksAndRunsTheCancelHandlerOnce) {
  ManualPublisher stream;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  std::vector<int> values;
  bool completed = false;
  Subscription subscription = stream.publisher().sink(
      [token, &completed](Completion<std::string>) { completed = true; },
      [token, &values](int value) { values.push_back(value); });
  // From here only the two callbacks own the int, so `watched` can expire only once both of them
  // have been destroyed.
  token.reset();
  int cancelled = 0;
  stream.subscriber(0).onCancel([&cancelled] { ++cancelled; });

  // `send` reports whether the subscription still takes values: true here, false for the same call
  // after the cancel.
  EXPECT_TRUE(stream.subscriber(0).send(1));
  subscription.cancel();
  // The second cancel must change nothing; `cancelled` would otherwise reach 2.
  subscription.cancel();
  EXPECT_FALSE(subscription.isActive());
  EXPECT_FALSE(stream.subscriber(0).send(2));
  // A stream that finishes after the cancel is refused as well, so `completed` stays false:
  // cancelling is not reported to the subscriber as a completion.
  EXPECT_FALSE(stream.subscriber(0).finish());
  EXPECT_THAT(values, ElementsAre(1));
  EXPECT_FALSE(completed);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(watched.expired()) << "callbacks are released on cancel";

  bool lateHandler = false;
  stream.subscriber(0).onCancel([&lateHandler] { lateHandler = true; });
  EXPECT_TRUE(lateHandler) << "a handler set after cancellation runs at once";
}

TEST(Subscription, DestroyingTheHandleCancels) {
  ManualPublisher stream;
  int cancelled = 0;
  {
    // Nothing calls `cancel()` here: the handle's destructor at the closing brace has to do it.
    // The stream still holds its subscriber afterwards, so the test can ask it for its state.
    Subscription subscription = stream.publisher().sink(nullptr, nullptr);
    stream.subscriber(0).onCancel([&cancelled] { ++cancelled; });
  }
  EXPECT_EQ(cancelled, 1);
  EXPECT_FALSE(stream.subscriber(0).isActive());
}

TEST(Subscription, CompletionReleasesCallbacksAndNeverRunsTheCancelHandler) {
  ManualPublisher stream;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  Subscription subscription =
      stream.publisher().sink([token](Completion<std::string>) {}, [token](int) {});
  token.reset();
  bool cancelled = false;
  stream.subscriber(0).onCancel([&cancelled] { cancelled = true; });
  EXPECT_TRUE(stream.subscriber(0).finish());
  EXPECT_TRUE(watched.expired());
  // The stream has already finished, so this cancel comes too late to count and the handler set
  // above must stay unrun.
  subscription.cancel();
  EXPECT_FALSE(cancelled);
}

// Four threads race to cancel one handle, and 50 rounds give the race many chances to show. The
// counter is atomic because the handler may run on any of the four.
TEST(Subscription, ConcurrentCancelsFromManyThreadsRunTheHandlerOnce) {
  for (int round = 0; round < 50; ++round) {
    ManualPublisher stream;
    Subscription subscription = stream.publisher().sink(nullptr, [](int) {});
    std::atomic<int> cancelled{0};
    stream.subscriber(0).onCancel([&cancelled] { cancelled.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&subscription] { subscription.cancel(); });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    ASSERT_EQ(cancelled.load(), 1);
  }
}

TEST(Subscription, CallbackMayCancelItsOwnSubscription) {
  Subject<int, std::string> subject;
  std::vector<int> values;
  // The callback needs the handle that `sink` has yet to return, so it captures this empty
  // optional by reference. That works because the subject sends nothing until `emplace` is done; a
  // 2 delivered during `sink` would dereference an empty optional.
  std::optional<Subscription> handle;
  handle.emplace(subject.publisher().sink(nullptr, [&](int value) {
    values.push_back(value);
    if (value == 2) {
      handle->cancel();
    }
  }));
  subject.send(1);
  subject.send(2);
  subject.send(3);
  EXPECT_THAT(values, ElementsAre(1, 2));
  EXPECT_EQ(subject.activeSubscriptions(), 0U);
}

TEST(AnyPublisher, MayDeliverEverythingDuringSink) {
  // The whole stream runs inside `sink`: two values, then a failure, after which `send(3)` is
  // refused. When `sink` returns there is nothing left to cancel, so the handle is already
  // inactive.
  IntPublisher immediate([](IntSubscriber subscriber) {
    subscriber.send(1);
    subscriber.send(2);
    subscriber.fail("early");
    EXPECT_FALSE(subscriber.send(3));
  });
  Recorder recorder;
  Subscription subscription = recorder.subscribe(immediate);
  EXPECT_THAT(recorder.events(), ElementsAre("1", "2", "failed: early"));
  EXPECT_FALSE(subscription.isActive());
}

TEST(AnyPublisher, StreamThatDropsItsSubscriberReleasesTheCallbacksWithoutCompletion) {
  ManualPublisher stream;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  Recorder recorder;
  Subscription subscription = stream.publisher().sink(
      [token](Completion<std::string>) { ADD_FAILURE() << "no completion expected"; },
      [token](int) {});
  token.reset();
  // The stream lets go of its subscriber without finishing or failing. The callbacks must be freed
  // all the same, and the completion callback fails the test if it runs.
  stream.dropSubscribers();
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(subscription.isActive());
}

TEST(Subject, DestroyingTheSubjectReleasesItsSubscribers) {
  // The optional lets the test destroy the subject while `publisher`, taken from it beforehand,
  // lives on.
  std::optional<Subject<int, std::string>> subject(std::in_place);
  Recorder recorder;
  IntPublisher publisher = subject->publisher();
  Subscription subscription = recorder.subscribe(publisher);
  subject.reset();
  EXPECT_FALSE(subscription.isActive());
  // Subscribing through a publisher whose subject is gone gives an inactive handle and no events.
  // The list stays empty, so destroying the subject did not count as a completion either.
  Subscription afterwards = recorder.subscribe(publisher);
  EXPECT_FALSE(afterwards.isActive());
  EXPECT_THAT(recorder.events(), IsEmpty());
}

TEST(Subject, SendsFromSeveralThreadsAreDeliveredOneAtATime) {
  constexpr int kThreads = 4;
  constexpr int kValuesPerThread = 1000;
  Subject<int, std::string> subject;
  std::atomic<bool> inCallback{false};
  int received = 0;  // written only inside callbacks, so serialised delivery keeps it race-free
  bool overlapped = false;
  bool completedLast = false;
  Subscription subscription = subject.publisher().sink(
      [&](Completion<std::string> completion) {
        // True only if the completion arrives after all 4 * 1000 = 4000 values have been counted.
        completedLast = completion.isFinished() && received == kThreads * kValuesPerThread;
      },
      [&](int) {
        // `exchange` gives the previous value, so true means another thread is still between this
        // line and the `store(false)` below.
        if (inCallback.exchange(true)) {
          overlapped = true;
        }
        ++received;
        inCallback.store(false);
      });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&subject, t] {
      for (int i = 0; i < kValuesPerThread; ++i) {
        subject.send(t * kValuesPerThread + i);
      }
    });
  }
  for (std::thread& sender : senders) {
    sender.join();
  }
  // Finishing only after the joins means that every `send` has returned, so no value can lose the
  // race against the completion.
  subject.finish();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(received, kThreads * kValuesPerThread);
  EXPECT_TRUE(completedLast);
}

TEST(Subscription, CancelWaitsForTheCallbackAnotherThreadRuns) {
  Subject<int, std::string> subject;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  bool returned = false;
  Subscription subscription = subject.publisher().sink(nullptr, [&](int) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting releases `mutex`, so the test can lock it while this callback is still in progress.
    // One condition variable serves both waits; the predicates tell `entered` from `release`.
    changed.wait(lock, [&] { return release; });
    returned = true;
  });
  std::thread sender([&] { subject.send(1); });
  {
    std::unique_lock lock(mutex);
    // The cancel may start only once the callback is known to be running; otherwise it could come
    // first and there would be nothing to wait for.
    changed.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    subscription.cancel();
    cancelled = true;
  });
  // Gives a cancel that does not wait time to return and be caught. A slow canceller can only make
  // the next check pass, never fail it wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(cancelled.load()) << "cancel returned while the callback ran";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  canceller.join();
  sender.join();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(returned);
}

TEST(Subscription, SinkIntoAHandleLetsTheFirstValueCancel) {
  std::optional<IntSubscriber> subscriber;
  const IntPublisher stream([&](IntSubscriber s) {
    s.send(1);  // during sink, before sink could return a handle
    subscriber = s;
  });
  Subscription handle;
  std::vector<int> values;
  // This form of `sink` fills a handle the caller already owns, so the callback can cancel through
  // it while `sink` is still running. The `send(1)` inside the stream's function depends on this.
  stream.sink(handle, nullptr, [&](int value) {
    values.push_back(value);
    handle.cancel();
  });
  EXPECT_FALSE(handle.isActive());
  EXPECT_FALSE(subscriber->send(2));
  EXPECT_THAT(values, ElementsAre(1));
}

TEST(Subject, CancelWhileAnotherThreadDeliversStopsTheSender) {
  Subject<int, std::string> subject;
  std::atomic<int> received{0};
  Subscription subscription =
      subject.publisher().sink(nullptr, [&received](int) { received.fetch_add(1); });
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (int i = 0; !stop.load(); ++i) {
      subject.send(i);
      // The cancelled subscription must leave the subject's count, as that is what ends this loop
      // and lets `join` return.
      if (subject.activeSubscriptions() == 0) {
        return;
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  subscription.cancel();
  // Read as soon as `cancel` has returned, while the sender may still be looping. The comparison
  // after the join shows that those later sends delivered nothing.
  const int atCancel = received.load();
  sender.join();
  stop.store(true);
  // Nothing arrives once cancel has returned.
  EXPECT_EQ(received.load(), atCancel);
}

}  // namespace
