#include "vornix/sync/record_rows.h"

#include "vornix/containers/sqlite_sql.h"
#include "vornix/sync/internal/bind_text.h"

namespace vornix {

void forEachRow(sqlite3* db, const TableDefinition& table,
                const std::function<void(const KeyedDecodingContainer& row)>& visit) {
  SqliteStatement select(db, selectAllSql(table));
  const SqliteRowDecoder row(select.get());
  while (select.step()) {
    visit(row);
  }
}

RecordWriter::RecordWriter(sqlite3* db, const RecordType& type)
    : type_(type),
      exists_(db, "SELECT 1 FROM " + quoteIdentifier(type.tableName()) + " WHERE \"id\" = ?1"),
      insert_(db, insertSql(type.table())),
      update_(db, updateSql(type.table())),
      insertRow_(insert_.get()),
      updateRow_(update_.get()) {}

void RecordWriter::writeDecoded(const KeyedDecodingContainer& from) {
  SqliteRowEncoder& row = beginRow(from.decodeText(type_.idKey()));
  type_.transcode(from, row);
  finishRow();
}

SqliteRowEncoder& RecordWriter::beginRow(const std::string& id) {
  internal::bindText(exists_.get(), 1, id);
  const bool exists = exists_.step();
  exists_.reset();
  pending_ = exists ? &update_ : &insert_;
  SqliteRowEncoder& row = exists ? updateRow_ : insertRow_;
  row.clearBindings();
  return row;
}

void RecordWriter::finishRow() {
  SqliteStatement* statement = pending_;
  pending_ = nullptr;
  statement->stepDone();
}

}  // namespace vornix
