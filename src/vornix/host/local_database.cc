#include "vornix/host/local_database.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "vornix/containers/sqlite/sqlite_transaction.h"
#include "vornix/sync/engine_core.h"

namespace vornix {
namespace {

constexpr std::string_view kSyncedPrefix = "ps_data__";
constexpr std::string_view kLocalOnlyPrefix = "ps_data_local__";

bool isInMemory(const std::string& path) { return path.empty() || path == ":memory:"; }

// A body of a database that runs on this thread, innermost last.
struct RunningBody {
  const LocalDatabase* db;
  bool writes;          // a write body (and its transaction) rather than a read
  bool holdsWriter;     // the thread holds the writer's lock
  sqlite3* connection;  // the connection whose transaction the body runs in
};

thread_local std::vector<RunningBody> tRunningBodies;

const RunningBody* runningBodyOf(const LocalDatabase* db) noexcept {
  for (auto body = tRunningBodies.rbegin(); body != tRunningBodies.rend(); ++body) {
    if (body->db == db) {
      return &*body;
    }
  }
  return nullptr;
}

// Notes a body as running on this thread while it is in scope.
class BodyScope {
 public:
  explicit BodyScope(RunningBody body) { tRunningBodies.push_back(body); }
  ~BodyScope() { tRunningBodies.pop_back(); }
  BodyScope(const BodyScope&) = delete;
  BodyScope& operator=(const BodyScope&) = delete;
};

// Runs `body` in a savepoint of the open transaction; an exception undoes the savepoint's
// changes only, and is rethrown.
void inSavepoint(sqlite3* db, const LocalDatabase::Body& body) {
  executeSql(db, "SAVEPOINT \"vornix_nested\"");
  try {
    body(db);
    executeSql(db, "RELEASE \"vornix_nested\"");
  } catch (...) {
    if (sqlite3_get_autocommit(db) == 0) {
      sqlite3_exec(db, "ROLLBACK TO \"vornix_nested\"; RELEASE \"vornix_nested\"", nullptr,
                   nullptr, nullptr);
    }
    throw;
  }
}

// Runs `body` in a transaction of its own; rolled back when it throws or the commit fails.
void inTransaction(sqlite3* db, SqliteTransaction::Begin begin, const LocalDatabase::Body& body) {
  SqliteTransaction transaction(db, begin);
  body(db);
  transaction.commit();
}

// True when no transaction is open on `db`: a withWriter body between its own transactions.
bool betweenTransactions(sqlite3* db) noexcept { return sqlite3_get_autocommit(db) != 0; }

SyncDatabaseOptions writerOptions(const std::string& path, const LocalDatabaseOptions& options) {
  SyncDatabaseOptions result = options;
  if (options.readOnly) {
    if (isInMemory(path)) {
      throw std::invalid_argument(
          "LocalDatabaseOptions::readOnly: an in-memory database would always be empty; open a "
          "file");
    }
    result.create = false;
    return result;
  }
  if (!result.engineCore && !result.plainTables) {
    // Plain tables are asked for, never what a missing core quietly leaves.
    const std::optional<FoundEngineCore> found = defaultEngineCore();
    if (!found) {
      throw EngineCoreError(path +
                            ": no engine core found (not given, " +
                            std::string(kEngineCoreVariable) +
                            " unset, none installed with the library or fetched by its build); "
                            "give LocalDatabaseOptions::engineCore, or set plainTables for plain "
                            "SQLite tables");
    }
    result.engineCore = found->path;
  }
  return result;
}

// The default error sink: a callback's failure must not pass unseen, nor reach the writer.
std::function<void(std::exception_ptr)> printingErrorSink(std::string path) {
  return [path = std::move(path)](std::exception_ptr error) {
    std::string what = "an exception that is no std::exception";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "vornix: a callback of local database " << path << " failed: " << what << "\n";
  };
}

int busyMilliseconds(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30));
}

}  // namespace

