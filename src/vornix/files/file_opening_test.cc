// FileOpening::open against scripted status streams: statuses before the bytes, delivery on other
// threads and during subscription, failures of the stream and of fileStatusPublisher, a stream
// that finishes or is dropped without bytes, open(fileId) against open(owningRow, fileField), and
// a waiting call that nothing cancels.
#include "vornix/files/file_opening.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "support/detached.h"
#include "vornix/files/file.h"
#include "vornix/platform/async/general_pool.h"
#include "vornix/platform/async/sync_wait.h"

namespace {

using vornix::testing::Detached;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vornix::Completion;
using vornix::FileStatusPublisher;
using vornix::Task;
using VornModels::FileBytes;
using VornModels::FileError;
using VornModels::FileStatus;
using VornUserCore::File;
using Keys = File::CodingKeys;
using StatusSubscriber = vornix::Subscriber<FileStatus, FileError>;

// Converts char by char because std::byte has no implicit conversion from char. The string_view
// made from a literal ends before its terminating null, so bytesOf("A") is one byte long.
FileBytes bytesOf(std::string_view text) {
  FileBytes bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::byte>(c));
  }
  return bytes;
}

// Rows from here differ in the id alone. The id is what the tests look for afterwards, both in the
// recorded calls and in the message of a stream that ends without bytes.
File fileRow(std::string id) {
  return File({.id = std::move(id),
               .organizationId = "org-1",
               .uploadedByUserId = "user-1",
               .originalFilename = "scan.pdf",
               .extension = "pdf",
               .mimeType = "application/pdf",
               .fileSize = 2048,
               .thumbnailId = "thumb-1"});
}

// How one call of open ended, and on which thread the awaiting coroutine went on.
struct Outcome {
  // After awaitOpen has run, one of these first three members tells the ending and the other two
  // stay empty. A default Outcome, with all three empty, therefore matches no real ending.
  std::optional<FileBytes> bytes;
  std::optional<FileError> fileError;
  std::string otherError;  // type and message of any other exception
  std::thread::id resumedOn;

  // The resuming thread is left out on purpose: it differs from run to run, and expected outcomes
  // are built with an empty thread id.
  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.bytes == b.bytes && a.fileError == b.fileError && a.otherError == b.otherError;
  }
};

// Takes the task and the promise by value, so both move into the coroutine frame and stay alive
// while the call waits, long after startOpen has returned.
Detached awaitOpen(Task<FileBytes> call, std::promise<Outcome> promise) {
  Outcome outcome;
  try {
    outcome.bytes = co_await call;
  } catch (const FileError& error) {
    // Kept as a FileError value, so that tests can compare the error itself. The handler below
    // reduces other exceptions to text.
    outcome.fileError = error;
  } catch (const std::exception& error) {
    // The exception is caught by reference, so typeid gives its dynamic type. The name may be
    // mangled but still contains the class name, which is why tests search it for a substring.
    outcome.otherError = std::string(typeid(error).name()) + ": " + error.what();
  }
  // Read before the promise is set, because set_value wakes the waiting test and the outcome is
  // moved away in the same call.
  outcome.resumedOn = std::this_thread::get_id();
  promise.set_value(std::move(outcome));
}

// Starts the call on this thread and returns as soon as the call waits (or has ended), so by
// then the call has subscribed and stored its subscription handle.
std::future<Outcome> startOpen(Task<FileBytes> call) {
  // The future has to be taken first, since the next step moves the promise into the coroutine.
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
  awaitOpen(std::move(call), std::move(promise));
  return future;
}

