// The local database of a host app, ready for use from several threads: opened or created
// through the engine core (the one given, else defaultEngineCore's; plain tables only when asked
// for, and as SyncDatabase decides for a database that already holds them), with one
// writer connection and, for a database file, a few read-only connections beside it in WAL mode.
// Writes take turns on the writer; reads run side by side on the readers, each in a read
// transaction of its own, so a read never sees half of a write.
//
//   vornix::LocalDatabaseOptions options;  // the core: VORNIX_ENGINE_CORE, installed or fetched
//   std::shared_ptr<vornix::LocalDatabase> db = vornix::LocalDatabase::open("app.db", options);
//   db->write([&](vornix::Transaction& tx) { tx.writeAll(projects); });
//   auto rows = db->read([](vornix::ReadTransaction& tx) { return tx.readAll<Project>(); });
//
// Bodies (transaction.h) may call this database again on their own thread: a write inside a
// write body runs in a savepoint of the open transaction (its exception undoes only its part), a
// read inside a write body reads in the open transaction and sees its writes, a read inside a
// read body shares that read's transaction; row sets, the URL cache and the like therefore work
// inside bodies. What would wait for the body itself is std::logic_error instead of a deadlock:
// a write inside a read body, withWriter or applyTables inside any body, waitForCallbacks
// inside any body, and SyncClient's upload, syncNow, waitForFirstSync and disconnect inside
// any body. A body that hands work to another thread and waits for it must not have that
// thread use the writer.
//
// Observers of a table are told after every committed transaction that changed it: SQLite's
// update hook on the writer notes the tables a transaction touches (the engine's storage tables
// `ps_data__<name>` and `ps_data_local__<name>` count as table `<name>`), the commit hook keeps
// them, a rollback forgets them. Commits made by other processes (the `vornix` tool, another
// app) are noticed by `checkExternalChanges()`, or by a watching thread when
// `watchExternalChanges` is set; since it cannot tell which tables changed, every observer is
// told then.
//
// Callbacks never run on the writer's path: once a transaction has committed, write() queues
// the news and returns, and the observers are called one at a time on the database's callback
// thread (or through the app's `callbackExecutor`), outside every lock of the database and
// outside every body, so they may read and write this database. Changes that come while an
// observer is busy are told to it once, afterwards. An exception that leaves a callback goes to
// `onCallbackError` and the other observers are still called.
//
// Thread safety: every member may be called from any thread, and the last handle may be dropped
// on any thread, also from inside a callback (the database then closes once that callback has
// returned, and no other callback runs).
#pragma once

#include "vornix/sqlite.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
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
#include <type_traits>
#include <vector>

#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/host/transaction.h"
#include "vornix/host/internal/callback_queue.h"
#include "vornix/platform/async/async_mutex.h"
#include "vornix/records/core/table_definition.h"
#include "vornix/sync/sync_database.h"

namespace vornix {

// The writer connection's options (engineCore, plainTables, create, readOnly, schema,
// busyTimeout: sync_database.h) plus what the readers and observers need. Unset engineCore:
// defaultEngineCore() (VORNIX_ENGINE_CORE, the copy installed with the library, the one its build
// fetched), and open fails when there is none and plainTables is unset. busyTimeout applies to
// every connection. readOnly opens an existing file: nothing is created, set up or migrated, the
// engine core is neither needed nor loaded (engineVersion() is empty), and every write is
// std::logic_error naming the file; reads, row sets and checkExternalChanges work, syncing and
// uploads, which write, do not.
struct LocalDatabaseOptions : SyncDatabaseOptions {
  // Read-only connections beside the writer (database files only; an in-memory database has
  // just the writer). 0: every read takes its turn on the writer connection.
  std::size_t readers = 4;
  // When set, a thread of the database checks this often for commits by other processes.
  std::optional<std::chrono::milliseconds> watchExternalChanges;
  // Where observers' callbacks run. Empty: on a thread of the database's own. Otherwise the
  // database hands this executor a function to run on a thread of the app's; it hands over the
  // next one only once the last has returned, so callbacks still run one at a time.
  std::function<void(std::function<void()>)> callbackExecutor;
  // Where an exception that leaves a callback goes (also one the watching thread meets). Empty:
  // one line on standard error naming the database and the error.
  std::function<void(std::exception_ptr)> onCallbackError;
};

class LocalDatabase {
 public:
  // The low-level escape hatch: a body given the raw connection (for the engine's own calls).
  // App code takes a Transaction instead.
  using Body = std::function<void(sqlite3* connection)>;

  // Opens or creates the database file (":memory:" for one in memory). Throws SyncModeError,
  // EngineCoreError (also when no core is found and plainTables is unset) or SqliteError naming
  // the file; std::invalid_argument for readOnly in memory.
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
  bool readOnly() const noexcept { return readOnly_; }
  // True on a thread that is running a write or read body of this database.
  bool insideBody() const noexcept;

