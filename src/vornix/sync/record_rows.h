// Reading and writing records through a record type's table, in either storage mode: the row
// containers of sqlite_container.h over statements from sqlite_sql.h, so table and column names
// are always quoted identifiers and every value is a bound parameter.
//
//   std::vector<VornErpCore::Project> projects = vornix::readAll<VornErpCore::Project>(db.get());
//   std::optional<VornErpCore::Project> one = vornix::find<VornErpCore::Project>(db.get(), "p1");
//   using Keys = VornErpCore::Project::Keys;
//   std::vector<VornErpCore::Project> children = vornix::readAll(
//       db.get(), vornix::Query<VornErpCore::Project>(Keys::parentId == "p1").orderBy(Keys::name));
//   std::size_t roots = vornix::count(db.get(), vornix::Query<VornErpCore::Project>(
//                                                   Keys::parentId.isNull()));
//
//   vornix::TypedRecordWriter<VornErpCore::Project> projectsWriter(db.get());
//   projectsWriter.write(project);                            // only a Project compiles
//
//   vornix::RecordWriter writer(db.get(), *registry.find("faq"));   // type chosen at run time
//   writer.writeDecoded(vornix::JsonObjectDecoder(object));   // decodes as the type, writes
//
// Every read goes through forEachRow's reading and decodes each row with the record's own
// decoding, so all apply the same rules and report bad rows alike. A typed query
// (vornix/records/core/query.h) compares, orders and pages in SQL, on the table's columns or, for
// a synced table of the engine, on the JSON values the engine keeps; `find` is a query on the id
// (the primary key of the table, or of the engine's storage), other keys scan the table, since the
// tables declare no index of their own.
//
// A write inserts the record, or replaces every column of the row with its id (absent attributes
// become NULL). Into a plain table that is one upsert; the engine's views take no ON CONFLICT and
// report no changes, so there the writer looks the id up first, then runs UPDATE or INSERT.
#pragma once

#include "vornix/sqlite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/containers/sqlite/sqlite_container.h"
#include "vornix/containers/sqlite/sqlite_handle.h"
#include "vornix/records/core/query.h"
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
void forEachRow(ConnectionRef db, const TableDefinition& table,
                const std::function<void(const KeyedDecodingContainer& row)>& visit);

// The rows that `where` selects: an SQL condition over the table's columns (quoted
// identifiers, values as parameters ?1, ?2, ... that `bind` binds), read as forEachRow reads.
struct RowFilter {
  std::string where;
  std::function<void(sqlite3_stmt* statement)> bind;
};
void forEachRow(ConnectionRef db, const TableDefinition& table, const RowFilter& filter,
                const std::function<void(const KeyedDecodingContainer& row)>& visit);

// How many rows the table holds.
std::size_t rowCount(ConnectionRef db, const TableDefinition& table);

namespace internal {
// Converts to a Record by decoding `row`: `records.emplace_back(DecodedRow<Record>{row})` builds
// the record right in the vector's storage, where push_back(Record::decode(row)) would build it
// elsewhere and move it in.
template <class Record>
struct DecodedRow {
  const KeyedDecodingContainer& row;
  operator Record() const { return Record::decode(row); }  // NOLINT: implicit
};
}  // namespace internal

// Every row of Record's table decoded as a record. Throws DecodingError for the first bad row,
// naming the table, the row and its id.
template <class Record>
std::vector<Record> readAll(ConnectionRef db) {
  std::vector<Record> records;
  // Counting first costs a fraction of the reading, and saves moving every record as the
  // vector grows.
  records.reserve(rowCount(db, Record::table()));
  forEachRow(db, Record::table(), [&](const KeyedDecodingContainer& row) {
    records.emplace_back(internal::DecodedRow<Record>{row});
  });
  return records;
}

namespace internal {
// forEachRow over the rows `query` selects, in its order (see vornix/records/core/query.h).
void forEachQueryRow(sqlite3* db, const TableDefinition& table, const QueryTerms& query,
                     const std::function<void(const KeyedDecodingContainer& row)>& visit);
// How many rows `query` selects, its limit and offset included.
std::size_t countQueryRows(sqlite3* db, const TableDefinition& table, const QueryTerms& query);
}  // namespace internal

// The records `query` selects, in its order:
//   readAll(db, vornix::Query<Project>(Project::Keys::parentId == "p1").orderBy(Project::Keys::id))
// Throws DecodingError for the first bad row, naming the table, the row and its id.
template <class Record>
std::vector<Record> readAll(ConnectionRef db, const Query<Record>& query) {
  std::vector<Record> records;
  internal::forEachQueryRow(db, Record::table(), query.terms(),
                            [&](const KeyedDecodingContainer& row) {
                              records.emplace_back(internal::DecodedRow<Record>{row});
                            });
  return records;
}

