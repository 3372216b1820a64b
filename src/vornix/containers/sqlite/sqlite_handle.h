// Small RAII owners of SQLite handles, and the error that carries SQLite's result code.
//
//   vornix::SqliteDatabase db(":memory:");
//   db.execute(vornix::createTableSql(VornUserCore::File::table()));
//   vornix::SqliteStatement insert(db, vornix::insertSql(VornUserCore::File::table()));
//   vornix::SqliteRowEncoder row(insert.get());
//   file.encode(row);
//   insert.stepDone();
#pragma once

#include "vornix/sqlite.h"

#include <concepts>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vornix {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class SqliteDatabase {
 public:
  // Opens (or creates) the database; throws SqliteError.
  explicit SqliteDatabase(const std::string& path,
                          int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  sqlite3* get() const noexcept { return db_; }
  // Runs statements without results; throws SqliteError naming SQLite's message.
  void execute(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

// The connection a function reads or writes through: a raw `sqlite3*`, or any owner of one with
// `get()` (SqliteDatabase, SyncDatabase), so callers need not take the handle out themselves.
// It owns nothing and is as thread-safe as the connection it refers to.
class ConnectionRef {
 public:
  ConnectionRef(sqlite3* connection) noexcept : connection_(connection) {}  // NOLINT: implicit
  template <class Owner>
  requires requires(const Owner& owner) {
    { owner.get() } -> std::same_as<sqlite3*>;
  }
  ConnectionRef(const Owner& owner) noexcept : connection_(owner.get()) {}  // NOLINT: implicit

  sqlite3* get() const noexcept { return connection_; }
  operator sqlite3*() const noexcept { return connection_; }  // NOLINT: implicit

 private:
  sqlite3* connection_;
};

class SqliteStatement {
 public:
  SqliteStatement(const SqliteDatabase& db, std::string_view sql);
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  sqlite3_stmt* get() const noexcept { return statement_; }
  // True for a row, false when done; throws SqliteError otherwise.
  bool step();
  // Steps a statement that returns no rows, then resets it for the next use.
  void stepDone();
  void reset() noexcept;

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs `sql`; throws SqliteError with SQLite's message on failure.
void executeSql(sqlite3* db, const std::string& sql);

// The version of the SQLite the library runs on ("3.53.2"), whichever <sqlite3.h> the caller's
// own file sees.
const char* sqliteVersion() noexcept;

}  // namespace vornix
