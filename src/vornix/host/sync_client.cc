#include "vornix/host/sync_client.h"

#include <algorithm>
#include <set>
#include <string>

#include "vornix/containers/json_container.h"
#include "vornix/containers/sqlite_handle.h"
#include "vornix/containers/sqlite_sql.h"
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
    if (type == nullptr || type->tableName() != row.table) {
      throw DownloadError(rowName(row) + ": no record type has this table");
    }
    if (!row.data) {
      remove(row);
      continue;
    }
    boost::json::object object = *row.data;
    object["id"] = row.id;
    try {
      put(*type, JsonObjectDecoder(object));
    } catch (const DecodingError& e) {
      throw DownloadError(rowName(row) + ": " + e.what());
    }
  }
}

}  // namespace

void applyDownload(LocalDatabase& db, const Download& download) {
  if (db.mode() == StorageMode::plainTables) {
    db.write([&](sqlite3* connection) {
      forEachDownloaded(
          download,
          [&](const RecordType& type, const JsonObjectDecoder& record) {
            RecordWriter(connection, type).writeDecoded(record);
          },
          [&](const DownloadedRow& row) {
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
      throw DownloadError("download into " + db.path() + ": " + e.what());
    }
  });
}

SyncClient::SyncClient(std::shared_ptr<LocalDatabase> db,
                       std::shared_ptr<BackendConnector> connector)
    : db_(std::move(db)), connector_(std::move(connector)) {}

bool SyncClient::isConnected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::vector<TableDefinition> SyncClient::connectedTables() const {
  std::lock_guard lock(mutex_);
  return tables_;
}

bool SyncClient::hasSynced() const {
  if (db_->mode() == StorageMode::plainTables) {
    std::lock_guard lock(mutex_);
    return downloadedPlain_;
  }
  // The engine keeps a row per priority it has completed a checkpoint for.
  bool synced = false;
  db_->read([&](sqlite3* connection) {
    SqliteStatement select(connection, "SELECT 1 FROM \"ps_sync_state\" LIMIT 1");
    synced = select.step();
  });
  return synced;
}

void SyncClient::requireConnector(std::string_view operation) const {
  if (!connector_) {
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

Task<void> SyncClient::connect(std::vector<TableDefinition> tables) {
  std::lock_guard lock(mutex_);
  for (TableDefinition& table : tables) {
    auto same = std::find_if(tables_.begin(), tables_.end(),
                             [&](const TableDefinition& t) { return t.name == table.name; });
    if (same != tables_.end()) {
      *same = std::move(table);
    } else {
      tables_.push_back(std::move(table));
    }
  }
  db_->applyTables(tables_);
  connected_ = true;
  co_return;
}

Task<void> SyncClient::waitForFirstSync() {
  requireConnector("waitForFirstSync");
  requireConnected("waitForFirstSync");
  if (!hasSynced()) {
    co_await syncNow();
  }
}

Task<void> SyncClient::disconnect(LocalRows localRows) {
  std::set<std::string> erased;
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    if (localRows == LocalRows::keep) {
      co_return;
    }
    for (const TableDefinition& table : tables_) {
      if (!table.localOnly) {
        erased.insert(table.name);
      }
    }
    downloadedPlain_ = false;
  }
  if (db_->mode() == StorageMode::engineCore) {
    db_->write([](sqlite3* connection) {
      SqliteStatement clear(connection, "SELECT powersync_clear(0)");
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
  db_->notifyChanged(erased);
}

Task<std::size_t> SyncClient::upload() {
  requireConnector("upload");
  requireConnected("upload");
  const AsyncMutex::Guard turn = co_await db_->uploadMutex().lock();
  std::vector<QueuedChange> queued;
  db_->read([&](sqlite3* connection) {
    forEachQueuedChange(connection, [&](const QueuedChange& change) { queued.push_back(change); });
  });
  std::size_t sent = 0;
  while (sent < queued.size()) {
    const std::size_t end = std::min(queued.size(), sent + kUploadBatch);
    std::vector<QueuedChange> batch(queued.begin() + static_cast<std::ptrdiff_t>(sent),
                                    queued.begin() + static_cast<std::ptrdiff_t>(end));
    const std::int64_t last = batch.back().id;
    co_await connector_->upload(std::move(batch));
    db_->write([&](sqlite3* connection) { removeQueuedChanges(connection, last); });
    sent = end;
  }
  co_return sent;
}

Task<void> SyncClient::syncNow() {
  requireConnector("sync");
  requireConnected("sync");
  co_await upload();
  co_await download();
}

Task<void> SyncClient::download() {
  requireConnector("download");
  requireConnected("download");
  const Download download = co_await connector_->fetch();
  applyDownload(*db_, download);
  std::lock_guard lock(mutex_);
  downloadedPlain_ = true;
}

}  // namespace vornix