std::shared_ptr<LocalDatabase> LocalDatabase::open(const std::string& path,
                                                   LocalDatabaseOptions options) {
  // The constructor is private so that every database is owned by a shared_ptr, which the
  // observers and row sets hold weakly.
  std::shared_ptr<LocalDatabase> db(new LocalDatabase(path, options));
  if (options.watchExternalChanges) {
    const std::chrono::milliseconds interval = *options.watchExternalChanges;
    LocalDatabase* self = db.get();
    db->watcher_ = std::jthread([self, interval](std::stop_token stop) { self->watch(stop, interval); });
  }
  return db;
}

LocalDatabase::LocalDatabase(const std::string& path, const LocalDatabaseOptions& options)
    : writer_(path, writerOptions(path, options)),
      readOnly_(options.readOnly),
      onCallbackError_(options.onCallbackError ? options.onCallbackError
                                               : printingErrorSink(writer_.path())),
      callbacks_(options.callbackExecutor, onCallbackError_) {
  sqlite3_busy_timeout(writer_.get(), busyMilliseconds(options.busyTimeout));
  if (!isInMemory(path)) {
    // WAL lets the readers (and other processes) read their snapshot while the writer writes,
    // and the writer commit without waiting for them. In WAL mode NORMAL syncs only at
    // checkpoints: a commit survives the app being killed, and the file is never corrupt, but
    // the last commits before a power loss may be gone (as the engine's own SDKs run it).
    if (!readOnly_) {  // setting the journal mode writes; a read-only open takes the file as it is
      writer_.database().execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    }
    for (std::size_t i = 0; i < options.readers; ++i) {
      auto reader = std::make_unique<SqliteDatabase>(path, SQLITE_OPEN_READONLY);
      sqlite3_busy_timeout(reader->get(), busyMilliseconds(options.busyTimeout));
      freeReaders_.push_back(reader.get());
      readers_.push_back(std::move(reader));
    }
  }
  dataVersion_ = dataVersion();
  installHooks();
}

LocalDatabase::~LocalDatabase() {
  // The watching thread never owns the database (it runs no callback), so this is never it.
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  // Waits for a running callback, unless this runs inside it.
  callbacks_.stop();
  sqlite3_update_hook(writer_.get(), nullptr, nullptr);
  sqlite3_commit_hook(writer_.get(), nullptr, nullptr);
  sqlite3_rollback_hook(writer_.get(), nullptr, nullptr);
}

void LocalDatabase::installHooks() {
  sqlite3_update_hook(writer_.get(), &LocalDatabase::onUpdate, this);
  sqlite3_commit_hook(writer_.get(), &LocalDatabase::onCommit, this);
  sqlite3_rollback_hook(writer_.get(), &LocalDatabase::onRollback, this);
}

// The hooks run inside sqlite3_step on the writer, so under writerMutex_.
void LocalDatabase::onUpdate(void* self, int, const char*, const char* table, sqlite3_int64) {
  static_cast<LocalDatabase*>(self)->touched_.insert(observedTableOf(table));
}

int LocalDatabase::onCommit(void* self) {
  // A commit can still fail after this hook (a full disk). write() then forgets what it noted; in
  // a withWriter body, whose other transactions may have committed, it stays, and its observers
  // read an unchanged set, which row sets do not pass on.
  auto* db = static_cast<LocalDatabase*>(self);
  db->committed_.merge(db->touched_);
  db->touched_.clear();
  return 0;
}

void LocalDatabase::onRollback(void* self) { static_cast<LocalDatabase*>(self)->touched_.clear(); }

std::string LocalDatabase::observedTableOf(std::string_view name) {
  if (name.starts_with(kLocalOnlyPrefix)) {
    name.remove_prefix(kLocalOnlyPrefix.size());
  } else if (name.starts_with(kSyncedPrefix)) {
    name.remove_prefix(kSyncedPrefix.size());
  }
  return std::string(name);
}

bool LocalDatabase::insideBody() const noexcept { return runningBodyOf(this) != nullptr; }

void LocalDatabase::refuseInsideBody(std::string_view operation, std::string_view why) const {
  throw std::logic_error(std::string(operation) + " on " + path() +
                         " inside a body of that database: " + std::string(why));
}

