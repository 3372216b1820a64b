// Streams of values that end in one completion, and subscriptions to them. An
// `AnyPublisher<Output, Failure>` is a type-erased stream: `sink(onCompletion, onValue)`
// subscribes two callbacks and gives a `Subscription` handle. The stream calls `onValue` for
// each value and then `onCompletion` once, with either a normal finish or a `Failure`. Once the
// stream has completed, or the handle has been cancelled, further events are dropped and both
// callbacks are released. `cancel` waits for a callback that another thread is running, so that
// none runs once it has returned; called from inside a callback it returns at once (so never
// cancel while holding a lock that the subscription's callbacks take). Callbacks run on
// whatever thread the stream delivers on, one at a time for one subscription; they may cancel
// their own subscription.
//
// `sink(handle, onCompletion, onValue)` puts the subscription into `handle` before the stream
// starts, so that the callbacks can cancel through it from their first value on:
//
//   vornix::Subscription watching;
//   rows.sink(watching, onCompletion, [&watching](Set set) { if (done(set)) watching.cancel(); });
//
// A stream is made from a function that is handed the receiving end, a `Subscriber`, of each
// new subscription; it may deliver at once, during `sink`, or keep the subscriber and deliver
// later from any thread. `Subject` is such a stream that passes on what it is sent.
//
//   vornix::Subject<int, std::string> subject;
//   vornix::Subscription subscription = subject.publisher().sink(
//       [](vornix::Completion<std::string> completion) { ... },
//       [](int value) { ... });
//   subject.send(1);
//   subject.finish();
//
// When the stream has dropped every copy of a subscription's `Subscriber` without completing,
// nothing can be delivered any more: the callbacks are released without a completion.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vornix {

// How a stream ended: finished normally, or failed with an error value.
template <class Failure>
class Completion {
 public:
  static Completion finished() { return Completion(std::nullopt); }
  static Completion failed(Failure error) { return Completion(std::move(error)); }

  bool isFinished() const noexcept { return !failure_.has_value(); }
  // The error of a failed stream, or nullptr for a normal finish.
  const Failure* failure() const noexcept { return failure_ ? &*failure_ : nullptr; }

 private:
  explicit Completion(std::optional<Failure> failure) : failure_(std::move(failure)) {}

  std::optional<Failure> failure_;
};

namespace async_internal {

// The part of a subscription that its consumer-side handle sees.
class SubscriptionControl {
 public:
  virtual ~SubscriptionControl() = default;
  virtual void cancel() noexcept = 0;
  virtual bool isActive() const noexcept = 0;
};

template <class Output, class Failure>
class SubscriptionCore final : public SubscriptionControl {
 public:
  using CompletionHandler = std::function<void(Completion<Failure>)>;
  using ValueHandler = std::function<void(Output)>;

  SubscriptionCore(CompletionHandler onCompletion, ValueHandler onValue)
      : handlers_(std::make_shared<Handlers>(Handlers{std::move(onCompletion), std::move(onValue)})) {}

