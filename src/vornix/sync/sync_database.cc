#include "vornix/sync/sync_database.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/sync/engine_core.h"
#include "vornix/sync/engine_schema.h"
#include "vornix/sync/internal/bind_text.h"

namespace vornix {
namespace {

int openFlags(const SyncDatabaseOptions& options) {
  if (options.readOnly) {
    return SQLITE_OPEN_READONLY;
  }
  return options.create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
}

bool hasAnyTable(sqlite3* db) {
  SqliteStatement statement(
      db,
      "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'");
  return statement.step();
}

// A table of the registry's that is a plain table in a database the engine core set up: the
// file was set up in both modes by two connections at once.
std::optional<std::string> plainRecordTable(sqlite3* db) {
  boost::json::array names;
  for (const RecordType& type : allRecordTypes().types()) {
    names.emplace_back(type.tableName());
  }
  SqliteStatement statement(db,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                            "(SELECT value FROM json_each(?1)) LIMIT 1");
  internal::bindText(statement.get(), 1, boost::json::serialize(names));
  if (!statement.step()) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
}

std::unordered_set<std::string> columnsOf(sqlite3* db, const std::string& table) {
  SqliteStatement statement(db, "SELECT name FROM pragma_table_info(?1)");
  internal::bindText(statement.get(), 1, table);
  std::unordered_set<std::string> columns;
  while (statement.step()) {
    columns.emplace(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
  }
  return columns;
}

void applyPlainTables(SqliteDatabase& db, std::span<const TableDefinition> tables) {
  for (const TableDefinition& table : tables) {
    db.execute(createTableSql(table));
    const std::unordered_set<std::string> existing = columnsOf(db.get(), table.name);
    for (const ColumnDefinition& column : table.columns) {
      if (!existing.contains(column.name)) {
        db.execute("ALTER TABLE " + quoteIdentifier(table.name) + " ADD COLUMN " +
                   quoteIdentifier(column.name) + " " + std::string(columnTypeName(column.type)));
      }
    }
  }
}

// The engine's schema replacement drops every view it made that the new schema leaves out, and
// the engine keeps no copy of the schema it was given. So each table applied is kept here, by
// name, as the engine JSON of its definition, and the engine is always given all of them: one
// caller's tables never drop another's.
constexpr std::string_view kEngineTables = "vornix_engine_tables";

bool tableExists(sqlite3* db, std::string_view name) {
  SqliteStatement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  internal::bindText(statement.get(), 1, name);
  return statement.step();
}

void keepEngineTable(sqlite3* db, std::string_view name, std::string_view definition) {
  SqliteStatement keep(db, "INSERT INTO " + quoteIdentifier(kEngineTables) +
                               "(\"name\", \"definition\") VALUES (?1, ?2) ON CONFLICT(\"name\") "
                               "DO UPDATE SET \"definition\" = excluded.\"definition\"");
  internal::bindText(keep.get(), 1, name);
  internal::bindText(keep.get(), 2, definition);
  keep.stepDone();
}

// A database set up before the tables were kept has the engine's views only: those of the
// registry's tables are kept with the registry's definitions, which made them.
void keepRegistryTablesOfViews(sqlite3* db) {
  SqliteStatement views(db,
                        "SELECT name FROM sqlite_master WHERE type = 'view' AND "
                        "sql GLOB '*-- powersync-auto-generated'");
  while (views.step()) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(views.get(), 0));
    const RecordType* type = allRecordTypes().find(name);
    if (type != nullptr && type->tableName() == name) {
      keepEngineTable(db, name, boost::json::serialize(engineTableJson(type->table())));
    }
  }
}

void applyEngineSchema(SqliteDatabase& db, std::span<const TableDefinition> tables) {
  if (!tableExists(db.get(), kEngineTables)) {
    db.execute("CREATE TABLE " + quoteIdentifier(kEngineTables) +
               "(\"name\" TEXT PRIMARY KEY NOT NULL, \"definition\" TEXT NOT NULL)");
    keepRegistryTablesOfViews(db.get());
  }
  for (const TableDefinition& table : tables) {
    keepEngineTable(db.get(), table.name, boost::json::serialize(engineTableJson(table)));
  }
  std::string json;
  {
    SqliteStatement all(db, "SELECT json_object('tables', json_group_array(json(\"definition\"))) "
                            "FROM (SELECT \"definition\" FROM " +
                                quoteIdentifier(kEngineTables) + " ORDER BY rowid)");
    all.step();
    json = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), 0));
  }
  SqliteStatement statement(db, "SELECT powersync_replace_schema(?1)");
  internal::bindText(statement.get(), 1, json);
  statement.stepDone();
}

