// A local database as the sync engine keeps it: opened either through the engine core (each
// table a view over the engine's storage, local writes queued for upload) or, where no core is
// available, as plain SQLite tables with the same names and columns (`"id" TEXT PRIMARY KEY NOT
// NULL` plus one column per definition column). Records are read and written the same way in
// both modes (record_rows.h). The caller picks the core (engine_core.h); this class looks for
// none itself.
//
//   std::optional<vornix::FoundEngineCore> core = vornix::defaultEngineCore();
//   vornix::SyncDatabase db("app.db", {.engineCore = core ? std::optional(core->path) : std::nullopt,
//                                      .plainTables = !core});
//   db.applySchema(vornix::allRecordTypes().types());
//   std::cout << vornix::storageModeName(db.mode());     // "engine core" or "plain tables"
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_transaction.h"
#include "vornix/sync/record_registry.h"

namespace vornix {

enum class StorageMode { engineCore, plainTables };

std::string_view storageModeName(StorageMode mode) noexcept;  // "engine core", "plain tables"

// How long a statement waits by default for a lock that another connection holds.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

// The page cache of a SyncDatabase's connection, in KiB (SQLite's default is 2 MiB).
inline constexpr int kBulkCacheKibibytes = 16 * 1024;

struct SyncDatabaseOptions {
  std::optional<std::string> engineCore;  // path of the engine core library, if there is one
  bool plainTables = false;               // plain tables even when a core is given
  // Create the file when it does not exist, and set up the engine core in a database that holds
  // no table yet. When false, such a database is left as it is (and opened as plain tables).
  bool create = true;
  // Open an existing database read-only: nothing is created, set up or migrated, and the core
  // is not loaded (engineVersion() stays empty); the mode is the one the file was set up in.
  bool readOnly = false;
  // The record types whose tables the caller uses. When the core migrates the database up on
  // opening, their schema is applied again: the views and triggers are still those of the older
  // core, and may refer to the engine's tables as they were.
  std::span<const RecordType> schema = {};
  // How long a statement waits for a lock that another connection holds before it fails with
  // SQLITE_BUSY ("database is locked").
  std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout;
};

// A database set up by the engine core, opened without the core or asked for plain tables.
class SyncModeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection, for one thread at a time (SQLite's multi-thread mode: the connection itself
// takes no locks); give each thread its own SyncDatabase. The connection keeps statement
// journals in memory (`temp_store = MEMORY`) and a page cache of kBulkCacheKibibytes; it leaves
// the file's journal mode and SQLite's `synchronous = FULL` as they are, so every commit is on
// disk when it returns (LocalDatabase moves its writer to WAL with `synchronous = NORMAL`).
class SyncDatabase {
 public:
  // Opens (or creates) the database and picks the mode, so that one database never mixes both:
  // - set up by the engine core before: the core, which must be given (and plainTables unset);
  // - holding no table yet: the core when one is given, plainTables is unset and create is set,
  //   else plain;
  // - holding tables of its own: plain tables, whatever the options say.
  // The core is set up in a new database in the same write transaction that finds it empty, and
  // applyTables makes plain tables only where no core has set the database up: two connections
  // that open a new file in different modes at once never leave it in both. A file left in both
  // by earlier versions (engine tables beside plain record tables) is refused (SyncModeError).
  // Throws SyncModeError, EngineCoreError (NewerEngineDatabaseError for a database of a newer
  // core, left unchanged) or SqliteError; every message names the path.
  SyncDatabase(const std::string& path, const SyncDatabaseOptions& options);

  StorageMode mode() const noexcept { return mode_; }
  // The core's version ("0.5.3/..."); empty for plain tables.
  const std::string& engineVersion() const noexcept { return engineVersion_; }
  const std::string& path() const noexcept { return path_; }
  // True when the core migrated the database up to its own level on opening (and the schema of
  // the options was applied again).
  bool migrated() const noexcept { return migrated_; }
  sqlite3* get() const noexcept { return db_.get(); }
  // True when the database has a table or view of this name.
  bool hasTable(std::string_view name) const;
  SqliteDatabase& database() noexcept { return db_; }

  // Creates or updates the tables of `types`, beside those applied before (a table of the same
  // name is replaced). Through the core: the engine's schema becomes the tables applied so far,
  // kept in `vornix_engine_tables` (views are made again; rows are kept). Plain tables: missing
  // tables are created and missing columns added. Nothing is dropped either way.
  void applySchema(std::span<const RecordType> types);
  // The same for table definitions that need not belong to a record type of the registry.
  void applyTables(std::span<const TableDefinition> tables);

 private:
  void chooseMode(const SyncDatabaseOptions& options);
  // Throws SyncModeError when a database the core set up cannot be opened with `options`.
  void requireEngineOptions(const SyncDatabaseOptions& options) const;

  std::string path_;
  SqliteDatabase db_;
  StorageMode mode_ = StorageMode::plainTables;
  std::string engineVersion_;
  bool migrated_ = false;
};

}  // namespace vornix