sqlite3* LocalDatabase::writableConnection(std::string_view operation) const {
  if (readOnly_) {
    throw std::logic_error(std::string(operation) + " on " + path() +
                           ": the database was opened read-only (LocalDatabaseOptions::readOnly)");
  }
  const RunningBody* running = runningBodyOf(this);
  if (running == nullptr) {
    return nullptr;
  }
  if (!running->writes) {
    refuseInsideBody(operation,
                     "a read body cannot write (the writer may be what it holds); write in a "
                     "write body, which reads too");
  }
  return running->connection;
}

void LocalDatabase::write(const Body& body) {
  if (sqlite3* open = writableConnection("write")) {
    if (betweenTransactions(open)) {
      // the withWriter body tells of it
      inTransaction(open, SqliteTransaction::Begin::immediate, body);
    } else {
      inSavepoint(open, body);
    }
    return;
  }
  std::set<std::string> tables;
  {
    std::lock_guard lock(writerMutex_);
    const BodyScope running({this, true, true, writer_.get()});
    try {
      inTransaction(writer_.get(), SqliteTransaction::Begin::immediate, body);
    } catch (...) {
      // This transaction is the only one since the last notify. A commit that failed (no room
      // on the disk for the WAL) ran the commit hook first: the tables it noted did not change.
      committed_.clear();
      throw;
    }
    tables.swap(committed_);
  }
  notifyChanged(tables);
}

