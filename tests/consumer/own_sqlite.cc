// An app with a SQLite of its own (the system's, Debian's 3.40) beside ours: its #include
// <sqlite3.h> must find its own header, though our include folders are on its compile line, and
// both libraries must work side by side in one program. Prints both versions.
#include <sqlite3.h>

#include <cstring>
#include <iostream>
#include <string>

#include "vornix/version.h"

// In a file of its own, which includes our SQLite (own_sqlite_vornix.cc).
std::string vornixSqliteVersion();

int main() {
  // The header the app compiled against, and the library it runs on, are the system's.
  if (std::strncmp(SQLITE_VERSION, "3.40.", 5) != 0 ||
      std::strncmp(sqlite3_libversion(), "3.40.", 5) != 0) {
    std::cerr << "the app's SQLite is " << SQLITE_VERSION << " (header), " << sqlite3_libversion()
              << " (library), not the system's 3.40\n";
    return 1;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT sqlite_version()", -1, &statement, nullptr) != SQLITE_OK ||
      sqlite3_step(statement) != SQLITE_ROW) {
    std::cerr << "the app's SQLite does not work: " << sqlite3_errmsg(db) << "\n";
    return 1;
  }
  const std::string own = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  const std::string ours = vornixSqliteVersion();
  std::cout << "app SQLite " << own << ", vornix " << vornix::version() << " SQLite " << ours
            << "\n";
  return own.starts_with("3.40.") && ours == "3.53.2" ? 0 : 1;
}