// Statement journals in memory: each write through an engine view runs a trigger that writes
// several tables, so SQLite keeps a journal of that one statement, which it otherwise puts into
// a temporary file (a quarter of an engine import's time at a million rows). A page cache of
// kBulkCacheKibibytes: a bulk write spills and reads back fewer pages of the id index, and an
// import's peak memory stays under 64 MB. Neither setting is kept in the file.
void configureForBulkWrites(SqliteDatabase& db) {
  db.execute("PRAGMA temp_store = MEMORY; PRAGMA cache_size = -" +
             std::to_string(kBulkCacheKibibytes));
}

}  // namespace

std::string_view storageModeName(StorageMode mode) noexcept {
  switch (mode) {
    case StorageMode::engineCore: return "engine core";
    case StorageMode::plainTables: return "plain tables";
  }
  return "plain tables";
}

SyncDatabase::SyncDatabase(const std::string& path, const SyncDatabaseOptions& options)
    : path_(path),
      db_(path,
          // One thread at a time, so SQLite need not lock the connection on every call: that
          // was a tenth of reading or writing a row.
          SQLITE_OPEN_NOMUTEX | openFlags(options)) {
  sqlite3_busy_timeout(db_.get(), static_cast<int>(options.busyTimeout.count()));
  try {
    configureForBulkWrites(db_);
    chooseMode(options);
  } catch (const SqliteError& e) {
    // SQLite's message ("file is not a database") does not say which file.
    throw SqliteError(e.code(), path + ": " + e.what());
  }
}

void SyncDatabase::chooseMode(const SyncDatabaseOptions& options) {
  if (options.readOnly) {
    // Reading needs no core: the views are plain SQL over the engine's tables, and only the
    // triggers and the sync client call the core, which all write.
    mode_ = hasEngineState(db_.get()) ? StorageMode::engineCore : StorageMode::plainTables;
    return;
  }
  std::optional<SqliteTransaction> creating;
  if (!hasEngineState(db_.get())) {
    if (!options.engineCore || options.plainTables || !options.create || hasAnyTable(db_.get())) {
      return;  // plain tables
    }
    // A new database: the mode is decided again and the core set up in one write transaction,
    // so that a connection making plain tables at the same time either comes first or finds
    // the engine's tables (applyTables looks inside its own).
    creating.emplace(db_);
    if (!hasEngineState(db_.get()) && hasAnyTable(db_.get())) {
      return;
    }
  }
  if (hasEngineState(db_.get())) {
    requireEngineOptions(options);
  }
  mode_ = StorageMode::engineCore;
  const long long level = engineMigrationLevel(db_.get());
  engineVersion_ = loadEngineCore(db_.get(), *options.engineCore, path_);
  migrated_ = level > 0 && engineMigrationLevel(db_.get()) > level;
  if (creating) {
    creating->commit();
  }
  if (migrated_ && !options.schema.empty()) {
    applySchema(options.schema);
  }
}

void SyncDatabase::requireEngineOptions(const SyncDatabaseOptions& options) const {
  if (const std::optional<std::string> plain = plainRecordTable(db_.get())) {
    throw SyncModeError(path_ + " holds both the engine core's tables and plain tables (\"" +
                        *plain +
                        "\"): it was set up in both storage modes at once, and neither can use "
                        "it. Nothing was changed; make a new file with `vornix init`");
  }
  if (options.plainTables) {
    throw SyncModeError(path_ + " is set up by the engine core; it cannot be used as plain tables");
  }
  if (!options.engineCore) {
    throw SyncModeError(path_ +
                        " is set up by the engine core, and no core was given (pass its "
                        "path with --engine-core PATH or set " +
                        std::string(kEngineCoreVariable) + ")");
  }
}

bool SyncDatabase::hasTable(std::string_view name) const {
  SqliteStatement statement(
      db_.get(), "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1");
  internal::bindText(statement.get(), 1, name);
  return statement.step();
}

void SyncDatabase::applySchema(std::span<const RecordType> types) {
  std::vector<TableDefinition> tables;
  tables.reserve(types.size());
  for (const RecordType& type : types) {
    tables.push_back(type.table());
  }
  applyTables(tables);
}

void SyncDatabase::applyTables(std::span<const TableDefinition> tables) {
  SqliteTransaction transaction(db_);
  if (mode_ == StorageMode::plainTables && hasEngineState(db_.get())) {
    throw SyncModeError(path_ +
                        " was set up by the engine core through another connection after this "
                        "one opened it for plain tables; nothing was changed");
  }
  if (mode_ == StorageMode::engineCore) {
    applyEngineSchema(db_, tables);
  } else {
    applyPlainTables(db_, tables);
  }
  transaction.commit();
}

}  // namespace vornix
