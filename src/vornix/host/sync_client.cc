/*
 * Moves rows between a LocalDatabase and a backend: it applies downloads, registers tables, and
 * starts, stops and waits on a SyncSession that does the syncing. Connecting with tables and
 * connecting with a connector are separate steps with separate flags. The second replaces any
 * running session, and disconnecting takes the session out of the client and stops it. The shared
 * state is guarded by mutex_, which is released before a session is stopped or given a subscriber.
 * Operations that wait check their preconditions first, then work on a shared pointer to the
 * session, so a concurrent disconnect cannot free it under them.
 */
#include "vornix/host/sync_client.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include <boost/json/serialize.hpp>

#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/sync/engine_control.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/engine_download.h"
#include "vornix/sync/upload_queue.h"
#include "vornix/sync/internal/bind_text.h"
#include "vornix/sync/record_rows.h"

namespace vornix {
namespace {

std::string rowName(const DownloadedRow& row) {
  return "download: table \"" + row.table + "\", id \"" + row.id + "\"";
}

// Walks the download's rows: `put` gets each row with data as a record object of its type (id
// included), `remove` each removed row. Rows of unknown tables and rows that do not decode are
// DownloadErrors naming them.
template <class Put, class Remove>
void forEachDownloaded(const Download& download, Put put, Remove remove) {
  for (const DownloadedRow& row : download.rows) {
    const RecordType* type = allRecordTypes().find(row.table);
    // A lookup hit counts only if its table name equals the row's exactly.
    if (type == nullptr || type->tableName() != row.table) {
      throw DownloadError(rowName(row) + ": no record type has this table");
    }
    // A row without data stands for a deletion and needs no decoding.
    if (!row.data) {
      remove(row);
      continue;
    }
    // The download is const, so the id goes into a copy; the row's own id replaces any "id" found
    // in the data.
    boost::json::object object = *row.data;
    object["id"] = row.id;
    try {
      // Decoding errors raised inside put are caught here too, so they also come out naming the
      // table and id.
      put(*type, JsonObjectDecoder(object));
    } catch (const DecodingError& e) {
      throw DownloadError(rowName(row) + ": " + e.what());
    }
  }
}

}  // namespace

// Both storage modes handle the whole download in one write, so a bad row anywhere throws out of
// the body and undoes the rows before it. Plain tables are changed row by row in download order;
// with the engine, the rows go to EngineDownload and apply runs after the last one.
void applyDownload(LocalDatabase& db, const Download& download) {
  if (db.mode() == StorageMode::plainTables) {
    db.write([&](sqlite3* connection) {
      forEachDownloaded(
          download,
          [&](const RecordType& type, const JsonObjectDecoder& record) {
            RecordWriter(connection, type).writeDecoded(record);
          },
          [&](const DownloadedRow& row) {
            // A table name cannot be a bound parameter, so it is quoted into the SQL, while the id
            // is bound. Deleting an id that is not there changes nothing and is no error.
            SqliteStatement remove(
                connection, "DELETE FROM " + quoteIdentifier(row.table) + " WHERE \"id\" = ?1");
            internal::bindText(remove.get(), 1, row.id);
            remove.stepDone();
          });
    });
    return;
  }
  db.write([&](sqlite3* connection) {
    EngineDownload engine(connection);
    forEachDownloaded(
        download,
        [&](const RecordType& type, const JsonObjectDecoder& record) { engine.put(type, record); },
        [&](const DownloadedRow& row) { engine.remove(row.table, row.id); });
    try {
      engine.apply();
    } catch (const EngineCoreError& e) {
      // Thrown inside the body, so the transaction rolls back as well.
      throw DownloadError("download into " + db.path() + ": " + e.what());
    }
  });
}

SyncClient::SyncClient(std::shared_ptr<LocalDatabase> db,
                       std::shared_ptr<BackendConnector> connector)
    : db_(std::move(db)), connector_(std::move(connector)) {}

// Calls stopSession rather than disconnect, whose check for a running body can throw, and an
// exception leaving a destructor would end the process.
SyncClient::~SyncClient() { stopSession(); }

// connected_ is set by the connect that takes tables, syncing_ by the one that takes a connector,
// so either can be true without the other. A disconnect without arguments clears only syncing_.
bool SyncClient::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

bool SyncClient::isSyncing() const {
  std::lock_guard lock(mutex_);
  return syncing_;
}

bool SyncClient::hasConnector() const {
  std::lock_guard lock(mutex_);
  return connector_ != nullptr;
}

// The list outlives a disconnect, so tables registered earlier are still returned and are applied
// again by the next connect with tables.
std::vector<TableDefinition> SyncClient::connectedTables() const {
  std::lock_guard lock(mutex_);
  return tables_;
}

bool SyncClient::hasSynced() const {
  if (db_->mode() == StorageMode::plainTables) {
    return false;  // nothing syncs plain tables
  }
  // The engine keeps a row per priority it has completed a checkpoint for; only the row of the
  // lowest priority (2147483647) stands for a complete sync, the others for partial ones.
  bool synced = false;
  db_->read([&](sqlite3* connection) {
    const std::vector<int> priorities = engineSyncedPriorities(connection);
    // For example, priorities {1, 2147483647} give true, while {1} alone is a partial sync and
    // gives false.
    synced = std::find(priorities.begin(), priorities.end(), kCompleteSyncPriority) !=
             priorities.end();
  });
  return synced;
}

void SyncClient::requireOutsideBody(std::string_view operation) const {
  if (db_->insideBody()) {
    throw std::logic_error(std::string(operation) + " on " + db_->path() +
                           " inside a body of that database: it waits for the sync client's "
                           "threads, which wait for the body's transaction; call it after the "
                           "body has returned");
  }
}

void SyncClient::requireWritable(std::string_view operation) const {
  if (db_->readOnly()) {
    throw std::logic_error(std::string(operation) + " on " + db_->path() +
                           ": the database was opened read-only (LocalDatabaseOptions::readOnly), "
                           "and syncing writes");
  }
}

void SyncClient::requireConnector(std::string_view operation) const {
  if (!hasConnector()) {
    throw NoBackendConnectorError(std::string(operation) + " on " + db_->path() +
                                  ": no backend connector was given to the sync client, so "
                                  "nothing can reach the backend");
  }
}

void SyncClient::requireConnected(std::string_view operation) const {
  if (!isConnected()) {
    throw NotConnectedError(std::string(operation) + " on " + db_->path() +
                            ": not connected (call connect with the schemas' tables first)");
  }
}

// Returns an owning copy taken under the lock. syncing_ and session_ change together under mutex_,
// so the pointer is set whenever syncing_ is true.
std::shared_ptr<internal::SyncSession> SyncClient::session(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  if (!syncing_) {
    throw NotConnectedError(std::string(operation) + " on " + db_->path() +
                            ": not syncing (call connect(connector, options) first)");
  }
  return session_;
}

Task<void> SyncClient::connect(std::vector<TableDefinition> tables) {
  std::lock_guard lock(mutex_);
  for (TableDefinition& table : tables) {
    // Merges by name: with a and b registered, connecting b and c replaces b in place and appends
    // c, giving a, b, c. If one call names a table twice, the later definition wins.
    auto same = std::find_if(tables_.begin(), tables_.end(),
                             [&](const TableDefinition& t) { return t.name == table.name; });
    if (same != tables_.end()) {
      *same = std::move(table);
    } else {
      tables_.push_back(std::move(table));
    }
  }
  // Gets the whole merged list, because the engine replaces its schema with what it is given;
  // passing just the new tables would lose the earlier ones.
  db_->applyTables(tables_);
  connected_ = true;
  co_return;
}

// Every refusal comes before the disconnect below, so a rejected call leaves a running sync as it
// was.
void SyncClient::connect(std::shared_ptr<BackendConnector> connector, SyncOptions options) {
  requireWritable("connect");
  requireOutsideBody("connect");  // it disconnects a running sync first
  if (db_->mode() != StorageMode::engineCore) {
    throw std::logic_error("syncing " + db_->path() +
                           " needs the engine core: plain tables have no sync client");
  }
  if (!connector) {
    throw NoBackendConnectorError("connect on " + db_->path() + ": no backend connector given");
  }
  disconnect();
  auto session =
      std::make_shared<internal::SyncSession>(db_, connector, std::move(options), streams_);
  // The listener holds the session weakly, so streams_, which is handed on from session to
  // session, does not keep a stopped one alive.
  streams_->setListener([weak = std::weak_ptr<internal::SyncSession>(session)] {
    if (const auto running = weak.lock()) {
      running->subscriptionsChanged();
    }
  });
  std::vector<Subscriber<SyncStatus, std::exception_ptr>> following;
  {
    std::lock_guard lock(mutex_);
    // Drops subscribers that are no longer active, then copies the rest so that they can be
    // subscribed without holding mutex_.
    std::erase_if(statusSubscribers_, [](const auto& s) { return !s.isActive(); });
    following = statusSubscribers_;
  }
  for (auto& subscriber : following) {
    session->subscribe(std::move(subscriber));
  }
  // Runs after the subscribers are attached, so they are in place for the first status that
  // follows. The fields below are set once it has returned; if it throws, the client still counts
  // as not syncing.
  session->start();
  std::lock_guard lock(mutex_);
  connector_ = std::move(connector);
  session_ = std::move(session);
  syncing_ = true;
}

void SyncClient::disconnect() {
  // With no sync running there is nothing to wait for, so the call is then allowed inside a body.
  if (isSyncing()) {
    requireOutsideBody("disconnect");
  }
  stopSession();
}

// Moving the session out under the lock means that of two concurrent calls one stops it and the
// other returns at once. It also leaves session_ null, which status and upload read as no sync.
void SyncClient::stopSession() {
  std::shared_ptr<internal::SyncSession> running;
  {
    std::lock_guard lock(mutex_);
    if (!syncing_) {
      return;
    }
    syncing_ = false;
    running = std::move(session_);
  }
  streams_->setListener(nullptr);
  // Called without mutex_, since it waits for the session's threads and other callers should not
  // be held up meanwhile.
  running->stop();
}

Task<void> SyncClient::waitForFirstSync() {
  requireOutsideBody("waitForFirstSync");
  requireConnector("waitForFirstSync");
  // While syncing, the session's status decides: the file records a checkpoint as soon as it
  // is committed, before the session has followed the instructions that came with it.
  if (!isSyncing() && hasSynced()) {
    co_return;
  }
  // The temporary shared pointer lives until the whole co_await expression ends, which keeps the
  // session alive during the wait.
  co_await session("waitForFirstSync")->waitForSync(std::nullopt, false);
}

// Unlike the overload without a priority, this never answers from the database file: without a
// running sync it throws NotConnectedError.
Task<void> SyncClient::waitForFirstSync(int priority) {
  requireOutsideBody("waitForFirstSync");
  requireConnector("waitForFirstSync");
  co_await session("waitForFirstSync")->waitForSync(priority, false);
}

SyncStreamSubscription SyncClient::subscribe(std::string stream, boost::json::object parameters,
                                             SyncStreamOptions options) {
  if (db_->mode() != StorageMode::engineCore) {
    throw std::logic_error("subscribing to sync stream \"" + stream + "\" on " + db_->path() +
                           " needs the engine core: plain tables have no sync client");
  }
  if (stream.empty()) {
    throw std::invalid_argument("subscribe on " + db_->path() + ": the stream has no name");
  }
  internal::StreamKey key{std::move(stream), std::move(parameters)};
  // A stream "notes" with priority 2 and no ttl becomes {"subscribe": {"stream": {"name": "notes",
  // "params": ...}, "priority": 2}}; options that are unset are left out rather than sent as null.
  boost::json::object subscription{
      {"stream", boost::json::object{{"name", key.name}, {"params", key.parametersJson()}}}};
  if (options.ttl) {
    subscription["ttl"] = options.ttl->count();
  }
  if (options.priority) {
    subscription["priority"] = *options.priority;
  }
  const std::string request =
      boost::json::serialize(boost::json::object{{"subscribe", std::move(subscription)}});
  db_->write([&](sqlite3* connection) { engineControl(connection, "subscriptions", request); });
  // Comes after the write, so a request that fails leaves no hold behind. The key is still needed
  // here and is moved on the next line.
  streams_->hold(key);
  return SyncStreamSubscription(streams_, db_, std::move(key));
}

Task<void> SyncClient::waitForFirstSync(const SyncStreamSubscription& stream) {
  if (!stream.isHeld()) {
    throw std::invalid_argument("waitForFirstSync on " + db_->path() + ": the subscription to \"" +
                                stream.name() + "\" was released");
  }
  // A named key: g++ 12 destroys a braced temporary passed to a coroutine twice.
  internal::StreamKey key{stream.name(), stream.parameters()};
  co_await session("waitForFirstSync")->waitForStream(std::move(key));
}

Task<void> SyncClient::syncNow() {
  requireOutsideBody("syncNow");
  requireWritable("syncNow");
  requireConnector("sync");
  // Needs a running sync, unlike upload, which can make a session for itself.
  const std::shared_ptr<internal::SyncSession> running = session("sync");
  // A default stop_token never signals a stop, so this wait cannot be cancelled through it.
  co_await running->waitForUploadsCovered(std::stop_token());
}

SyncStatus SyncClient::status() const {
  std::lock_guard lock(mutex_);
  return session_ ? session_->status() : SyncStatus{};
}

AnyPublisher<SyncStatus, std::exception_ptr> SyncClient::statuses() const {
  // Subscribers follow every sync of this client: those that come before a connect (or between
  // two) are handed to the next sync's session.
  return AnyPublisher<SyncStatus, std::exception_ptr>(
      [this, alive = std::weak_ptr<char>(alive_)](
          Subscriber<SyncStatus, std::exception_ptr> subscriber) {
        // The publisher may outlive the client, so this is checked before any member is touched
        // through this.
        if (alive.expired()) {
          return;
        }
        std::shared_ptr<internal::SyncSession> running;
        {
          std::lock_guard lock(mutex_);
          std::erase_if(statusSubscribers_, [](const auto& s) { return !s.isActive(); });
          // Registered under the same lock that reads session_. The list keeps the subscriber for
          // later connects even when a session takes it now.
          statusSubscribers_.push_back(subscriber);
          running = session_;
        }
        if (running) {
          running->subscribe(std::move(subscriber));
        } else {
          // Not syncing: the status as it stands, from the database's callback thread.
          db_->runCallback([subscriber, status = SyncStatus{}] { subscriber.send(status); });
        }
      });
}

Task<void> SyncClient::disconnect(LocalRows localRows) {
  // The sync is stopped before any rows are erased, so the old session does not go on writing
  // downloads into the cleared tables.
  disconnect();
  std::set<std::string> erased;
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    if (localRows == LocalRows::keep) {
      co_return;
    }
    for (const TableDefinition& table : tables_) {
      // Rows of local-only tables are left out, so they are neither deleted in plain mode nor
      // announced as changed.
      if (!table.localOnly) {
        erased.insert(table.name);
      }
    }
  }
  if (db_->mode() == StorageMode::engineCore) {
    db_->write([](sqlite3* connection) {
      SqliteStatement clear(connection, "SELECT powersync_clear(0)");
      // The clearing happens as a side effect of evaluating the SELECT, so the statement has to be
      // stepped although its result is ignored.
      clear.step();
    });
  } else {
    db_->write([&](sqlite3* connection) {
      for (const std::string& table : erased) {
        // A WHERE clause keeps SQLite from truncating the table, which the update hook misses.
        executeSql(connection, "DELETE FROM " + quoteIdentifier(table) + " WHERE 1");
      }
    });
  }
  // The engine's clear bypasses the update hook, so observers are told by hand, after the write
  // has returned and they can read the emptied tables.
  db_->notifyChanged(erased);
}

Task<std::size_t> SyncClient::upload() {
  requireOutsideBody("upload");
  requireWritable("upload");
  requireConnector("upload");
  requireConnected("upload");
  std::shared_ptr<internal::SyncSession> uploader;
  {
    std::lock_guard lock(mutex_);
    uploader = session_;
    if (!uploader) {
      // Uploads without a sync: the same path, with no threads started.
      uploader = std::make_shared<internal::SyncSession>(db_, connector_, SyncOptions{});
    }
  }
  co_return co_await uploader->uploadQueue();
}

}  // namespace vornix
