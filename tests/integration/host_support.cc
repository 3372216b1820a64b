#include "integration/host_support.h"

#include "vornix/containers/sqlite_sql.h"
#include "vornix/sync/upload_queue.h"
#include "vornix/sync/internal/bind_text.h"
#include "vornix/sync/record_rows.h"

namespace vornix::testing {

VornUserCore::Faq faq(std::string id, std::string question, std::optional<std::string> module) {
  return VornUserCore::Faq(
      {.id = std::move(id), .module = std::move(module), .question = std::move(question)});
}

LocalDatabaseOptions localOptions(StorageMode mode) {
  LocalDatabaseOptions options;
  if (mode == StorageMode::engineCore) {
    options.engineCore = availableEngineCore();
  }
  return options;
}

std::unique_ptr<SyncDatabase> openSyncDatabase(StorageMode mode, const std::string& path) {
  SyncDatabaseOptions options;
  options.engineCore = localOptions(mode).engineCore;
  options.create = false;
  auto db = std::make_unique<SyncDatabase>(path, options);
  sqlite3_busy_timeout(db->get(), 5000);
  return db;
}

std::int64_t count(const std::shared_ptr<LocalDatabase>& db, const std::string& sql) {
  std::int64_t result = 0;
  db->read([&](sqlite3* connection) {
    SqliteStatement statement(connection, sql);
    statement.step();
    result = sqlite3_column_int64(statement.get(), 0);
  });
  return result;
}

std::vector<QueuedChange> queuedChanges(const std::shared_ptr<LocalDatabase>& db) {
  std::vector<QueuedChange> changes;
  db->read([&](sqlite3* connection) {
    forEachQueuedChange(connection, [&](const QueuedChange& change) { changes.push_back(change); });
  });
  return changes;
}

void HostTest::SetUp() {
  if (GetParam() == StorageMode::engineCore) {
    VORNIX_REQUIRE_ENGINE_CORE_OR_RETURN();
  }
  options_ = localOptions(GetParam());
  path_ = folder_.path("local.db");
  db_ = open(path_);
}

std::shared_ptr<LocalDatabase> HostTest::open(const std::string& path) const {
  auto db = LocalDatabase::open(path, options_);
  std::vector<TableDefinition> tables;
  for (const RecordType& type : allRecordTypes().types()) {
    tables.push_back(type.table());
  }
  db->applyTables(tables);
  return db;
}

std::shared_ptr<LocalDatabase> HostTest::openWatched(std::chrono::milliseconds interval) const {
  LocalDatabaseOptions options = options_;
  options.watchExternalChanges = interval;
  return LocalDatabase::open(path_, options);
}

void HostTest::writeFaqs(const std::vector<VornUserCore::Faq>& faqs) const {
  db_->write([&](sqlite3* connection) { writeAll(connection, faqs); });
}

void HostTest::corruptFaq(const std::string& id) const {
  db_->write([&](sqlite3* connection) {
    SqliteStatement insert(connection,
                           "INSERT INTO \"faq\" (\"id\", \"created_at\") VALUES (?1, 'someday')");
    internal::bindText(insert.get(), 1, id);
    insert.stepDone();
  });
}

}  // namespace vornix::testing