  bool deliver(Output value) {
    std::lock_guard serial(delivery_);
    std::shared_ptr<Handlers> handlers;
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::active) {
        return false;
      }
      handlers = handlers_;
    }
    // The local reference keeps the callback alive should it cancel its own subscription.
    if (handlers->onValue) {
      handlers->onValue(std::move(value));
    }
    return true;
  }

  bool complete(Completion<Failure> completion) {
    std::lock_guard serial(delivery_);
    std::shared_ptr<Handlers> handlers;
    std::function<void()> onCancel;
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::active) {
        return false;
      }
      phase_ = Phase::completed;
      handlers = std::move(handlers_);
      onCancel = std::move(onCancel_);
    }
    if (handlers->onCompletion) {
      handlers->onCompletion(std::move(completion));
    }
    return true;
  }

  void cancel() noexcept override {
    end(Phase::cancelled);
    // No callback starts now; wait for one that is running on another thread. The lock is
    // recursive, so a callback that cancels its own subscription goes straight through.
    try {
      std::lock_guard serial(delivery_);
    } catch (...) {
      // Locking fails only when the system is out of resources: nothing is left to wait for then.
    }
  }

  // The stream dropped its last subscriber: release the callbacks without a completion.
  void release() noexcept { end(Phase::released); }

  bool isActive() const noexcept override {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::active;
  }

  void setCancelHandler(std::function<void()> handler) {
    {
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::active) {
        onCancel_ = std::move(handler);
        return;
      }
      if (phase_ != Phase::cancelled) {
        return;
      }
    }
    handler();
  }

  void addPublisherHandle() noexcept { publisherHandles_.fetch_add(1, std::memory_order_relaxed); }
  void removePublisherHandle() noexcept {
    if (publisherHandles_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      release();
    }
  }

 private:
  enum class Phase { active, completed, cancelled, released };
  struct Handlers {
    CompletionHandler onCompletion;
    ValueHandler onValue;
  };

  void end(Phase phase) noexcept {
    std::shared_ptr<Handlers> handlers;
    std::function<void()> onCancel;
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::active) {
        return;
      }
      phase_ = phase;
      handlers = std::move(handlers_);
      onCancel = std::move(onCancel_);
    }
    if (phase == Phase::cancelled && onCancel) {
      onCancel();
    }
    // The callbacks are destroyed here, outside the lock, unless a delivery still runs them.
  }

  mutable std::mutex mutex_;              // guards phase_, handlers_ and onCancel_
  std::recursive_mutex delivery_;         // one callback at a time; a callback may deliver again
  Phase phase_ = Phase::active;
  std::shared_ptr<Handlers> handlers_;
  std::function<void()> onCancel_;
  std::atomic<std::size_t> publisherHandles_{0};
};

}  // namespace async_internal

