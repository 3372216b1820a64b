// Test support: an in-memory database whose table comes from a record type's own definition,
// and round trips of records through it with the library's SQLite row containers.
#pragma once

#include <string>
#include <vector>

#include "vornix/containers/sqlite/sqlite_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/containers/sqlite/sqlite_sql.h"

namespace vornix::testing {

template <class Record>
class RecordTable {
 public:
  RecordTable() : db_(":memory:") { db_.execute(createTableSql(Record::table())); }

  SqliteDatabase& db() { return db_; }

  void insert(const std::vector<Record>& records) {
    SqliteStatement statement(db_, insertSql(Record::table()));
    SqliteRowEncoder row(statement.get());
    for (const Record& record : records) {
      row.clearBindings();
      record.encode(row);
      statement.stepDone();
    }
  }

  std::vector<Record> readAll() {
    SqliteStatement statement(db_, selectAllSql(Record::table()) + " ORDER BY rowid");
    SqliteRowDecoder row(statement.get());
    std::vector<Record> records;
    while (statement.step()) {
      records.push_back(Record::decode(row));
    }
    return records;
  }

  // Decodes the single row that `select` gives (a statement written by the test).
  Record readOne(const std::string& select) {
    SqliteStatement statement(db_, select);
    SqliteRowDecoder row(statement.get());
    if (!statement.step()) {
      throw std::runtime_error("no row");
    }
    return Record::decode(row);
  }

 private:
  SqliteDatabase db_;
};

}  // namespace vornix::testing
