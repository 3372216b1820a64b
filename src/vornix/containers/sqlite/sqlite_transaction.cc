#include "vornix/containers/sqlite/sqlite_transaction.h"

namespace vornix {

SqliteTransaction::SqliteTransaction(sqlite3* db, Begin begin) : db_(db) {
  executeSql(db_, begin == Begin::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

SqliteTransaction::~SqliteTransaction() {
  // SQLite may have rolled back already (some errors end the transaction themselves): a second
  // ROLLBACK would only fail.
  if (!committed_ && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void SqliteTransaction::commit() {
  executeSql(db_, "COMMIT");
  committed_ = true;
}

}  // namespace vornix
