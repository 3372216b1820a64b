// The sync streams an app holds subscriptions to, counted by stream and parameters, shared by
// the sync client (which hands out the handles) and its running session (which sends the held
// ones with every stream request and tells the engine core when they change).
//
//   auto registry = std::make_shared<internal::StreamRegistry>();
//   registry->setListener([&] { session.subscriptionsChanged(); });
//   registry->hold({"lists", {{"list", "a"}}});   // the listener runs
//   boost::json::array sent = registry->heldJson();  // [{"name":"lists","params":{"list":"a"}}]
//
// Thread safety: every member may be called from any thread; the listener runs on the thread
// that changed the set, outside the registry's lock.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace vornix::internal {

struct StreamKey {
  std::string name;
  boost::json::object parameters;
  // The parameters as the engine core takes and reports them: null for none.
  boost::json::value parametersJson() const;
  friend bool operator==(const StreamKey&, const StreamKey&) = default;
};

class StreamRegistry {
 public:
  // One more holder of `key`.
  void hold(const StreamKey& key);
  // One holder fewer; true when it was the last.
  bool release(const StreamKey& key);
  // Every held stream once, as the core's start and update_subscriptions take them.
  boost::json::array heldJson() const;

  // Called after every change of the held set; empty: none.
  void setListener(std::function<void()> listener);

 private:
  void changed();

  mutable std::mutex mutex_;
  std::vector<std::pair<StreamKey, std::size_t>> held_;
  std::function<void()> listener_;
};

}  // namespace vornix::internal