// The first record `query` selects in its order, or std::nullopt.
template <class Record>
std::optional<Record> findFirst(ConnectionRef db, const Query<Record>& query) {
  std::optional<Record> found;
  const bool none = query.terms().limit == std::size_t{0};
  internal::forEachQueryRow(db, Record::table(), query.limit(none ? 0 : 1).terms(),
                            [&](const KeyedDecodingContainer& row) {
                              found.emplace(internal::DecodedRow<Record>{row});
                            });
  return found;
}

// How many records `query` selects (its limit and offset included), without decoding them.
template <class Record>
std::size_t count(ConnectionRef db, const Query<Record>& query) {
  return internal::countQueryRows(db, Record::table(), query.terms());
}

// The record with this id, or std::nullopt. Throws DecodingError when the row is bad.
template <class Record>
std::optional<Record> find(ConnectionRef db, std::string_view id) {
  return findFirst(db, Query<Record>(Record::Keys::id == id));
}

// The records whose attribute under `key` equals `value` in id order, for a key chosen at run
// time (with a constant key, `Query<Record>(key == value)` checks the value's type when
// compiling); a null value selects the records where the attribute is absent:
//   readWhere<VornErpCore::Message>(db, VornErpCore::Message::CodingKeys::threadId, "t1");
// Only Record's own keys compile. Throws std::invalid_argument naming the record type and the key
// for a value of another type than the attribute's (text for an integer, ...), DecodingError for
// the first bad row.
template <class Record>
std::vector<Record> readWhere(ConnectionRef db, typename Record::CodingKeys key,
                              const QueryValue& value) {
  return readAll(db, Query<Record>(Condition<typename Record::CodingKeys>::compare(
                         key, Comparison::equal, {value})));
}

namespace internal {
// Deletes the row with this id from `table` (through the engine's view, whose trigger queues the
// delete for upload); true when there was one.
bool removeRow(sqlite3* db, const TableDefinition& table, std::string_view id);
}  // namespace internal

// Removes the record with this id; false when there is none. Through the engine core the delete
// is queued for upload like any write through the views.
template <class Record>
bool remove(ConnectionRef db, std::string_view id) {
  return internal::removeRow(db, Record::table(), id);
}

// Writes records of one type. Holds prepared statements: one writer serves many records, on the
// thread that made it.
class RecordWriter {
 public:
  RecordWriter(ConnectionRef db, const RecordType& type);

  // Decodes a record of the writer's type from `from` and writes it. Throws DecodingError (then
  // nothing is written), EncodingError or SqliteError.
  void writeDecoded(const KeyedDecodingContainer& from);

  // Writes a record of the writer's type. A record of another type is refused with
  // std::invalid_argument naming both types, before anything is written; TypedRecordWriter
  // refuses it at compile time instead.
  template <class Record>
  void write(const Record& record) {
    requireType(Record::kTypeName, &codingKeyTable(typename Record::CodingKeys{}));
    SqliteRowEncoder& row = beginRow(record.id());
    record.encode(row);
    finishRow();
  }

 private:
  void requireType(std::string_view typeName, const RecordKeys* keys) const;
  // Picks UPDATE or INSERT by whether a row has the id, and clears its parameters.
  SqliteRowEncoder& beginRow(const std::string& id);
  void finishRow();

  RecordType type_;
  bool isView_;  // the engine's view rather than a plain table
  SqliteStatement exists_;  // views only
  SqliteStatement insert_;  // an upsert into a plain table
  SqliteStatement update_;  // views only
  SqliteRowEncoder insertRow_;
  SqliteRowEncoder updateRow_;
  SqliteStatement* pending_ = nullptr;
};

// A RecordWriter for the table of Record, whose write takes a Record only: writing a record of
// another type into this table does not compile.
template <class Record>
class TypedRecordWriter {
 public:
  explicit TypedRecordWriter(ConnectionRef db) : writer_(db, recordTypeOf<Record>()) {}

  // Throws EncodingError or SqliteError.
  void write(const Record& record) { writer_.write(record); }

 private:
  RecordWriter writer_;
};

// Writes every record of one type through a fresh writer.
template <class Record>
void writeAll(ConnectionRef db, const std::vector<Record>& records) {
  TypedRecordWriter<Record> writer(db);
  for (const Record& record : records) {
    writer.write(record);
  }
}

}  // namespace vornix
