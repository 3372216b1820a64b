// The sync lifecycle of a local database: connecting the schemas' tables, syncing with the
// backend through the engine's sync service and the app's BackendConnector, and disconnecting
// with or without the local rows.
//
//   auto db = vornix::LocalDatabase::open("app.db", options);
//   auto sync = std::make_shared<vornix::SyncClient>(db);
//   vornix::syncWait(sync->connect(vornix::VornSchema::erp().tables()));
//   sync->connect(connector, vornix::SyncOptions{});  // streams changes in, uploads writes
//   vornix::syncWait(sync->waitForFirstSync());         // the first complete checkpoint
//   vornix::Subscription watching = sync->statuses().sink(nullptr, [](vornix::SyncStatus s) {...});
//   sync->disconnect();                                  // stops syncing, keeps the rows
//
// Threads: connect(connector, options) starts two threads of the client's (the stream in, the
// uploads out); the record library still starts none. The connector's calls and the logger run
// on them; status values reach their subscribers on the database's callback thread. Every member
// may be called from any thread; disconnect() returns once both threads have stopped (called
// from inside a connector call it does not wait for that call's thread). Inside a write or read
// body of the database, upload, syncNow, waitForFirstSync, connect(connector, ...) and
// disconnect while syncing are std::logic_error: they wait for threads that wait for the body's
// transaction. On a read-only database, syncing and uploads (which write) are
// std::logic_error; hasSynced and status still read.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "vornix/contracts/sync_contracts.h"
#include "vornix/host/backend_connector.h"
#include "vornix/host/internal/stream_registry.h"
#include "vornix/host/internal/sync_session.h"
#include "vornix/host/local_database.h"
#include "vornix/host/sync_options.h"
#include "vornix/host/sync_status.h"
#include "vornix/host/sync_stream.h"
#include "vornix/platform/async/publisher.h"
#include "vornix/platform/async/task.h"

namespace vornix {

// An operation that needs the backend, on a client that was given no connector.
class NoBackendConnectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An operation that needs connected tables, before connect or after disconnect.
class NotConnectedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A download that cannot be applied: names the table and row. Nothing of it is applied.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SyncClient final : public PowerSyncSchemasConnecting, public PowerSyncSchemaDisconnecting {
 public:
  // `connector` serves upload() and syncing until connect(connector, ...) gives another.
  explicit SyncClient(std::shared_ptr<LocalDatabase> db,
                      std::shared_ptr<BackendConnector> connector = nullptr);
  ~SyncClient() override;
  SyncClient(const SyncClient&) = delete;
  SyncClient& operator=(const SyncClient&) = delete;

  // Applies `tables` beside those connected before (a table of the same name is replaced):
  // through the engine core its schema replacement, which makes the views again and keeps rows.
  Task<void> connect(std::vector<TableDefinition> tables) override;
  // Starts syncing with the backend: the sync service's stream applied as it comes (live changes
  // too), the queued local writes uploaded through `connector` one transaction at a time, each
  // failure tried again with backoff. Replaces a sync already running. Throws
  // std::logic_error for plain tables, which have no engine to sync through.
  void connect(std::shared_ptr<BackendConnector> connector, SyncOptions options = {});
  // Stops syncing promptly; the rows and the upload queue stay.
  void disconnect();
  // Stops syncing. LocalRows::erase also removes the rows of the connected tables that sync
  // with the backend, and the queued uploads with them (through the engine core: its clear,
  // which forgets what was downloaded too); local-only tables keep their rows.
  Task<void> disconnect(LocalRows localRows) override;

  // Finishes at once when a complete sync was applied before (the engine records it in the
  // database); otherwise once the running sync has applied its first complete checkpoint.
  // Throws NoBackendConnectorError without a connector, NotConnectedError when not syncing.
  Task<void> waitForFirstSync() override;
  // The same for the buckets of `priority` and higher (a smaller number).
  Task<void> waitForFirstSync(int priority);
  // Subscribes to the sync stream `stream` with `parameters` (the core records it in the
  // database): from now on every stream request carries it, and a running sync opens its
  // stream again to ask for it. The stream stays subscribed while the handle is held, and for
  // its time to live after (see SyncStreamSubscription). Works before connect(connector, ...)
  // too. Throws std::logic_error for plain tables and std::invalid_argument for an empty name.
  SyncStreamSubscription subscribe(std::string stream, boost::json::object parameters = {},
                                   SyncStreamOptions options = {});
  // Completes once a checkpoint that holds `stream` has been applied (at once when one was).
  // Throws NotConnectedError when not syncing, std::invalid_argument for a released handle.
  Task<void> waitForFirstSync(const SyncStreamSubscription& stream);
  // Uploads what is queued, then waits until a complete checkpoint has applied a write
  // checkpoint asked for after the uploads: it holds them and every backend change before it
  // (also when no local write waits).
  Task<void> syncNow();

  bool isConnected() const;  // the schemas' tables are connected
  bool isSyncing() const;    // connect(connector, ...) runs
  std::vector<TableDefinition> connectedTables() const;
  bool hasConnector() const;
  // True once a complete sync has been applied to this database.
  bool hasSynced() const;

  // Where syncing stands now, and a stream of it: the current status once subscribed, then each
  // change (on the database's callback thread), across every sync of this client: a subscriber
  // that comes before connect(connector, ...) follows the sync it starts. The publisher must not
  // be subscribed to once the client is gone.
  SyncStatus status() const;
  AnyPublisher<SyncStatus, std::exception_ptr> statuses() const;

  // Sends every queued transaction through the connector, oldest first, one uploadData call per
  // local transaction; each is removed once the connector returns. Gives how many changes were
  // sent. A failed call keeps its transaction and every later one queued, and is rethrown.
  // Uploads of one database take turns, also those of other clients: a second one waits for the
  // first and then sends only what is still queued.
  Task<std::size_t> upload();

 private:
  // Refuses what would wait for the body's own transaction (the client's threads write), and
  // on a read-only database what writes.
  void requireOutsideBody(std::string_view operation) const;
  void stopSession();
  void requireWritable(std::string_view operation) const;
  void requireConnector(std::string_view operation) const;
  void requireConnected(std::string_view operation) const;
  std::shared_ptr<internal::SyncSession> session(std::string_view operation) const;

  std::shared_ptr<LocalDatabase> db_;
  mutable std::mutex mutex_;
  std::shared_ptr<BackendConnector> connector_;
  std::vector<TableDefinition> tables_;
  bool connected_ = false;
  // Kept while syncing, and for uploads without a sync.
  std::shared_ptr<internal::SyncSession> session_;
  bool syncing_ = false;
  mutable std::vector<Subscriber<SyncStatus, std::exception_ptr>> statusSubscribers_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // held weakly by statuses()
  // The subscribed streams, held weakly by their handles.
  std::shared_ptr<internal::StreamRegistry> streams_ = std::make_shared<internal::StreamRegistry>();
};

// Applies `download` to `db` as one complete download, in one transaction: through the engine
// core as its sync client applies what the backend sends (visible through the views, queued for
// no upload, recorded as a completed sync), with plain tables as direct writes. Throws
// DownloadError naming the row, or the engine's refusal (it applies nothing while local changes
// wait for upload).
void applyDownload(LocalDatabase& db, const Download& download);

}  // namespace vornix
