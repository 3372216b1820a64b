/*
 * Ties SQLite connections and prepared statements to C++ object lifetimes and turns failing result
 * codes into SqliteError. A statement is compiled on an open connection, keeps that raw pointer
 * for error messages, and is run by step() or stepDone(). Statements must be destroyed before
 * their database, because sqlite3_close refuses a connection that still has unfinalized
 * statements.
 */
#include "vornix/containers/sqlite/sqlite_handle.h"

namespace vornix {
namespace {

[[noreturn]] void fail(sqlite3* db, int code, std::string_view what) {
  std::string message(what);
  message.append(": ").append(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  throw SqliteError(code, message);
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, int flags) {
  const int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    const std::string message = "cannot open " + path + ": " +
                                (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
    // The destructor does not run when a constructor throws, so the handle is closed here, after
    // its error text has been copied into message.
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqliteError(code, message);
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(db_); }

void SqliteDatabase::execute(const std::string& sql) { executeSql(db_, sql); }

void executeSql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    // SQLite allocated this text, so it is copied before sqlite3_free releases it.
    std::string message = error != nullptr ? error : sqlite3_errstr(code);
    sqlite3_free(error);
    throw SqliteError(code, message);
  }
}

SqliteStatement::SqliteStatement(const SqliteDatabase& db, std::string_view sql)
    : SqliteStatement(db.get(), sql) {}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_,
                                      nullptr);
  if (code != SQLITE_OK) {
    fail(db_, code, "cannot prepare statement");
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

bool SqliteStatement::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) {
    return true;
  }
  if (code == SQLITE_DONE) {
    return false;
  }
  fail(db_, code, "statement failed");
}

void SqliteStatement::stepDone() {
  const int code = sqlite3_step(statement_);
  // Resetting before the check leaves the statement ready for reuse even when this throws; bound
  // values stay until they are bound again.
  sqlite3_reset(statement_);
  if (code != SQLITE_DONE && code != SQLITE_ROW) {
    fail(db_, code, "statement failed");
  }
}

void SqliteStatement::reset() noexcept { sqlite3_reset(statement_); }

const char* sqliteVersion() noexcept { return sqlite3_libversion(); }

}  // namespace vornix
