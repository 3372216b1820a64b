/*
 * Implements a move-only handle that counts as one hold on a sync stream. It points weakly at the
 * registry and the database, so it keeps neither alive, and a non-expired registry pointer is what
 * marks it as held.
 */
#include "vornix/host/sync_stream.h"

#include <utility>

#include <boost/json/serialize.hpp>

#include "vornix/host/local_database.h"
#include "vornix/sync/engine_control.h"

namespace vornix {

SyncStreamSubscription::SyncStreamSubscription(std::weak_ptr<internal::StreamRegistry> registry,
                                               std::weak_ptr<LocalDatabase> db,
                                               internal::StreamKey key)
    : registry_(std::move(registry)), db_(std::move(db)), key_(std::move(key)) {}

SyncStreamSubscription::SyncStreamSubscription(SyncStreamSubscription&& other) noexcept
    : registry_(std::exchange(other.registry_, {})),
      db_(std::exchange(other.db_, {})),
      key_(std::move(other.key_)) {}

SyncStreamSubscription& SyncStreamSubscription::operator=(SyncStreamSubscription&& other) noexcept {
  // Without this check, self-assignment would release the hold it is meant to keep.
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, {});
    db_ = std::exchange(other.db_, {});
    key_ = std::move(other.key_);
  }
  return *this;
}

SyncStreamSubscription::~SyncStreamSubscription() { release(); }

void SyncStreamSubscription::release() noexcept {
  // Emptying the pointer first makes a second call, or the destructor after it, do nothing; key_
  // stays, so name() still answers.
  if (const std::shared_ptr<internal::StreamRegistry> registry =
          std::exchange(registry_, {}).lock()) {
    try {
      registry->release(key_);
    } catch (...) {
      // The running sync could not be told: its next connection sends the held set anyway.
    }
  }
}

void SyncStreamSubscription::unsubscribe() {
  const std::shared_ptr<LocalDatabase> db = db_.lock();
  const bool held = !registry_.expired();
  if (!held || !db) {
    release();
    return;
  }
  const boost::json::object request{
      {"unsubscribe", boost::json::object{{"name", key_.name}, {"params", key_.parametersJson()}}}};
  // Runs before release(), so if the write throws, the handle is still held and the call can be
  // repeated.
  db->write([&](sqlite3* connection) {
    engineControl(connection, "subscriptions", boost::json::serialize(request));
  });
  release();
}

}  // namespace vornix
