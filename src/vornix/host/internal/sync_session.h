// One connection of a local database to the engine's sync service, kept up by two threads:
// the download thread opens the service's stream (read on a third thread while it lasts), feeds
// its lines to the engine core, several to a write transaction, and follows the core's
// instructions (reconnecting with backoff, fetching credentials again); the upload thread hands the
// queued local transactions to the connector one at a time, then asks the service for a write
// checkpoint so that the server's versions replace the local rows once they are covered.
//
// Status changes reach the subscribers on the database's callback thread. Thread safety: every
// member may be called from any thread; stop() from one of the session's own threads (inside a
// connector call) returns without waiting for that thread, which ends on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

#include "vornix/host/backend_connector.h"
#include "vornix/host/http_transport.h"
#include "vornix/host/internal/frame_queue.h"
#include "vornix/host/internal/stream_registry.h"
#include "vornix/host/local_database.h"
#include "vornix/host/sync_options.h"
#include "vornix/host/sync_status.h"
#include "vornix/platform/async/continuation.h"
#include "vornix/platform/async/publisher.h"
#include "vornix/platform/async/task.h"

namespace vornix::internal {

class SyncSession : public std::enable_shared_from_this<SyncSession> {
 public:
  using StatusSubscriber = Subscriber<SyncStatus, std::exception_ptr>;

  // `streams`: the subscribed streams each stream request carries (none when empty).
  SyncSession(std::shared_ptr<LocalDatabase> db, std::shared_ptr<BackendConnector> connector,
              SyncOptions options, std::shared_ptr<StreamRegistry> streams = nullptr);
  ~SyncSession();

  // Starts both threads.
  void start();
  // Stops both threads: the stream is closed and a running upload call finishes first.
  void stop() noexcept;

  SyncStatus status() const;
  // Gives the current status at once (on the callback thread), then every change.
  void subscribe(StatusSubscriber subscriber);
  // Completes once a complete checkpoint of `priority` (or of everything) has been applied;
  // with `afterNow` only by one applied after the call.
  Task<void> waitForSync(std::optional<int> priority, bool afterNow);
  // Completes once a checkpoint that holds the stream `key` has been applied.
  Task<void> waitForStream(StreamKey key);
  // The held streams changed: the core compares them with what the running stream asked for
  // and, when they differ, the stream is opened again with them.
  void subscriptionsChanged();
  // Completes once the uploads made so far are covered: the queue is empty and a complete sync
  // has applied a write checkpoint asked for after them, and so every backend change before.
  Task<void> waitForUploadsCovered(std::stop_token stop);
  // Sends every queued transaction through the connector, then asks for a write checkpoint.
  // Gives how many changes were sent. Uploads of one database take turns.
  Task<std::size_t> uploadQueue();
  // Wakes the upload thread: a local write was committed.
  void wakeUploads();

  // The client id the engine keeps for this database.
  std::string clientId() const;

 private:
  struct Waiter {
    std::optional<int> priority;
    // Only a complete sync after this many counts (for a sync asked for now).
    std::optional<std::uint64_t> afterSync;
    // Only a sync that applied this checkpoint request (a write checkpoint) or a later one.
    std::optional<long long> checkpointRequest;
    // Only a sync that the stream was part of.
    std::optional<StreamKey> stream;
    Continuation<void> continuation;
  };
  struct StreamState;

  void runDownloads(std::stop_token stop);
  void runUploads(std::stop_token stop);
  // One connection: start, the stream until it closes, stop. Throws what ended it.
  void streamOnce(const SyncCredentials& current, std::stop_token stop);
  // Reads the stream's frames into `queue` until it ends or `close` is requested, on a thread
  // of its own; what ended it closes the queue.
  void readStream(const HttpRequest& request, const std::string& endpoint, FrameQueue& queue,
                  std::stop_token close);
  // Feeds `first` and the frames queued behind it to the core in one write transaction (up to
  // a bound, and never past a line that applies a checkpoint), then follows the instructions.
  void feedBatch(StreamState& state, StreamFrame first, FrameQueue& queue, std::stop_token stop);
  void follow(StreamState* state, const std::string& instructions);
  void follow(StreamState* state, const boost::json::value& instructions);
  std::string control(std::string_view op, std::optional<std::string_view> payload);
  void stopIteration() noexcept;

  std::optional<SyncCredentials> credentials(std::stop_token stop, bool fresh);
  void invalidateCredentials();
  // Asks the service for a write checkpoint and sets it as the engine's target once no local
  // write waits. Without `fresh` only while the target waits for one (i64 max); with it always,
  // replacing an older target. Gives the number asked for (none without credentials).
  std::optional<long long> requestWriteCheckpoint(std::stop_token stop, bool fresh);

  void updateStatus(const std::function<void(SyncStatus&)>& change);
  void publish(const SyncStatus& status);
  void resolveWaiters();
  // Keeps the highest checkpoint request id the engine says it applied (under mutex_).
  void noteAppliedRequest(const boost::json::value* id);
  void log(SyncLogLevel level, std::string_view line) const;
  // Sleeps for the next backoff delay unless stopped; false when stopped.
  bool backOff(std::stop_token stop, int& failures);

  std::shared_ptr<LocalDatabase> db_;
  std::shared_ptr<BackendConnector> connector_;
  SyncOptions options_;
  std::shared_ptr<HttpTransport> transport_;
  std::shared_ptr<StreamRegistry> streams_;

  mutable std::mutex mutex_;  // guards what follows
  SyncStatus status_;
  std::vector<StatusSubscriber> subscribers_;
  std::vector<Waiter> waiters_;
  std::uint64_t completedSyncs_ = 0;
  std::optional<long long> appliedCheckpointRequest_;  // the last the engine applied
  std::optional<SyncCredentials> credentials_;
  bool uploadsWanted_ = true;
  std::stop_source* streamClose_ = nullptr;  // closes the stream open now
  bool reopenWanted_ = false;                // for changed subscriptions
  std::condition_variable_any wake_;

  std::uint64_t observer_ = 0;
  std::jthread downloads_;
  std::jthread uploads_;
};

}  // namespace vornix::internal
