// The sync lifecycle of a local database: connecting the schemas' tables, the first complete
// download, uploading the queued operations through the app's BackendConnector and fetching
// through it, and disconnecting with or without the local rows.
//
//   auto db = vornix::LocalDatabase::open("app.db", options);
//   auto sync = std::make_shared<vornix::SyncClient>(db, connector);
//   vornix::syncWait(sync->connect(vornix::VornSchema::erp().tables()));
//   vornix::syncWait(sync->waitForFirstSync());    // fetches and applies a first download
//   std::size_t sent = vornix::syncWait(sync->upload());
//   vornix::syncWait(sync->disconnect(vornix::LocalRows::erase));
//
// The client starts no thread: each operation runs on the thread that awaits it, and a sync
// happens when the app asks for one (download(), upload(), waitForFirstSync(), or a row set's
// readRows(ReadMode::forceRemote)).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "vornix/contracts/sync_contracts.h"
#include "vornix/host/backend_connector.h"
#include "vornix/host/local_database.h"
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
  // Operations up to this many go to the connector in one upload call.
  static constexpr std::size_t kUploadBatch = 100;

  explicit SyncClient(std::shared_ptr<LocalDatabase> db,
                      std::shared_ptr<BackendConnector> connector = nullptr);

  // Applies `tables` beside those connected before (a table of the same name is replaced):
  // through the engine core its schema replacement, which makes the views again and keeps rows.
  Task<void> connect(std::vector<TableDefinition> tables) override;
  // Finishes at once when a complete download was applied before (the engine records it in the
  // database); otherwise syncs through the connector (syncNow). Throws
  // NoBackendConnectorError without a connector, NotConnectedError before connect.
  Task<void> waitForFirstSync() override;
  // Stops syncing. LocalRows::erase also removes the rows of the connected tables that sync
  // with the backend, and the queued uploads with them (through the engine core: its clear,
  // which forgets what was downloaded too); local-only tables keep their rows.
  Task<void> disconnect(LocalRows localRows) override;

  bool isConnected() const;
  std::vector<TableDefinition> connectedTables() const;
  bool hasConnector() const noexcept { return connector_ != nullptr; }
  // True once a complete download has been applied to this database.
  bool hasSynced() const;

  // Sends the whole upload queue through the connector, oldest first, in calls of up to
  // kUploadBatch changes; each batch is removed once the connector returns. Gives how many were
  // sent. A failed call keeps its batch and every later one queued, and is rethrown. Uploads of
  // one database take turns, also those of other clients: a second one waits for the first and
  // then sends only what is still queued.
  Task<std::size_t> upload();
  // Fetches through the connector and applies what it gives as one complete download.
  Task<void> download();
  // Uploads what is queued, then downloads: the engine applies a download only once no local
  // change waits for upload.
  Task<void> syncNow();

 private:
  void requireConnector(std::string_view operation) const;
  void requireConnected(std::string_view operation) const;

  std::shared_ptr<LocalDatabase> db_;
  std::shared_ptr<BackendConnector> connector_;
  mutable std::mutex mutex_;
  std::vector<TableDefinition> tables_;
  bool connected_ = false;
  bool downloadedPlain_ = false;  // plain tables have no engine to record a download
};

// Applies `download` to `db` as one complete download, in one transaction: through the engine
// core as its sync client applies what the backend sends (visible through the views, queued for
// no upload, recorded as a completed sync), with plain tables as direct writes. Throws
// DownloadError naming the row, or the engine's refusal (it applies nothing while local changes
// wait for upload).
void applyDownload(LocalDatabase& db, const Download& download);

}  // namespace vornix
