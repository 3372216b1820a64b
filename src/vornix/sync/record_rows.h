// Reading and writing records through a record type's table, in either storage mode: the row
// containers of sqlite_container.h over statements from sqlite_sql.h, so table and column names
// are always quoted identifiers and every value is a bound parameter.
//
//   std::vector<VornErpCore::Project> projects = vornix::readAll<VornErpCore::Project>(db.get());
//
//   vornix::RecordWriter writer(db.get(), *registry.find("faq"));
//   writer.writeDecoded(vornix::JsonObjectDecoder(object));   // decodes as the type, writes
//
// A write inserts the record, or replaces every column of the row with its id (absent attributes
// become NULL). The engine's views take no ON CONFLICT and report no changes, so the writer looks
// the id up first, then runs UPDATE or INSERT.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "vornix/containers/sqlite_container.h"
#include "vornix/containers/sqlite_handle.h"
#include "vornix/records/core/table_definition.h"
#include "vornix/sync/record_registry.h"

namespace vornix {

// Calls `visit` with every row of the table as a keyed container, in the order SQLite scans the
// table: rows written here come in the order they were first written, rows that the engine
// applied from the backend in the engine's order. The container is valid only during the call.
//
// A synced table of the engine core is read from the JSON object that the engine keeps of each
// row (`ps_data__<table>`), not through its view, whose CASTs would turn "12abc" into 12 and 1.5
// into 1: every value keeps the JSON type the backend sent (booleans also read from the 0/1 and
// "1"/"0" forms the engine writes). Local-only and plain tables are read as rows.
//
// A DecodingError or EncodingError from `visit`, and malformed engine data, are thrown again
// with the table, the row's position and its id before their text:
// `table "files", row 2 (id "f2"): VornUserCore.File, key "file_size": type mismatch: ...`.
void forEachRow(sqlite3* db, const TableDefinition& table,
                const std::function<void(const KeyedDecodingContainer& row)>& visit);

// The rows that `where` selects: an SQL condition over the table's columns (quoted
// identifiers, values as parameters ?1, ?2, ... that `bind` binds), read as forEachRow reads.
struct RowFilter {
  std::string where;
  std::function<void(sqlite3_stmt* statement)> bind;
};
void forEachRow(sqlite3* db, const TableDefinition& table, const RowFilter& filter,
                const std::function<void(const KeyedDecodingContainer& row)>& visit);

// Every row of Record's table decoded as a record. Throws DecodingError for the first bad row,
// naming the table, the row and its id.
template <class Record>
std::vector<Record> readAll(sqlite3* db) {
  std::vector<Record> records;
  forEachRow(db, Record::table(),
             [&](const KeyedDecodingContainer& row) { records.push_back(Record::decode(row)); });
  return records;
}

// Writes records of one type. Holds prepared statements: one writer serves many records, on the
// thread that made it.
class RecordWriter {
 public:
  RecordWriter(sqlite3* db, const RecordType& type);

  // Decodes a record of the writer's type from `from` and writes it. Throws DecodingError (then
  // nothing is written), EncodingError or SqliteError.
  void writeDecoded(const KeyedDecodingContainer& from);

  // Writes a record of the writer's type.
  template <class Record>
  void write(const Record& record) {
    SqliteRowEncoder& row = beginRow(record.id());
    record.encode(row);
    finishRow();
  }

 private:
  // Picks UPDATE or INSERT by whether a row has the id, and clears its parameters.
  SqliteRowEncoder& beginRow(const std::string& id);
  void finishRow();

  RecordType type_;
  SqliteStatement exists_;
  SqliteStatement insert_;
  SqliteStatement update_;
  SqliteRowEncoder insertRow_;
  SqliteRowEncoder updateRow_;
  SqliteStatement* pending_ = nullptr;
};

// Writes every record of one type through a fresh writer.
template <class Record>
void writeAll(sqlite3* db, const std::vector<Record>& records) {
  RecordWriter writer(db, recordTypeOf<Record>());
  for (const Record& record : records) {
    writer.write(record);
  }
}

}  // namespace vornix
