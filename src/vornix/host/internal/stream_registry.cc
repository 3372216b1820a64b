/*
 * Counts holders per stream key, so a key has one entry however many share it. Only its first hold
 * and last release alter the set and run the listener, which gets no arguments and can read the
 * new set through heldJson().
 */
#include "vornix/host/internal/stream_registry.h"

#include <algorithm>

namespace vornix::internal {

boost::json::value StreamKey::parametersJson() const {
  return parameters.empty() ? boost::json::value(nullptr) : boost::json::value(parameters);
}

void StreamRegistry::hold(const StreamKey& key) {
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(held_.begin(), held_.end(),
                              [&](const auto& entry) { return entry.first == key; });
    if (found != held_.end()) {
      ++found->second;
      return;  // already sent
    }
    held_.emplace_back(key, 1);
  }
  changed();
}

bool StreamRegistry::release(const StreamKey& key) {
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(held_.begin(), held_.end(),
                              [&](const auto& entry) { return entry.first == key; });
    // An unknown key stops before the decrement. A count of 2 drops to 1 and returns false; 1
    // drops to 0 and reaches the erase.
    if (found == held_.end() || --found->second > 0) {
      return false;
    }
    held_.erase(found);
  }
  changed();
  return true;
}

boost::json::array StreamRegistry::heldJson() const {
  std::lock_guard lock(mutex_);
  boost::json::array streams;
  for (const auto& [key, holders] : held_) {
    streams.push_back(boost::json::object{{"name", key.name}, {"params", key.parametersJson()}});
  }
  return streams;
}

void StreamRegistry::setListener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void StreamRegistry::changed() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    // Copied so the call needs no lock: heldJson() takes this same non-recursive mutex. A listener
    // replaced meanwhile may still run once.
    listener = listener_;
  }
  if (listener) {
    listener();
  }
}

}  // namespace vornix::internal