bool isReady(const std::future<Outcome>& future) {
  // A wait of zero seconds polls the state without blocking. The future must still be valid, so
  // call this before get(), which uses the future up.
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A conformer whose status streams come from `source`. It records each call of
// fileStatusPublisher; with `lookupOnOtherThread` it gives the stream from a thread of its own.
class ScriptedFiles : public vornix::FileOpening<ScriptedFiles> {
 public:
  struct Call {
    std::string rowId;
    std::string field;
    friend bool operator==(const Call&, const Call&) = default;
  };

  // `source` runs once for each lookup, after the call has been recorded. It may throw, which is
  // how tests script a lookup that fails.
  explicit ScriptedFiles(std::function<FileStatusPublisher()> source, bool lookupOnOtherThread = false)
      : source_(std::move(source)), lookupOnOtherThread_(lookupOnOtherThread) {}
  ScriptedFiles(const ScriptedFiles&) = delete;
  ScriptedFiles& operator=(const ScriptedFiles&) = delete;
  // Destroying a joinable std::thread would terminate the process, so the lookup threads are
  // joined here. This reads lookups_ without the lock, so no call may still be starting a lookup
  // at that point.
  ~ScriptedFiles() {
    for (std::thread& thread : lookups_) {
      thread.join();
    }
  }

  // The row arrives by reference, so its id is copied into the record before the first co_await in
  // this body. Nothing after a suspension touches the row.
  template <vornix::FileRepresenting T>
  Task<FileStatusPublisher> fileStatusPublisher(const T& owningRow, typename T::CodingKeys fileField) {
    {
      // The inner scope releases the lock before the co_await. The callback below takes the same
      // non-recursive mutex, and a std::mutex must be unlocked by the thread that locked it, which
      // a resumed coroutine cannot promise.
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{owningRow.id(), std::string(vornix::rawValue(fileField))});
    }
    if (lookupOnOtherThread_) {
      // Suspends until the new thread resumes `done`. The lock keeps calls that look up at the
      // same time from growing lookups_ together, and the thread holds its own copy of `done`
      // because the parameter ends with the callback.
      co_await vornix::withContinuation<void>("lookup", [this](vornix::Continuation<void> done) {
        std::lock_guard lock(mutex_);
        lookups_.emplace_back([done] { done.resume(); });
      });
    }
    // An exception from source_ leaves through the returned task and reaches whoever awaits it. No
    // lock is held here, so a source used by several calls at once has to cope with that itself.
    co_return source_();
  }

  // The entry is added before the size is read, so the first upload returns "uploaded-1". There is
  // no suspension while the lock is held.
  Task<std::string> uploadFile(FileBytes bytes, std::string originalFilename, std::string mimeType) {
    std::lock_guard lock(mutex_);
    uploads_.push_back(originalFilename + " " + mimeType + " " + std::to_string(bytes.size()));
    co_return "uploaded-" + std::to_string(uploads_.size());
  }

  // Returns a copy, so the caller can compare the calls after the lock has been released.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::function<FileStatusPublisher()> source_;
  bool lookupOnOtherThread_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> uploads_;
  std::vector<std::thread> lookups_;
};

// A stream that keeps each subscriber for the test to drive, and counts cancellations.
class ManualStream {
 public:
  // The optional callback runs inside the subscription itself, before the subscribing call gets
  // its handle back. Tests use it to deliver statuses that early.
  explicit ManualStream(std::function<void(const StatusSubscriber&)> onSubscribe = nullptr)
      : onSubscribe_(std::move(onSubscribe)) {}

  // The closures capture `this`, so the stream must outlive its publishers and their
  // subscriptions. The cancel handler is set before the subscriber is stored or shown to the
  // callback, so a cancellation caused by either is counted.
  FileStatusPublisher publisher() {
    return FileStatusPublisher([this](StatusSubscriber subscriber) {
      subscriber.onCancel([this] { cancellations_.fetch_add(1); });
      {
        std::lock_guard lock(mutex_);
        subscribers_.push_back(subscriber);
      }
      // Runs after the lock is released, so the callback may call subscriber() or subscriptions()
      // on this stream without deadlocking.
      if (onSubscribe_) {
        onSubscribe_(subscriber);
      }
    });
  }

  std::size_t subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
  }
  // Throws std::out_of_range if subscription `i` has not happened yet, so tests first check or
  // wait for the count.
  StatusSubscriber subscriber(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return subscribers_.at(i);
  }
  int cancellations() const { return cancellations_.load(); }

 private:
  std::function<void(const StatusSubscriber&)> onSubscribe_;
  mutable std::mutex mutex_;
  std::vector<StatusSubscriber> subscribers_;
  // Atomic because the cancel handler runs on whichever thread cancels, while the test thread
  // reads the count.
  std::atomic<int> cancellations_{0};
};

