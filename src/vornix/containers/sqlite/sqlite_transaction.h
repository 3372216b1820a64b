// One SQLite transaction as a scope: it begins on construction and, unless commit() ran, rolls
// back when it leaves the scope (an exception, an early return). A COMMIT that fails (a busy lock,
// a deferred constraint, a full disk) throws from commit(), and the transaction is rolled back.
//
//   vornix::SqliteTransaction transaction(db);  // BEGIN IMMEDIATE
//   insert.stepDone();
//   transaction.commit();                       // throws SqliteError; nothing kept then
//
// Thread safety: like the connection it runs on, one thread at a time.
#pragma once

#include "vornix/sqlite.h"

#include "vornix/containers/sqlite/sqlite_handle.h"

namespace vornix {

class SqliteTransaction {
 public:
  // immediate takes the write lock at BEGIN, so a second writer waits its busy timeout instead
  // of failing at once when it would upgrade a read lock; deferred is for reads.
  enum class Begin { immediate, deferred };

  explicit SqliteTransaction(sqlite3* db, Begin begin = Begin::immediate);
  explicit SqliteTransaction(SqliteDatabase& db, Begin begin = Begin::immediate)
      : SqliteTransaction(db.get(), begin) {}
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // Throws SqliteError when COMMIT fails; the destructor then rolls back what is still open.
  void commit();

 private:
  sqlite3* db_;
  bool committed_ = false;
};

}  // namespace vornix
