// The part of own_sqlite that works through our library, on our SQLite: the version it reports
// and the one that a database it opens runs on, which must agree.
#include <stdexcept>
#include <string>

#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/sync/sync_database.h"

std::string vornixSqliteVersion() {
  vornix::SyncDatabase db(":memory:", {.plainTables = true});
  vornix::SqliteStatement statement(db.get(), "SELECT sqlite_version()");
  if (!statement.step()) {
    throw std::runtime_error("no row from sqlite_version()");
  }
  const std::string running = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  if (running != vornix::sqliteVersion()) {
    throw std::runtime_error("vornix reports SQLite " + std::string(vornix::sqliteVersion()) +
                             " but runs on " + running);
  }
  return running;
}
