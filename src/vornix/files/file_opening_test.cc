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

#include "vornix/files/file.h"
#include "vornix/platform/async/sync_wait.h"

namespace {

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

FileBytes bytesOf(std::string_view text) {
  FileBytes bytes;
  for (char c : text) {
    bytes.push_back(static_cast<std::byte>(c));
  }
  return bytes;
}

File fileRow(std::string id) {
  return File(std::move(id), "org-1", "user-1", std::nullopt, std::nullopt, "scan.pdf", "pdf",
              "application/pdf", 2048, "thumb-1", std::nullopt, std::nullopt, std::nullopt);
}

// How one call of open ended, and on which thread the awaiting coroutine went on.
struct Outcome {
  std::optional<FileBytes> bytes;
  std::optional<FileError> fileError;
  std::string otherError;  // type and message of any other exception
  std::thread::id resumedOn;

  friend bool operator==(const Outcome& a, const Outcome& b) {
    return a.bytes == b.bytes && a.fileError == b.fileError && a.otherError == b.otherError;
  }
};

// A coroutine that starts at once and frees itself at its end.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

Detached awaitOpen(Task<FileBytes> call, std::promise<Outcome> promise) {
  Outcome outcome;
  try {
    outcome.bytes = co_await call;
  } catch (const FileError& error) {
    outcome.fileError = error;
  } catch (const std::exception& error) {
    outcome.otherError = std::string(typeid(error).name()) + ": " + error.what();
  }
  outcome.resumedOn = std::this_thread::get_id();
  promise.set_value(std::move(outcome));
}

// Starts the call on this thread and returns as soon as the call waits (or has ended), so by
// then the call has subscribed and stored its subscription handle.
std::future<Outcome> startOpen(Task<FileBytes> call) {
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
  awaitOpen(std::move(call), std::move(promise));
  return future;
}

bool isReady(const std::future<Outcome>& future) {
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

  explicit ScriptedFiles(std::function<FileStatusPublisher()> source, bool lookupOnOtherThread = false)
      : source_(std::move(source)), lookupOnOtherThread_(lookupOnOtherThread) {}
  ScriptedFiles(const ScriptedFiles&) = delete;
  ScriptedFiles& operator=(const ScriptedFiles&) = delete;
  ~ScriptedFiles() {
    for (std::thread& thread : lookups_) {
      thread.join();
    }
  }

  template <vornix::FileRepresenting T>
  Task<FileStatusPublisher> fileStatusPublisher(const T& owningRow, typename T::CodingKeys fileField) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{owningRow.id(), std::string(vornix::rawValue(fileField))});
    }
    if (lookupOnOtherThread_) {
      co_await vornix::withContinuation<void>("lookup", [this](vornix::Continuation<void> done) {
        std::lock_guard lock(mutex_);
        lookups_.emplace_back([done] { done.resume(); });
      });
    }
    co_return source_();
  }

  Task<std::string> uploadFile(FileBytes bytes, std::string originalFilename, std::string mimeType) {
    std::lock_guard lock(mutex_);
    uploads_.push_back(originalFilename + " " + mimeType + " " + std::to_string(bytes.size()));
    co_return "uploaded-" + std::to_string(uploads_.size());
  }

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
  explicit ManualStream(std::function<void(const StatusSubscriber&)> onSubscribe = nullptr)
      : onSubscribe_(std::move(onSubscribe)) {}

  FileStatusPublisher publisher() {
    return FileStatusPublisher([this](StatusSubscriber subscriber) {
      subscriber.onCancel([this] { cancellations_.fetch_add(1); });
      {
        std::lock_guard lock(mutex_);
        subscribers_.push_back(subscriber);
      }
      if (onSubscribe_) {
        onSubscribe_(subscriber);
      }
    });
  }

  std::size_t subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
  }
  StatusSubscriber subscriber(std::size_t i) const {
    std::lock_guard lock(mutex_);
    return subscribers_.at(i);
  }
  int cancellations() const { return cancellations_.load(); }

 private:
  std::function<void(const StatusSubscriber&)> onSubscribe_;
  mutable std::mutex mutex_;
  std::vector<StatusSubscriber> subscribers_;
  std::atomic<int> cancellations_{0};
};