  // Runs `body` in one write transaction (BEGIN IMMEDIATE ... COMMIT) on the writer connection
  // and gives what it returns; once it has committed, the observers of the tables it changed are
  // told on the callback thread. An exception from `body` rolls the transaction back and is
  // rethrown. Inside another write body of this database it runs in a savepoint of that
  // transaction instead (told once that one commits); inside a read body it is std::logic_error,
  // as is any write to a read-only database.
  template <class Function>
    requires std::invocable<Function&, Transaction&>
  std::invoke_result_t<Function&, Transaction&> write(Function&& body) {
    return runTyped<Transaction>(body, [this](const Body& raw) { write(raw); });
  }
  // Runs `body` in one read transaction, on a free reader (waiting for one if all are busy) or,
  // without readers, on the writer; inside a body of this database, in that body's transaction.
  template <class Function>
    requires std::invocable<Function&, ReadTransaction&>
  std::invoke_result_t<Function&, ReadTransaction&> read(Function&& body) const {
    return runTyped<ReadTransaction>(body, [this](const Body& raw) { read(raw); });
  }

  // The same with the raw connection (low-level: the body may not end the transaction, and
  // must not keep the connection).
  void write(const Body& body);
  void read(const Body& body) const;
  // Like write, but `body` runs on the writer outside a transaction and begins and commits its
  // own (the engine's calls that must each run in a transaction of their own); a read or write
  // that it makes on this database runs on the writer too. std::logic_error inside any body of
  // this database, or when read-only.
  void withWriter(const Body& body);

  // Applies these table definitions (the engine's schema replacement, which makes its views
  // again, or plain tables); observers of every table are told afterwards.
  void applyTables(std::span<const TableDefinition> tables);

  enum class FirstCall { afterAChange, now };
  // Calls `onChange` after committed changes to `table` (no argument: the observer reads what
  // it needs), and with FirstCall::now once at the start too. Gives an id for
  // removeTableObserver. `onChange` runs on the callback thread and may read or write this
  // database.
  std::uint64_t addTableObserver(std::string table, std::function<void()> onChange,
                                 FirstCall first = FirstCall::afterAChange);
  // Forgets the observer: it is not called again, though a call already running may finish.
  void removeTableObserver(std::uint64_t id);

  // Tells the observers of `tables`, for changes the hooks do not see (the engine's clear).
  void notifyChanged(const std::set<std::string>& tables);

  // When another connection has committed since the last check, tells every observer and gives
  // true.
  bool checkExternalChanges();

  // Queues `callback` on the callback thread behind what is queued there (for other parts of
  // the host whose callbacks must not run on their own threads either).
  void runCallback(std::function<void()> callback);

  // Waits until no callback is queued or running: what was committed before has been told.
  // Throws std::logic_error from inside a callback, which would wait for itself, and inside a
  // body, where a callback may be waiting for the body's transaction.
  void waitForCallbacks() const;

  // Serialises uploads of this database, whoever makes them: SyncClient holds it while it sends.
  AsyncMutex& uploadMutex() noexcept { return uploads_; }

  // The table a change of SQLite table `name` belongs to: the engine's `ps_data__x` and
  // `ps_data_local__x` are `x`; any other name is itself.
  static std::string observedTableOf(std::string_view name);

 private:
  struct Observer {
    std::string table;
    std::function<void()> onChange;
    std::atomic<bool> queued{false};   // a call is on the callback queue
    std::atomic<bool> removed{false};
  };

  LocalDatabase(const std::string& path, const LocalDatabaseOptions& options);

  // Builds the typed transaction on the connection that `run` gives a raw body, and gives what
  // `body` returns.
  template <class Tx, class Function, class Run>
  static std::invoke_result_t<Function&, Tx&> runTyped(Function& body, const Run& run) {
    using Result = std::invoke_result_t<Function&, Tx&>;
    static_assert(!std::is_reference_v<Result>,
                  "a body returns a value: a reference would outlive the transaction");
    if constexpr (std::is_void_v<Result>) {
      run([&](sqlite3* connection) {
        Tx tx(connection);
        body(tx);
      });
    } else {
      std::optional<Result> result;
      run([&](sqlite3* connection) {
        Tx tx(connection);
        result.emplace(body(tx));
      });
      return std::move(*result);
    }
  }
  // Throws std::logic_error when the database is read-only or `operation` runs inside a read
  // body; gives the open write transaction's connection when it runs inside a write body.
  sqlite3* writableConnection(std::string_view operation) const;
  [[noreturn]] void refuseInsideBody(std::string_view operation, std::string_view why) const;

  void installHooks();
  // Queues a telling of the observers of `tables` (nullptr: of every table).
  void scheduleNotify(const std::set<std::string>* tables);
  void deliverPending();
  void queueCall(const std::shared_ptr<Observer>& observer);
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

  // Changes committed but not yet told, guarded by pendingMutex_.
  std::mutex pendingMutex_;
  std::set<std::string> pendingTables_;
  bool pendingAll_ = false;
  bool deliveryQueued_ = false;

  bool readOnly_ = false;
  AsyncMutex uploads_;
  std::function<void(std::exception_ptr)> onCallbackError_;
  // Stopped in the destructor before anything its callbacks use goes.
  internal::CallbackQueue callbacks_;

  // Last member: stopped and joined before anything it uses is destroyed.
  std::jthread watcher_;
};

}  // namespace vornix
