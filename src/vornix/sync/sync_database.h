// A local database as the sync engine keeps it: opened either through the engine core (each
// table a view over the engine's storage, local writes queued for upload) or, where no core is
// available, as plain SQLite tables with the same names and columns (`"id" TEXT PRIMARY KEY NOT
// NULL` plus one column per definition column). Records are read and written the same way in
// both modes (record_rows.h).
//
//   vornix::SyncDatabase db("app.db", {.engineCore = vornix::engineCoreFromEnvironment()});
//   db.applySchema(vornix::allRecordTypes().types());
//   std::cout << vornix::storageModeName(db.mode());     // "engine core" or "plain tables"
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vornix/containers/sqlite_handle.h"
#include "vornix/sync/record_registry.h"

namespace vornix {

enum class StorageMode { engineCore, plainTables };

std::string_view storageModeName(StorageMode mode) noexcept;  // "engine core", "plain tables"

struct SyncDatabaseOptions {
  std::optional<std::string> engineCore;  // path of the engine core library, if there is one
  bool plainTables = false;               // plain tables even when a core is given
  // Create the file when it does not exist, and set up the engine core in a database that holds
  // no table yet. When false, such a database is left as it is (and opened as plain tables).
  bool create = true;
};

// A database set up by the engine core, opened without the core or asked for plain tables.
class SyncModeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SyncDatabase {
 public:
  // Opens (or creates) the database and picks the mode, so that one database never mixes both:
  // - set up by the engine core before: the core, which must be given (and plainTables unset);
  // - holding no table yet: the core when one is given, plainTables is unset and create is set,
  //   else plain;
  // - holding tables of its own: plain tables, whatever the options say.
  // Throws SyncModeError, EngineCoreError or SqliteError.
  SyncDatabase(const std::string& path, const SyncDatabaseOptions& options);

  StorageMode mode() const noexcept { return mode_; }
  // The core's version ("0.3.11/5cbd17e1"); empty for plain tables.
  const std::string& engineVersion() const noexcept { return engineVersion_; }
  const std::string& path() const noexcept { return path_; }
  sqlite3* get() const noexcept { return db_.get(); }
  // True when the database has a table or view of this name.
  bool hasTable(std::string_view name) const;
  SqliteDatabase& database() noexcept { return db_; }

  // Creates or updates the tables of `types`. Through the core: the engine schema JSON replaces
  // the previous schema (views are dropped and made again; rows are kept). Plain tables: missing
  // tables are created and missing columns added; nothing is dropped.
  void applySchema(std::span<const RecordType> types);

 private:
  std::string path_;
  SqliteDatabase db_;
  StorageMode mode_ = StorageMode::plainTables;
  std::string engineVersion_;
};

// BEGIN on construction, ROLLBACK on destruction unless commit() ran.
class Transaction {
 public:
  explicit Transaction(SqliteDatabase& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace vornix