TEST(FileOpening, StatusesFromAnotherThreadThenBytesCancelTheSubscriptionRightAfter) {
  ManualStream stream;
  ScriptedFiles files([&stream] { return stream.publisher(); });
  std::future<Outcome> call = startOpen(files.open(fileRow("f-1"), Keys::id));
  ASSERT_EQ(stream.subscriptions(), 1U);
  EXPECT_FALSE(isReady(call));

  // These locals are written on the delivering thread and read after join(), which orders the
  // accesses, so they need no lock.
  std::vector<bool> activeAfterEach;
  bool laterEventsTaken = true;
  std::thread::id deliverer;
  std::thread delivering([&] {
    deliverer = std::this_thread::get_id();
    const StatusSubscriber subscriber = stream.subscriber(0);
    // Each status is copied out of the initializer list, whose elements are const. Moving it into
    // send() therefore gives away the loop's own copy.
    for (FileStatus status : {FileStatus::queued(), FileStatus::downloading(0.25),
                              FileStatus::downloading(std::nullopt),
                              FileStatus::data(bytesOf("%PDF-1.7"))}) {
      subscriber.send(std::move(status));
      // Asked right after each send: the first three statuses leave the subscription active, and
      // the fourth, with the bytes, has already ended it by the time send() returns. That gives
      // true, true, true, false.
      activeAfterEach.push_back(subscriber.isActive());
    }
    // The flag becomes false only if both events are refused: fail() is tried when send() has
    // returned false. It starts as true, so a thread that never got this far would not pass the
    // check.
    laterEventsTaken = subscriber.send(FileStatus::data(bytesOf("other"))) ||
                       subscriber.fail(FileError(FileError::Kind::other, "late"));
  });
  delivering.join();

  EXPECT_THAT(activeAfterEach, ElementsAre(true, true, true, false));
  EXPECT_FALSE(laterEventsTaken);
  EXPECT_EQ(stream.cancellations(), 1);
  const Outcome outcome = call.get();
  EXPECT_EQ(outcome.bytes, bytesOf("%PDF-1.7"));
  EXPECT_NE(outcome.resumedOn, deliverer) << "the call goes on off the delivering thread";
  EXPECT_THAT(files.calls(), ElementsAre(ScriptedFiles::Call{"f-1", "id"}));
}

TEST(FileOpening, CancelsBeforeTheAwaiterGoesOnAndFreesTheDeliveringThread) {
  // What the code right after `co_await open(...)` sees. Going on inside the stream's callback,
  // it would find the subscription live and wait for the delivering thread, which waits for it.
  struct Seen {
    // The starting values below are the failing ones, such as -1 cancellations and an active
    // subscription, so a field that was never filled in cannot satisfy the expectations.
    FileBytes bytes;
    int cancellations = -1;
    bool subscriptionActive = true;
    std::thread::id thread;
    bool onPool = false;
    bool delivererCameBack = false;
  };
  ManualStream stream;
  ScriptedFiles files([&stream] { return stream.publisher(); });
  std::promise<void> sendReturned;
  std::shared_future<void> delivererBack = sendReturned.get_future().share();
  // The captures live in the closure, not in the coroutine frame, so `afterOpen` has to stay in
  // scope until the task has finished. It does, because caller.join() comes before the end of the
  // test.
  auto afterOpen = [&]() -> Task<Seen> {
    Seen seen;
    seen.bytes = co_await files.open(fileRow("f-6"), Keys::id);
    seen.cancellations = stream.cancellations();
    seen.subscriptionActive = stream.subscriber(0).isActive();
    seen.thread = std::this_thread::get_id();
    seen.onPool = vornix::GeneralPool::shared().runsOnPoolThread();
    // If this code ran inside the stream's send(), the promise set after that send() could not be
    // fulfilled yet. The limit of five seconds turns that deadlock into a false value instead of a
    // hanging test.
    seen.delivererCameBack =
        delivererBack.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    co_return seen;
  };
  Seen seen;
  std::thread::id callerThread;
  // syncWait blocks its thread until the task is done, so it gets a thread of its own and leaves
  // this one free to start the delivery.
  std::thread caller([&] {
    callerThread = std::this_thread::get_id();
    seen = vornix::syncWait(afterOpen());
  });
  // subscriber(0) throws while the list is empty, so the delivery waits for the subscription to
  // show up.
  while (stream.subscriptions() == 0) {
    std::this_thread::yield();
  }
  std::thread::id deliverer;
  std::thread delivering([&] {
    deliverer = std::this_thread::get_id();
    stream.subscriber(0).send(FileStatus::data(bytesOf("ordered")));
    sendReturned.set_value();
  });
  delivering.join();
  caller.join();

  EXPECT_EQ(seen.bytes, bytesOf("ordered"));
  EXPECT_EQ(seen.cancellations, 1) << "cancelled before the awaiter went on";
  EXPECT_FALSE(seen.subscriptionActive);
  EXPECT_NE(seen.thread, deliverer);
  // On the pool; or, like any task that is done before its start returns, on the starting thread.
  EXPECT_TRUE(seen.onPool || seen.thread == callerThread);
  EXPECT_TRUE(seen.delivererCameBack) << "the awaiter ran inside the delivering call";
}