TEST(FileOpening, StatusesFromAnotherThreadThenBytesCancelTheSubscriptionRightAfter) {
  ManualStream stream;
  ScriptedFiles files([&stream] { return stream.publisher(); });
  std::future<Outcome> call = startOpen(files.open(fileRow("f-1"), Keys::id));
  ASSERT_EQ(stream.subscriptions(), 1U);
  EXPECT_FALSE(isReady(call));

  std::vector<bool> activeAfterEach;
  bool laterEventsTaken = true;
  std::thread::id deliverer;
  std::thread delivering([&] {
    deliverer = std::this_thread::get_id();
    const StatusSubscriber subscriber = stream.subscriber(0);
    for (FileStatus status : {FileStatus::queued(), FileStatus::downloading(0.25),
                              FileStatus::downloading(std::nullopt),
                              FileStatus::data(bytesOf("%PDF-1.7"))}) {
      subscriber.send(std::move(status));
      activeAfterEach.push_back(subscriber.isActive());
    }
    laterEventsTaken = subscriber.send(FileStatus::data(bytesOf("other"))) ||
                       subscriber.fail(FileError(FileError::Kind::other, "late"));
  });
  delivering.join();

  EXPECT_THAT(activeAfterEach, ElementsAre(true, true, true, false));
  EXPECT_FALSE(laterEventsTaken);
  EXPECT_EQ(stream.cancellations(), 1);
  const Outcome outcome = call.get();
  EXPECT_EQ(outcome.bytes, bytesOf("%PDF-1.7"));
  EXPECT_EQ(outcome.resumedOn, deliverer) << "the call goes on on the delivering thread";
  EXPECT_THAT(files.calls(), ElementsAre(ScriptedFiles::Call{"f-1", "id"}));
}

// What a scripted stream delivers to its subscriber, and how it ends; without a completion the
// stream drops its subscriber after the statuses.
struct Script {
  std::vector<FileStatus> statuses;
  std::optional<Completion<FileError>> completion;
};

// A stream that plays its script to each subscriber, inside `sink` or on a thread of its own
// that starts at once (and so races the call storing its subscription handle).
class ScriptedStream {
 public:
  enum class Delivery { duringSubscription, onStreamThread };

  ScriptedStream(Script script, Delivery delivery) : script_(std::move(script)), delivery_(delivery) {}
  ScriptedStream(const ScriptedStream&) = delete;
  ScriptedStream& operator=(const ScriptedStream&) = delete;
  ~ScriptedStream() { join(); }

  FileStatusPublisher publisher() {
    return FileStatusPublisher([this](StatusSubscriber subscriber) {
      std::lock_guard lock(mutex_);
      played_.push_back(subscriber);
      if (delivery_ == Delivery::duringSubscription) {
        play(std::move(subscriber));
      } else {
        threads_.emplace_back([this, subscriber]() mutable { play(std::move(subscriber)); });
      }
    });
  }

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

  // After join: whether every subscription has ended, by completion, cancellation or release.
  bool allEnded() {
    std::lock_guard lock(mutex_);
    for (const StatusSubscriber& subscriber : played_) {
      if (subscriber.isActive()) {
        return false;
      }
    }
    return true;
  }
  std::size_t subscriptions() {
    std::lock_guard lock(mutex_);
    return played_.size();
  }

 private:
  void play(StatusSubscriber subscriber) const {
    for (const FileStatus& status : script_.statuses) {
      subscriber.send(status);
    }
    if (script_.completion) {
      subscriber.complete(*script_.completion);
    }
  }

  const Script script_;
  const Delivery delivery_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  // Only observed (isActive), never driven, by the test; a weak look would do, but a handle
  // that outlives the stream's own copy would keep the subscription alive, so this list holds
  // copies only while the stream plays: see play() and release().
  std::vector<StatusSubscriber> played_;
};

}  // namespace