// The consumer's handle on one subscription. Cancelling stops delivery and releases the
// callbacks; it may be called any number of times, from any thread. Destroying the handle
// cancels too, so keep it for as long as values are wanted.
class [[nodiscard]] Subscription {
 public:
  Subscription() noexcept = default;
  explicit Subscription(std::shared_ptr<async_internal::SubscriptionControl> control) noexcept
      : control_(std::move(control)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      control_ = std::move(other.control_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() noexcept {
    if (control_) {
      control_->cancel();
    }
  }
  // False once cancelled, completed or released by the stream.
  bool isActive() const noexcept { return control_ && control_->isActive(); }

 private:
  std::shared_ptr<async_internal::SubscriptionControl> control_;
};

// The stream's end of one subscription. Copies share the subscription; every member may be
// called from any thread, and each gives false once the subscription no longer takes events
// (completed, cancelled or released), in which case the event is dropped.
template <class Output, class Failure>
class Subscriber {
 public:
  explicit Subscriber(std::shared_ptr<async_internal::SubscriptionCore<Output, Failure>> core) noexcept
      : core_(std::move(core)) {
    core_->addPublisherHandle();
  }
  Subscriber(const Subscriber& other) noexcept : core_(other.core_) {
    if (core_) {
      core_->addPublisherHandle();
    }
  }
  Subscriber(Subscriber&&) noexcept = default;
  Subscriber& operator=(Subscriber other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Subscriber() {
    if (core_) {
      core_->removePublisherHandle();
    }
  }

  bool send(Output value) const { return core_ && core_->deliver(std::move(value)); }
  bool complete(Completion<Failure> completion) const {
    return core_ && core_->complete(std::move(completion));
  }
  bool finish() const { return complete(Completion<Failure>::finished()); }
  bool fail(Failure error) const { return complete(Completion<Failure>::failed(std::move(error))); }

  bool isActive() const noexcept { return core_ && core_->isActive(); }

  // Runs `handler` when the consumer cancels: at once when it already has, never when the
  // subscription ended otherwise. A later call replaces an earlier handler.
  void onCancel(std::function<void()> handler) const {
    if (core_) {
      core_->setCancelHandler(std::move(handler));
    }
  }

 private:
  std::shared_ptr<async_internal::SubscriptionCore<Output, Failure>> core_;
};

template <class Output, class Failure>
class AnyPublisher {
 public:
  using CompletionHandler = std::function<void(Completion<Failure>)>;
  using ValueHandler = std::function<void(Output)>;
  using SubscribeFunction = std::function<void(Subscriber<Output, Failure>)>;

  // `subscribe` runs once per call of `sink`, on the caller's thread.
  explicit AnyPublisher(SubscribeFunction subscribe) : subscribe_(std::move(subscribe)) {}

  Subscription sink(CompletionHandler onCompletion, ValueHandler onValue) const {
    Subscription subscription;
    sink(subscription, std::move(onCompletion), std::move(onValue));
    return subscription;
  }

  // Subscribes into `handle` (cancelling what it held) before the stream is started, so the
  // callbacks may use `handle` from their first call on.
  void sink(Subscription& handle, CompletionHandler onCompletion, ValueHandler onValue) const {
    auto core = std::make_shared<async_internal::SubscriptionCore<Output, Failure>>(
        std::move(onCompletion), std::move(onValue));
    handle = Subscription(core);
    subscribe_(Subscriber<Output, Failure>(std::move(core)));
  }

 private:
  SubscribeFunction subscribe_;
};

// A stream that passes what it is sent to its current subscribers, in the order they
// subscribed. Once completed it completes every later subscriber at once the same way and
// drops further values. Destroying the subject releases its subscribers without a completion.
// All members may be called from any thread.
template <class Output, class Failure>
class Subject {
 public:
  Subject() = default;
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  void send(Output value) const {
    std::vector<Subscriber<Output, Failure>> targets = snapshot();
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (i + 1 == targets.size()) {
        targets[i].send(std::move(value));
      } else {
        targets[i].send(value);
      }
    }
  }

  void complete(Completion<Failure> completion) const {
    std::vector<Subscriber<Output, Failure>> targets;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->completion) {
        return;
      }
      state_->completion = completion;
      targets.swap(state_->subscribers);
    }
    for (const Subscriber<Output, Failure>& target : targets) {
      target.complete(completion);
    }
  }
  void finish() const { complete(Completion<Failure>::finished()); }
  void fail(Failure error) const { complete(Completion<Failure>::failed(std::move(error))); }

  // The subscriptions that still take values.
  std::size_t activeSubscriptions() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(
        state_->subscribers.begin(), state_->subscribers.end(),
        [](const Subscriber<Output, Failure>& subscriber) { return subscriber.isActive(); }));
  }

  // A stream over this subject. It holds the subject weakly: subscribing after the subject is
  // gone gives a subscription that never delivers.
  AnyPublisher<Output, Failure> publisher() const {
    std::weak_ptr<State> weak = state_;
    return AnyPublisher<Output, Failure>([weak](Subscriber<Output, Failure> subscriber) {
      const std::shared_ptr<State> state = weak.lock();
      if (!state) {
        return;
      }
      std::optional<Completion<Failure>> completion;
      {
        std::lock_guard lock(state->mutex);
        if (state->completion) {
          completion = state->completion;
        } else {
          state->subscribers.push_back(std::move(subscriber));
          return;
        }
      }
      subscriber.complete(std::move(*completion));
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Subscriber<Output, Failure>> subscribers;
    std::optional<Completion<Failure>> completion;
  };

  // The active subscribers; ended ones are dropped from the list, and destroyed outside the lock.
  std::vector<Subscriber<Output, Failure>> snapshot() const {
    std::vector<Subscriber<Output, Failure>> ended;
    std::vector<Subscriber<Output, Failure>> active;
    std::lock_guard lock(state_->mutex);
    for (Subscriber<Output, Failure>& subscriber : state_->subscribers) {
      (subscriber.isActive() ? active : ended).push_back(std::move(subscriber));
    }
    state_->subscribers = active;
    return active;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vornix