// What a scripted stream delivers to its subscriber, and how it ends; without a completion the
// stream drops its subscriber after the statuses.
struct Script {
  std::vector<FileStatus> statuses;
  std::optional<Completion<FileError>> completion;
};

enum class Delivery { duringSubscription, onStreamThread };

// A stream that plays its script to each subscriber, inside `sink` or on a thread of its own
// that starts at once (and so races the call storing its subscription handle).
class ScriptedStream {
 public:
  ScriptedStream(Script script, Delivery delivery) : script_(std::move(script)), delivery_(delivery) {}
  ScriptedStream(const ScriptedStream&) = delete;
  ScriptedStream& operator=(const ScriptedStream&) = delete;
  // Stream threads use the members through `this`, so they must end before the members are
  // destroyed.
  ~ScriptedStream() { join(); }

  FileStatusPublisher publisher() {
    return FileStatusPublisher([this](StatusSubscriber subscriber) {
      subscriptions_.fetch_add(1);
      subscriber.onCancel([this] { cancellations_.fetch_add(1); });
      // Playing here means that every status arrives before the subscribing call has received its
      // handle.
      if (delivery_ == Delivery::duringSubscription) {
        play(std::move(subscriber));
        return;
      }
      // The lambda is mutable so that its subscriber can be moved into play(). No copy then
      // lingers in the thread's closure, which matters for scripts that end by dropping the
      // subscriber.
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, subscriber]() mutable { play(std::move(subscriber)); });
    });
  }

  // Takes the threads out under the lock and joins them outside it, so a subscription arriving
  // meanwhile is not blocked. A repeated call finds an empty list, which lets the destructor join
  // again after a test has done so.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  int subscriptions() const { return subscriptions_.load(); }
  int cancellations() const { return cancellations_.load(); }

 private:
  // Sends copies, so the script stays whole for the next subscriber. The results are ignored
  // because statuses after the bytes may be refused or dropped, depending on whether the
  // subscription was cancelled.
  void play(StatusSubscriber subscriber) const {
    for (const FileStatus& status : script_.statuses) {
      subscriber.send(status);
    }
    // Without a completion the subscriber simply goes out of scope here, which is the dropped
    // stream that a script can ask for.
    if (script_.completion) {
      subscriber.complete(*script_.completion);
    }
  }

  // Const, so that stream threads can read it at the same time without the lock.
  const Script script_;
  const Delivery delivery_;
  std::atomic<int> subscriptions_{0};
  std::atomic<int> cancellations_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

Completion<FileError> finished() { return Completion<FileError>::finished(); }
Completion<FileError> failed(FileError::Kind kind, std::string message) {
  return Completion<FileError>::failed(FileError(kind, std::move(message)));
}

// The thread id stays empty because the comparison of outcomes ignores it.
Outcome bytesOutcome(std::string_view text) { return Outcome{bytesOf(text), std::nullopt, "", {}}; }
Outcome errorOutcome(FileError::Kind kind, std::string message) {
  return Outcome{std::nullopt, FileError(kind, std::move(message)), "", {}};
}