void LocalDatabase::withWriter(const Body& body) {
  writableConnection("withWriter");
  if (insideBody()) {
    refuseInsideBody("withWriter",
                     "it runs transactions of its own, which cannot begin inside the body's");
  }
  std::set<std::string> tables;
  std::exception_ptr failure;
  {
    std::lock_guard lock(writerMutex_);
    // A read or write it makes on this database runs on the writer: outside the body's own
    // transactions a write's savepoint is a transaction of its own.
    const BodyScope running({this, true, true, writer_.get()});
    try {
      body(writer_.get());
    } catch (...) {
      if (sqlite3_get_autocommit(writer_.get()) == 0) {  // the body's own, left open
        sqlite3_exec(writer_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      }
      failure = std::current_exception();
    }
    // What the body committed before it failed is committed all the same.
    tables.swap(committed_);
  }
  notifyChanged(tables);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void LocalDatabase::read(const Body& body) const {
  if (const RunningBody* running = runningBodyOf(this)) {
    if (betweenTransactions(running->connection)) {
      inTransaction(running->connection, SqliteTransaction::Begin::deferred, body);
    } else {
      body(running->connection);  // in that body's transaction, which sees its own writes
    }
    return;
  }
  if (readers_.empty()) {
    std::lock_guard lock(writerMutex_);
    const BodyScope running({this, false, true, writer_.get()});
    inTransaction(writer_.get(), SqliteTransaction::Begin::deferred, body);
    return;
  }
  SqliteDatabase* reader = nullptr;
  {
    std::unique_lock lock(readersMutex_);
    readerFreed_.wait(lock, [&] { return !freeReaders_.empty(); });
    reader = freeReaders_.back();
    freeReaders_.pop_back();
  }
  struct GiveBack {
    const LocalDatabase& db;
    SqliteDatabase* reader;
    ~GiveBack() {
      {
        std::lock_guard lock(db.readersMutex_);
        db.freeReaders_.push_back(reader);
      }
      db.readerFreed_.notify_one();
    }
  } giveBack{*this, reader};
  const BodyScope running({this, false, false, reader->get()});
  inTransaction(reader->get(), SqliteTransaction::Begin::deferred, body);
}

void LocalDatabase::applyTables(std::span<const TableDefinition> tables) {
  writableConnection("applyTables");
  if (insideBody()) {
    refuseInsideBody("applyTables", "the engine replaces its schema in a transaction of its own");
  }
  withWriter([&](sqlite3*) { writer_.applyTables(tables); });
}

std::uint64_t LocalDatabase::addTableObserver(std::string table, std::function<void()> onChange,
                                              FirstCall first) {
  auto observer = std::make_shared<Observer>();
  observer->table = std::move(table);
  observer->onChange = std::move(onChange);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(observersMutex_);
    id = nextObserver_++;
    observers_.emplace(id, observer);
  }
  if (first == FirstCall::now) {
    queueCall(observer);
  }
  return id;
}

void LocalDatabase::removeTableObserver(std::uint64_t id) {
  std::shared_ptr<Observer> removed;
  {
    std::lock_guard lock(observersMutex_);
    auto found = observers_.find(id);
    if (found == observers_.end()) {
      return;
    }
    removed = std::move(found->second);
    observers_.erase(found);
  }
  removed->removed = true;
  // `removed` goes here, outside the lock: its callback may own the last handle on a stream.
}

std::vector<std::shared_ptr<LocalDatabase::Observer>> LocalDatabase::observersOf(
    const std::set<std::string>* tables) {
  std::vector<std::shared_ptr<Observer>> result;
  std::lock_guard lock(observersMutex_);
  for (const auto& [id, observer] : observers_) {
    if (tables == nullptr || tables->contains(observer->table)) {
      result.push_back(observer);
    }
  }
  return result;
}

void LocalDatabase::notifyChanged(const std::set<std::string>& tables) {
  if (!tables.empty()) {
    scheduleNotify(&tables);
  }
}

void LocalDatabase::scheduleNotify(const std::set<std::string>* tables) {
  {
    std::lock_guard lock(pendingMutex_);
    if (tables == nullptr) {
      pendingAll_ = true;
    } else {
      pendingTables_.insert(tables->begin(), tables->end());
    }
    if (std::exchange(deliveryQueued_, true)) {
      return;  // the queued delivery takes these along
    }
  }
  // `this` outlives the call: the destructor stops the queue before the members go, and this
  // callback calls no observer, so it never runs the destructor itself.
  callbacks_.post([this] { deliverPending(); });
}

void LocalDatabase::deliverPending() {
  std::set<std::string> tables;
  bool all = false;
  {
    std::lock_guard lock(pendingMutex_);
    tables.swap(pendingTables_);
    all = std::exchange(pendingAll_, false);
    deliveryQueued_ = false;
  }
  for (const std::shared_ptr<Observer>& observer : observersOf(all ? nullptr : &tables)) {
    queueCall(observer);
  }
}

void LocalDatabase::queueCall(const std::shared_ptr<Observer>& observer) {
  if (observer->queued.exchange(true)) {
    return;  // one call already waits, and reads after this change too
  }
  // Each call holds only its observer, not the database: the queue checks between calls
  // whether the database has gone.
  callbacks_.post([observer] {
    observer->queued = false;
    if (!observer->removed) {
      observer->onChange();
    }
  });
}

void LocalDatabase::waitForCallbacks() const {
  if (insideBody()) {
    refuseInsideBody("waitForCallbacks", "a callback may be waiting for the body's transaction");
  }
  callbacks_.waitUntilIdle();
}

void LocalDatabase::runCallback(std::function<void()> callback) {
  callbacks_.post(std::move(callback));
}

std::int64_t LocalDatabase::dataVersion() {
  SqliteStatement statement(writer_.get(), "PRAGMA data_version");
  statement.step();
  return sqlite3_column_int64(statement.get(), 0);
}

bool LocalDatabase::checkExternalChanges() {
  {
    // A body that holds the writer's lock already checks under it.
    const RunningBody* running = runningBodyOf(this);
    std::unique_lock lock(writerMutex_, std::defer_lock);
    if (running == nullptr || !running->holdsWriter) {
      lock.lock();
    }
    // The writer's data_version moves only when another connection commits: the readers never
    // write, and the writer's own commits leave it as it is.
    const std::int64_t version = dataVersion();
    if (version == dataVersion_) {
      return false;
    }
    dataVersion_ = version;
  }
  scheduleNotify(nullptr);
  return true;
}

void LocalDatabase::watch(std::stop_token stop, std::chrono::milliseconds interval) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (!wake.wait_for(lock, stop, interval, [&] { return stop.stop_requested(); })) {
    try {
      checkExternalChanges();
    } catch (const SqliteError&) {
      // The file was busy or unreadable for a moment; the next round looks again.
    } catch (...) {
      // Anything else is reported; the thread keeps watching rather than end the process.
      if (onCallbackError_) {
        try {
          onCallbackError_(std::current_exception());
        } catch (...) {
        }
      }
    }
  }
}

}  // namespace vornix
