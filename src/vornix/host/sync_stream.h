// Subscriptions to the sync service's streams: a stream (a named part of the backend's sync
// rules, with parameters) is downloaded while the app holds a subscription to it, and the engine
// core keeps asking for it for a while afterwards (its time to live), so that data the app comes
// back to is still there. Default streams sync without a subscription.
//
//   vornix::SyncStreamSubscription list = sync->subscribe("list_items", {{"list", "l-1"}},
//                                                         {.ttl = std::chrono::hours(1)});
//   vornix::syncWait(sync->waitForFirstSync(list));  // that stream's data is in
//   list.release();       // or let it go out of scope: kept for its time to live
//   // list.unsubscribe();  the core stops asking for it at once
//
// Thread safety: a subscription is a value owned by one thread at a time (it may be moved to
// another); releasing it writes to the database (the running sync tells the core), so it must not
// be released or unsubscribed inside a write of that database.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "vornix/host/internal/stream_registry.h"

namespace vornix {

class LocalDatabase;

struct SyncStreamOptions {
  // How long the core keeps asking for the stream after its last subscription is released
  // (the core's default: a day).
  std::optional<std::chrono::seconds> ttl;
  // Syncs the stream's buckets at this priority instead of the one the service gives them
  // (0 is the highest).
  std::optional<int> priority;
};

class SyncStreamSubscription {
 public:
  SyncStreamSubscription() = default;
  SyncStreamSubscription(SyncStreamSubscription&& other) noexcept;
  SyncStreamSubscription& operator=(SyncStreamSubscription&& other) noexcept;
  SyncStreamSubscription(const SyncStreamSubscription&) = delete;
  SyncStreamSubscription& operator=(const SyncStreamSubscription&) = delete;
  ~SyncStreamSubscription();  // release()

  const std::string& name() const noexcept { return key_.name; }
  const boost::json::object& parameters() const noexcept { return key_.parameters; }
  bool isHeld() const noexcept { return !registry_.expired(); }

  // Stops holding the stream; once no subscription holds it, the core keeps it for its time to
  // live and then stops asking. Nothing once released.
  void release() noexcept;
  // Stops holding it and ends its time to live: unless another subscription still holds the
  // same stream and parameters, the core stops asking for it at once. Throws the engine's
  // refusal (SqliteError) when the database cannot take it.
  void unsubscribe();

 private:
  friend class SyncClient;
  SyncStreamSubscription(std::weak_ptr<internal::StreamRegistry> registry,
                         std::weak_ptr<LocalDatabase> db, internal::StreamKey key);

  std::weak_ptr<internal::StreamRegistry> registry_;
  std::weak_ptr<LocalDatabase> db_;
  internal::StreamKey key_;
};

}  // namespace vornix