// Names field "id" and record "f-7", so the scripted test must open exactly that row and field. It
// is defined above the case table because objects of one source file are initialized in order, and
// the table copies this text.
const std::string kNoBytes =
    "the status stream of field \"id\" of record \"f-7\" finished without delivering the file's bytes";

struct ScriptCase {
  // Becomes part of the generated test name, so it must be unique and made of characters valid in
  // an identifier.
  const char* name;
  Script script;
  Outcome expected;
  bool abandoned;  // the call fails with AbandonedContinuationError instead of `expected`
};

// Each script holds its statuses and then its ending. In the first one, the progress of 1.0 and
// the finish follow the bytes "A" and must not change the outcome. The finishing cases expect an
// error even after progress of 0.9, since progress does not stand in for bytes.
const ScriptCase kScriptCases[] = {
    {"statusesThenBytes",
     {{FileStatus::queued(), FileStatus::downloading(0.5), FileStatus::data(bytesOf("A")),
       FileStatus::downloading(1.0)},
      finished()},
     bytesOutcome("A"),
     false},
    {"secondBytesAndFailureAfterBytesAreDropped",
     {{FileStatus::data(bytesOf("A")), FileStatus::data(bytesOf("B"))},
      failed(FileError::Kind::transferFailed, "after")},
     bytesOutcome("A"),
     false},
    {"failureBeforeBytes",
     {{FileStatus::queued(), FileStatus::downloading(std::nullopt)},
      failed(FileError::Kind::transferFailed, "connection reset")},
     errorOutcome(FileError::Kind::transferFailed, "connection reset"),
     false},
    {"finishWithoutBytes",
     {{FileStatus::queued(), FileStatus::downloading(0.9)}, finished()},
     errorOutcome(FileError::Kind::finishedWithoutData, kNoBytes),
     false},
    {"finishAtOnce", {{}, finished()}, errorOutcome(FileError::Kind::finishedWithoutData, kNoBytes),
     false},
    {"droppedWithoutCompletion", {{FileStatus::queued()}, std::nullopt}, Outcome{}, true},
};

struct ScriptRun {
  // Points into the static case table, which lives as long as the program, so a run can be copied
  // freely.
  const ScriptCase* scriptCase;
  Delivery delivery;
  bool lookupOnOtherThread;
};

class FileOpeningScript : public ::testing::TestWithParam<ScriptRun> {};

TEST_P(FileOpeningScript, EndsAsTheStreamSays) {
  const ScriptCase& input = *GetParam().scriptCase;
  // Streams on their own threads race the storing of the handle: repeat to meet both orders.
  const int rounds = GetParam().delivery == Delivery::onStreamThread ? 50 : 1;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    // Declared before `files`, so it is destroyed after it: the lookup threads are joined while
    // the stream that their source refers to still exists.
    ScriptedStream stream(input.script, GetParam().delivery);
    ScriptedFiles files([&stream] { return stream.publisher(); }, GetParam().lookupOnOtherThread);
    std::future<Outcome> call = startOpen(files.open(fileRow("f-7"), Keys::id));
    const Outcome outcome = call.get();
    // The outcome can be ready while the stream thread is still playing the rest of its script, so
    // it is joined before the counters are read.
    stream.join();

    if (input.abandoned) {
      // The thrown type is recognised by its name in the recorded text, and the message must also
      // name the operation that was left waiting.
      EXPECT_THAT(outcome.otherError, HasSubstr("AbandonedContinuationError"));
      EXPECT_THAT(outcome.otherError, HasSubstr("\"open(owningRow:fileField:)\""));
    } else {
      EXPECT_EQ(outcome, input.expected) << outcome.otherError;
    }
    EXPECT_EQ(stream.subscriptions(), 1);
    // Only bytes cancel, and only once the handle is stored; bytes that come while `sink` is
    // still running find nothing to cancel.
    EXPECT_LE(stream.cancellations(), 1);
    if (GetParam().delivery == Delivery::duringSubscription) {
      EXPECT_EQ(stream.cancellations(), 0);
    }
  }
}

