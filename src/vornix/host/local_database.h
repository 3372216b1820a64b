// The local database of a host app, ready for use from several threads: opened or created
// through the engine core (plain tables when no core is given, as SyncDatabase decides), with one
// writer connection and, for a database file, a few read-only connections beside it in WAL mode.
// Writes take turns on the writer; reads run side by side on the readers, each in a read
// transaction of its own, so a read never sees half of a write.
//
//   vornix::LocalDatabaseOptions options;
//   options.engineCore = vornix::engineCoreFromEnvironment();
//   std::shared_ptr<vornix::LocalDatabase> db = vornix::LocalDatabase::open("app.db", options);
//   db->write([&](sqlite3* connection) { vornix::writeAll(connection, projects); });
//   db->read([&](sqlite3* connection) { rows = vornix::readAll<VornErpCore::Project>(connection); });
//
// Observers of a table are told after every committed transaction that changed it: SQLite's
// update hook on the writer notes the tables a transaction touches (the engine's storage tables
// `ps_data__<name>` and `ps_data_local__<name>` count as table `<name>`), the commit hook keeps
// them, a rollback forgets them, and the observers are called once the writer is free again, on
// the thread that wrote. Commits made by other processes (the `vornix` tool, another app) are
// noticed by `checkExternalChanges()`, or by a watching thread when `watchExternalChanges` is
// set; since it cannot tell which tables changed, every observer is told then.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "vornix/containers/sqlite_handle.h"
#include "vornix/records/core/table_definition.h"
#include "vornix/sync/sync_database.h"

namespace vornix {

struct LocalDatabaseOptions {
  std::optional<std::string> engineCore;  // path of the engine core library, if there is one
  bool plainTables = false;               // plain tables even when a core is given
  // Read-only connections beside the writer (database files only; an in-memory database has
  // just the writer). 0: every read takes its turn on the writer connection.
  std::size_t readers = 4;
  // How long a write waits for a lock that another process holds before it fails.
  std::chrono::milliseconds busyTimeout{5000};
  // When set, a thread of the database checks this often for commits by other processes.
  std::optional<std::chrono::milliseconds> watchExternalChanges;
};

class LocalDatabase {
 public:
  using Body = std::function<void(sqlite3* connection)>;

  // Opens or creates the database file (":memory:" for one in memory). Throws SyncModeError,
  // EngineCoreError or SqliteError naming the file.
  static std::shared_ptr<LocalDatabase> open(const std::string& path,
                                             LocalDatabaseOptions options = {});
  ~LocalDatabase();
  LocalDatabase(const LocalDatabase&) = delete;
  LocalDatabase& operator=(const LocalDatabase&) = delete;

  StorageMode mode() const noexcept { return writer_.mode(); }
  const std::string& engineVersion() const noexcept { return writer_.engineVersion(); }
  const std::string& path() const noexcept { return writer_.path(); }
  // How many read-only connections serve reads (0: reads use the writer).
  std::size_t readerCount() const noexcept { return readers_.size(); }

  // Runs `body` in one write transaction (BEGIN IMMEDIATE ... COMMIT) on the writer connection,
  // then tells the observers of the tables it changed. An exception from `body` rolls the
  // transaction back and is rethrown. `body` must not call this database again: it has the
  // connection and uses it directly.
  void write(const Body& body);
  // Like write, but `body` runs on the writer outside a transaction and begins and commits its
  // own (the engine's calls that must each run in a transaction of their own).
  void withWriter(const Body& body);
  // Runs `body` in one read transaction, on a free reader (waiting for one if all are busy) or,
  // without readers, on the writer.
  void read(const Body& body) const;

  // Applies these table definitions (the engine's schema replacement, which makes its views
  // again, or plain tables); observers of every table are told afterwards.
  void applyTables(std::span<const TableDefinition> tables);

  // Calls `onChange` after every committed change to `table` (no argument: the observer reads
  // what it needs). Gives an id for removeTableObserver. `onChange` runs on the thread that
  // committed, outside every lock of this database, and may read or write it.
  std::uint64_t addTableObserver(std::string table, std::function<void()> onChange);
  // Forgets the observer; a notification that was already under way may still call it once.
  void removeTableObserver(std::uint64_t id);

  // Tells the observers of `tables`, for changes the hooks do not see (the engine's clear).
  void notifyChanged(const std::set<std::string>& tables);

  // When another connection has committed since the last check, tells every observer and gives
  // true. Safe from any thread.
  bool checkExternalChanges();

  // The table a change of SQLite table `name` belongs to: the engine's `ps_data__x` and
  // `ps_data_local__x` are `x`; any other name is itself.
  static std::string observedTableOf(std::string_view name);

 private:
  struct Observer {
    std::string table;
    std::function<void()> onChange;
  };

  LocalDatabase(const std::string& path, const LocalDatabaseOptions& options);

  void installHooks();
  void notifyAll();
  std::vector<std::shared_ptr<Observer>> observersOf(const std::set<std::string>* tables);
  std::int64_t dataVersion();
  void watch(std::stop_token stop, std::chrono::milliseconds interval);

  static void onUpdate(void* self, int operation, const char* database, const char* table,
                       sqlite3_int64 rowid);
  static int onCommit(void* self);
  static void onRollback(void* self);

  // The writer and what its hooks collect; guarded by writerMutex_.
  mutable std::mutex writerMutex_;
  mutable SyncDatabase writer_;
  std::set<std::string> touched_;    // tables changed by the open transaction
  std::set<std::string> committed_;  // tables changed by transactions committed since the last notify
  std::int64_t dataVersion_ = 0;

  // Readers; the free ones are listed in freeReaders_, guarded by readersMutex_.
  std::vector<std::unique_ptr<SqliteDatabase>> readers_;
  mutable std::mutex readersMutex_;
  mutable std::condition_variable readerFreed_;
  mutable std::vector<SqliteDatabase*> freeReaders_;

  std::mutex observersMutex_;
  std::map<std::uint64_t, std::shared_ptr<Observer>> observers_;
  std::uint64_t nextObserver_ = 1;

  // Last member: stopped and joined before anything it uses is destroyed.
  std::jthread watcher_;
};

}  // namespace vornix
