// Typed queries (vornix/records/core/query.h) run once on a LocalDatabase: each in one read
// transaction of its own, so it never sees half of a write. To watch a query's rows as the
// database changes, use TableRows (vornix/host/table_rows.h).
//
//   using VornErpCore::Project;
//   const auto children = vornix::Query<Project>(Project::Keys::parentId == "p1")
//                             .orderBy(Project::Keys::name);
//   std::vector<Project> rows = vornix::readAll(*db, children);
//   std::optional<Project> first = vornix::findFirst(*db, children);
//   std::size_t howMany = vornix::count(*db, children);
//
// Each throws DecodingError for a row that does not decode (naming the table, the row and its
// id) and SqliteError when the database fails. Thread safety: as LocalDatabase::read, from any
// thread, but not from inside a body that LocalDatabase::write or read is running.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vornix/host/local_database.h"
#include "vornix/records/core/query.h"
#include "vornix/sync/record_rows.h"

namespace vornix {

template <class Record>
std::vector<Record> readAll(const LocalDatabase& db, const Query<Record>& query) {
  std::vector<Record> records;
  db.read([&](sqlite3* connection) { records = readAll(connection, query); });
  return records;
}

template <class Record>
std::optional<Record> findFirst(const LocalDatabase& db, const Query<Record>& query) {
  std::optional<Record> found;
  db.read([&](sqlite3* connection) { found = findFirst(connection, query); });
  return found;
}

template <class Record>
std::size_t count(const LocalDatabase& db, const Query<Record>& query) {
  std::size_t rows = 0;
  db.read([&](sqlite3* connection) { rows = count(connection, query); });
  return rows;
}

}  // namespace vornix