// Crosses the 6 scripts with 2 deliveries and 2 kinds of lookup, which makes 24 runs.
std::vector<ScriptRun> allScriptRuns() {
  std::vector<ScriptRun> runs;
  for (const ScriptCase& scriptCase : kScriptCases) {
    for (Delivery delivery : {Delivery::duringSubscription, Delivery::onStreamThread}) {
      for (bool lookupOnOtherThread : {false, true}) {
        runs.push_back(ScriptRun{&scriptCase, delivery, lookupOnOtherThread});
      }
    }
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FileOpeningScript, ::testing::ValuesIn(allScriptRuns()), [](const auto& testInfo) {
      // Builds names such as "finishAtOnce_onStreamThread_lookupOnOtherThread". The delivery is
      // part of the name in each run, the lookup just when it has its own thread.
      const ScriptRun& run = testInfo.param;
      return std::string(run.scriptCase->name) +
             (run.delivery == Delivery::duringSubscription ? "_duringSubscription"
                                                           : "_onStreamThread") +
             (run.lookupOnOtherThread ? "_lookupOnOtherThread" : "");
    });

TEST(FileOpening, BytesDuringSubscriptionCancelNothingAndTheHandleStaysUntilTheStreamEnds) {
  // Both statuses are sent from inside the subscription, so the bytes arrive before the call has a
  // handle that it could cancel.
  ManualStream stream([](const StatusSubscriber& subscriber) {
    subscriber.send(FileStatus::downloading(0.5));
    subscriber.send(FileStatus::data(bytesOf("early")));
  });
  ScriptedFiles files([&stream] { return stream.publisher(); });
  const FileBytes bytes = vornix::syncWait(files.open(fileRow("f-2"), Keys::id));
  EXPECT_EQ(bytes, bytesOf("early"));

  const StatusSubscriber subscriber = stream.subscriber(0);
  EXPECT_TRUE(subscriber.isActive()) << "the stored handle keeps the subscription";
  EXPECT_EQ(stream.cancellations(), 0);
  // The subscription is still live here, so send() returns true although the call has its result
  // already. After a cancellation, as in the first test, the same send is refused.
  EXPECT_TRUE(subscriber.send(FileStatus::data(bytesOf("again")))) << "taken, and dropped";
  // Finishing ends the subscription without running the cancel handler, so the count below stays
  // at 0.
  EXPECT_TRUE(subscriber.finish()) << "the stream ends by itself";
  EXPECT_FALSE(subscriber.isActive());
  EXPECT_EQ(stream.cancellations(), 0);
}

// An exception type unrelated to FileError. Its code lets the test see that the original exception
// arrives, not a translation of it.
class HostError : public std::runtime_error {
 public:
  explicit HostError(int code) : std::runtime_error("host error"), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

TEST(FileOpening, FailingFileStatusPublisherIsPassedOnAndNothingIsSubscribed) {
  ManualStream stream;
  bool streamMade = false;
  ScriptedFiles failsWithFileError([&]() -> FileStatusPublisher {
    throw FileError(FileError::Kind::accessDenied, "no access to f-3");
  });
  ScriptedFiles failsWithHostError([&]() -> FileStatusPublisher { throw HostError(42); });
  ScriptedFiles unused([&] {
    streamMade = true;
    return stream.publisher();
  });

  try {
    vornix::syncWait(failsWithFileError.open(fileRow("f-3"), Keys::id));
    // ADD_FAILURE records the failure and goes on, so the second case still runs. FAIL would
    // return from the test here.
    ADD_FAILURE() << "no exception";
  } catch (const FileError& error) {
    EXPECT_EQ(error, FileError(FileError::Kind::accessDenied, "no access to f-3"));
  }
  try {
    vornix::syncWait(failsWithHostError.open(fileRow("f-3"), Keys::id));
    ADD_FAILURE() << "no exception";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code(), 42);
  }
  EXPECT_FALSE(streamMade);
  EXPECT_EQ(stream.subscriptions(), 0U);
}

TEST(FileOpening, OpenByFileIdCallsAndEndsLikeOpenByRowAndField) {
  // One script for each way a stream can complete: with bytes, with a failure, and finished
  // without bytes.
  const Script scripts[] = {
      {{FileStatus::queued(), FileStatus::data(bytesOf("same"))}, finished()},
      {{FileStatus::downloading(0.1)}, failed(FileError::Kind::notFound, "gone")},
      {{}, finished()},
  };
  // `thumbnailId` is not one of File's file keys; open passes it on all the same.
  for (Keys field : {Keys::id, Keys::thumbnailId}) {
    for (const Script& script : scripts) {
      // Each overload gets its own stream and conformer, so neither sees statuses or recorded
      // calls that belong to the other.
      ScriptedStream byIdStream(script, Delivery::onStreamThread);
      ScriptedStream byRowStream(script, Delivery::onStreamThread);
      ScriptedFiles byIdFiles([&byIdStream] { return byIdStream.publisher(); });
      ScriptedFiles byRowFiles([&byRowStream] { return byRowStream.publisher(); });

      const File row = fileRow("f-4");
      const Outcome byId = startOpen(byIdFiles.open(vornix::FileId<File>(row, field))).get();
      const Outcome byRow = startOpen(byRowFiles.open(row, field)).get();

      EXPECT_EQ(byId, byRow) << byId.otherError << byRow.otherError;
      EXPECT_EQ(byIdFiles.calls(), byRowFiles.calls());
      // Equal logs could still be equally wrong, so the recorded row id and field are also checked
      // against the values passed in.
      EXPECT_THAT(byIdFiles.calls(),
                  ElementsAre(ScriptedFiles::Call{"f-4", std::string(vornix::rawValue(field))}));
    }
  }
}

TEST(FileOpening, GivingUpOnTheAwaitingSideIsNotObserved) {
  // Tasks carry no cancellation; a host that stops caring (here: requests stop on the token of
  // the coroutine that awaits) changes nothing for the call, which keeps its subscription.
  ManualStream stream;
  ScriptedFiles files([&stream] { return stream.publisher(); });
  std::stop_source stop;
  // The token parameter has no name, so nothing in the coroutine looks at it. `files` is captured
  // by reference in the closure, which must stay alive until the call has ended.
  auto awaitingSide = [&files](std::stop_token) -> Task<FileBytes> {
    co_return co_await files.open(fileRow("f-5"), Keys::id);
  };
  std::future<Outcome> call = startOpen(awaitingSide(stop.get_token()));
  stop.request_stop();
  // That something does not happen cannot be waited for, so this gives a call that wrongly reacted
  // to the stop request some time to end before the checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  EXPECT_FALSE(isReady(call));
  ASSERT_EQ(stream.subscriptions(), 1U);
  EXPECT_TRUE(stream.subscriber(0).isActive());
  EXPECT_EQ(stream.cancellations(), 0);

  // The waiting call still works after the stop request: the bytes complete it, and only they
  // bring the one cancellation counted below.
  std::thread later([&stream] { stream.subscriber(0).send(FileStatus::data(bytesOf("still"))); });
  later.join();
  EXPECT_EQ(call.get().bytes, bytesOf("still"));
  EXPECT_EQ(stream.cancellations(), 1);
}

TEST(FileOpening, ManyCallsOnOneSubjectAllGetTheBytesAndAllUnsubscribe) {
  constexpr int kCalls = 8;
  vornix::Subject<FileStatus, FileError> subject;
  ScriptedFiles files([&subject] { return subject.publisher(); }, /*lookupOnOtherThread=*/true);
  std::vector<std::future<Outcome>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(startOpen(files.open(fileRow("f-" + std::to_string(i)), Keys::id)));
  }
  // Sending starts once all eight subscriptions are live, so that both statuses go out to every
  // call.
  while (subject.activeSubscriptions() < kCalls) {
    std::this_thread::yield();  // the lookups give their streams on threads of their own
  }
  std::thread sender([&subject] {
    subject.send(FileStatus::downloading(0.5));
    subject.send(FileStatus::data(bytesOf("shared")));
  });
  sender.join();
  for (std::future<Outcome>& call : calls) {
    EXPECT_EQ(call.get().bytes, bytesOf("shared"));
  }
  // The subject is never completed, so nothing on its side ended the subscriptions; they are gone
  // because the calls let go of them.
  EXPECT_EQ(subject.activeSubscriptions(), 0U);
}

}  // namespace
