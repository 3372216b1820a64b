/*
 * Reads table rows as keyed containers and writes or deletes records by id, for plain tables and
 * for the engine's views alike. Each row read first asks engineStorageOf where the rows live; the
 * answer shapes both the SQL and the decoder that visitRows hands to the visitor, so the two must
 * come from the same lookup. RecordWriter makes its choice once, when constructed, and then takes
 * each record through beginRow, encoding and finishRow in that order.
 */
#include "vornix/sync/record_rows.h"

#include <stdexcept>
#include <string>

#include "vornix/containers/sqlite/sqlite_sql.h"
#include "vornix/sync/internal/bind_text.h"
#include "vornix/sync/internal/query_sql.h"
#include "vornix/sync/internal/synced_row.h"

namespace vornix {

namespace {

using RowVisitor = std::function<void(const KeyedDecodingContainer& row)>;

// The engine core's own storage of a synced table: the table its view reads, which holds the id
// and the JSON data of every row. Empty for local-only tables, plain tables and other databases.
std::string engineStorageOf(sqlite3* db, const TableDefinition& table) {
  // For a table "files" this is "ps_data__files". The query gives a row only if a view "files" and
  // a table "ps_data__files" both exist; otherwise the empty result makes callers read the table
  // by its own name.
  const std::string storage = "ps_data__" + table.name;
  SqliteStatement statement(db,
                            "SELECT instr(\"sql\", ?2) FROM \"sqlite_master\" "
                            "WHERE \"type\" = 'view' AND \"name\" = ?1 AND EXISTS (SELECT 1 FROM "
                            "\"sqlite_master\" WHERE \"type\" = 'table' AND \"name\" = ?2)");
  internal::bindText(statement.get(), 1, table.name);
  internal::bindText(statement.get(), 2, storage);
  if (!statement.step()) {
    return {};
  }
  // instr counts from 1, so 0 means that the view's SQL never mentions the storage table. Reading
  // it anyway could return rows other than those the view shows.
  if (sqlite3_column_int(statement.get(), 0) == 0) {
    throw SqliteError(SQLITE_ERROR, "table \"" + table.name + "\": the engine's view reads no " +
                                        storage + "; this engine core keeps rows elsewhere");
  }
  return storage;
}

// Serves only to name the type in decoding; a table that the registry does not know gives an empty
// name, not an error.
std::string_view recordTypeOfTable(const TableDefinition& table) {
  const RecordType* type = allRecordTypes().find(table.name);
  return type != nullptr ? type->typeName : std::string_view();
}

// NULL becomes an empty string. The byte count is asked for after the text, because fetching the
// text may convert the value, and it keeps any embedded zero bytes.
std::string textOf(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr
             ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
             : std::string();
}

// Calls `visit` and names the row in what it throws.
template <class Visit>
void locate(const TableDefinition& table, std::size_t row, sqlite3_stmt* statement, Visit&& visit) {
  // Runs only when something was thrown, so good rows pay nothing for it. It reads the id from the
  // statement, which must still be on the failing row.
  const auto where = [&] {
    std::string text = "table \"" + table.name + "\", row " + std::to_string(row);
    if (sqlite3_column_type(statement, 0) == SQLITE_TEXT) {
      text += " (id \"" + textOf(statement, 0) + "\")";
    }
    return text;
  };
  try {
    visit();
  } catch (const DecodingError& e) {
    throw DecodingError(where(), e);
  } catch (const EncodingError& e) {
    throw EncodingError(where(), e);
  }
}

// Steps `select` (its "id" first, then the table's columns, or "data" of the engine's storage
// when `storage` names it) and visits each row decoded as forEachRow describes.
void visitRows(const TableDefinition& table, const std::string& storage, SqliteStatement& select,
               const RowVisitor& visit) {
  // Incremented before each visit, so the first row is reported as row 1.
  std::size_t row = 0;
  if (storage.empty()) {
    // One decoder serves the whole loop: it reads whichever row the statement is on, so a visitor
    // must not keep it after returning.
    const SqliteRowDecoder decoder(select.get());
    while (select.step()) {
      locate(table, ++row, select.get(), [&] { visit(decoder); });
    }
    return;
  }
  const std::string_view recordType = recordTypeOfTable(table);
  while (select.step()) {
    locate(table, ++row, select.get(), [&] {
      // Built inside the located call, so that an error raised while taking in the row's JSON also
      // gets the table, row and id.
      const internal::SyncedRowDecoder decoder(recordType, textOf(select.get(), 0),
                                               textOf(select.get(), 1));
      visit(decoder);
    });
  }
}

void readRows(sqlite3* db, const TableDefinition& table, const RowFilter* filter,
              const RowVisitor& visit) {
  const std::string storage = engineStorageOf(db, table);
  std::string sql;
  if (storage.empty()) {
    sql = selectAllSql(table);  // "id" first
    if (filter != nullptr) {
      // The condition is inserted as it stands, so the caller must have quoted its identifiers and
      // left its values as parameters.
      sql += " WHERE " + filter->where;
    }
  } else {
    sql = "SELECT \"id\", \"data\" FROM " + quoteIdentifier(storage);
    if (filter != nullptr) {
      // The storage is read only as id and data, while the condition names the table's columns, so
      // the view evaluates it and passes on the matching ids. With "name" = ?1 on files, the ids
      // come from "files" and the JSON from "ps_data__files". No parameter is added here, so the
      // caller's numbering holds.
      sql += " WHERE \"id\" IN (SELECT \"id\" FROM " + quoteIdentifier(table.name) + " WHERE " +
             filter->where + ")";
    }
  }
  SqliteStatement select(db, sql);
  // A condition without parameters may leave bind empty; calling an empty std::function would
  // throw.
  if (filter != nullptr && filter->bind) {
    filter->bind(select.get());
  }
  visitRows(table, storage, select, visit);
}

}  // namespace

void forEachRow(ConnectionRef db, const TableDefinition& table, const RowVisitor& visit) {
  readRows(db, table, nullptr, visit);
}

void forEachRow(ConnectionRef db, const TableDefinition& table, const RowFilter& filter,
                const RowVisitor& visit) {
  readRows(db, table, &filter, visit);
}

namespace internal {

void forEachQueryRow(sqlite3* db, const TableDefinition& table, const QueryTerms& query,
                     const std::function<void(const KeyedDecodingContainer& row)>& visit) {
  // Looked up once and used for both the SQL and visitRows, whose decoder has to match the columns
  // selected.
  const QuerySource source{table, engineStorageOf(db, table)};
  const QueryStatement statement = selectQuerySql(source, query);
  SqliteStatement select(db, statement.sql);
  bindQueryParameters(select.get(), statement.parameters);
  visitRows(table, source.engineStorage, select, visit);
}

std::size_t countQueryRows(sqlite3* db, const TableDefinition& table, const QueryTerms& query) {
  const QuerySource source{table, engineStorageOf(db, table)};
  const QueryStatement statement = countQuerySql(source, query);
  SqliteStatement count(db, statement.sql);
  bindQueryParameters(count.get(), statement.parameters);
  count.step();
  return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

}  // namespace internal

namespace {

// Any view of this name counts, whatever it reads; engineStorageOf is stricter and also wants the
// storage table.
bool isView(sqlite3* db, const std::string& name) {
  SqliteStatement statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'view' AND name = ?1");
  internal::bindText(statement.get(), 1, name);
  return statement.step();
}

}  // namespace

std::size_t rowCount(ConnectionRef db, const TableDefinition& table) {
  SqliteStatement count(db, "SELECT count(*) FROM " + quoteIdentifier(table.name));
  // A count without grouping yields exactly one row, 0 for an empty table, so the result of step
  // needs no check.
  count.step();
  return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

namespace internal {

bool removeRow(sqlite3* db, const TableDefinition& table, std::string_view id) {
  const std::string name = quoteIdentifier(table.name);
  // The engine's views report no changes, so the id is looked up first in either mode.
  SqliteStatement exists(db, "SELECT 1 FROM " + name + " WHERE \"id\" = ?1");
  bindText(exists.get(), 1, id);
  if (!exists.step()) {
    return false;
  }
  SqliteStatement remove(db, "DELETE FROM " + name + " WHERE \"id\" = ?1");
  bindText(remove.get(), 1, id);
  remove.stepDone();
  return true;
}

}  // namespace internal

// Members are initialised in the order the class declares them: isView_ must come before insert_,
// whose SQL depends on it, and the statements before the row encoders that take their handles.
RecordWriter::RecordWriter(ConnectionRef db, const RecordType& type)
    : type_(type),
      isView_(isView(db, type.tableName())),
      exists_(db, "SELECT 1 FROM " + quoteIdentifier(type.tableName()) + " WHERE \"id\" = ?1"),
      insert_(db, isView_ ? insertSql(type.table()) : upsertSql(type.table())),
      update_(db, updateSql(type.table())),
      insertRow_(insert_.get()),
      updateRow_(update_.get()) {}

void RecordWriter::writeDecoded(const KeyedDecodingContainer& from) {
  // Only a view needs the id before the record is decoded.
  SqliteRowEncoder& row = beginRow(isView_ ? from.decodeText(type_.idKey()) : std::string());
  // If decoding throws, finishRow is not reached and no statement runs; the next beginRow chooses
  // afresh and clears whatever was bound.
  type_.transcode(from, row);
  finishRow();
}

void RecordWriter::requireType(std::string_view typeName, const RecordKeys* keys) const {
  // Compares the address of the key table, not the name, which is only used in the message.
  if (keys != type_.keys) {
    throw std::invalid_argument("cannot write a " + std::string(typeName) + " into table \"" +
                                type_.tableName() + "\", which holds " +
                                std::string(type_.typeName));
  }
}

SqliteRowEncoder& RecordWriter::beginRow(const std::string& id) {
  if (!isView_) {  // the upsert finds the row by itself
    pending_ = &insert_;
    // SQLite keeps bindings from one run to the next. Without clearing, an attribute absent from
    // this record would store the previous record's value instead of NULL.
    insertRow_.clearBindings();
    return insertRow_;
  }
  internal::bindText(exists_.get(), 1, id);
  const bool exists = exists_.step();
  // Ends the lookup before the write starts and readies the statement for the next id.
  exists_.reset();
  pending_ = exists ? &update_ : &insert_;
  SqliteRowEncoder& row = exists ? updateRow_ : insertRow_;
  row.clearBindings();
  return row;
}

// Needs a beginRow before it, since pending_ is null otherwise. The pointer is cleared before the
// step, so a failing write leaves nothing pending.
void RecordWriter::finishRow() {
  SqliteStatement* statement = pending_;
  pending_ = nullptr;
  statement->stepDone();
}

}  // namespace vornix
