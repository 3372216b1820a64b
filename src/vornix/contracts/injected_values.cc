#include "vornix/contracts/injected_values.h"

#include <mutex>
#include <utility>

namespace VornInjected {
namespace {

// One value behind its own lock. Constant-initialised: a slot holds its start value before any
// dynamic initialisation runs.
template <class T>
class Slot {
 public:
  constexpr Slot() noexcept = default;

  T read() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Gives back the value it replaced, for the caller to destroy outside the lock.
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }

  template <class Change>
  void modify(Change&& change) {
    std::lock_guard lock(mutex_);
    change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The feature id is held as an optional text, absent standing for the empty start value: an empty
// std::string is no constant initialiser for clang 14 with libstdc++ 12, a disengaged optional is.
constinit Slot<std::optional<std::string>> featureIdSlot;
constinit Slot<std::optional<std::string>> moduleNameSlot;
constinit Slot<InjectedValues::SharedTrackEvent> trackEventSlot;

}  // namespace

std::string InjectedValues::featureId() const { return featureIdSlot.read().value_or(""); }

void InjectedValues::setFeatureId(std::string featureId) {
  featureIdSlot.exchange(std::move(featureId));
}

void InjectedValues::modifyFeatureId(const std::function<void(std::string&)>& change) {
  featureIdSlot.modify([&change](std::optional<std::string>& stored) {
    if (!stored) {
      stored.emplace();
    }
    change(*stored);
  });
}

std::optional<std::string> InjectedValues::moduleName() const { return moduleNameSlot.read(); }

void InjectedValues::setModuleName(std::optional<std::string> moduleName) {
  moduleNameSlot.exchange(std::move(moduleName));
}

void InjectedValues::modifyModuleName(
    const std::function<void(std::optional<std::string>&)>& change) {
  moduleNameSlot.modify(change);
}

InjectedValues::SharedTrackEvent InjectedValues::trackEvent() const {
  return trackEventSlot.read();
}

void InjectedValues::setTrackEvent(SharedTrackEvent trackEvent) {
  // The replaced callback is released with the returned temporary, after the lock.
  trackEventSlot.exchange(std::move(trackEvent));
}

void InjectedValues::modifyTrackEvent(const std::function<void(SharedTrackEvent&)>& change) {
  SharedTrackEvent before;
  trackEventSlot.modify([&](SharedTrackEvent& stored) {
    // Keep the callback alive past the lock in case the change replaces it.
    before = stored;
    change(stored);
  });
}

}  // namespace VornInjected
