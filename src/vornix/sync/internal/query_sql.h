// The SQL of a typed query (vornix/records/core/query.h) over one table, in either storage mode:
// the condition, order, limit and offset as text with `?` parameters, and the values to bind in
// their order. Identifiers are quoted; every value, also each JSON path, is a parameter.
#pragma once

#include "vornix/sqlite.h"

#include <string>
#include <vector>

#include "vornix/records/core/query.h"
#include "vornix/records/core/table_definition.h"

namespace vornix::internal {

struct QueryStatement {
  std::string sql;
  std::vector<QueryValue> parameters;
};

// Where the rows are read from: the table's own columns (plain tables, local-only tables and any
// view), or the JSON `data` of the engine's storage table `engineStorage` (with `id` beside it).
struct QuerySource {
  const TableDefinition& table;
  std::string engineStorage;  // empty: the table's columns
};

// SELECT of the rows, "id" first: every column of the table, or "id" and "data" of the storage.
QueryStatement selectQuerySql(const QuerySource& source, const QueryTerms& query);
// SELECT count(*) of the rows the query gives, limit and offset included.
QueryStatement countQuerySql(const QuerySource& source, const QueryTerms& query);

// Binds `parameters` to ?1, ?2, ...: a date as its stored text, a boolean as 0 or 1.
void bindQueryParameters(sqlite3_stmt* statement, const std::vector<QueryValue>& parameters);

}  // namespace vornix::internal
