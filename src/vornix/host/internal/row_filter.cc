/*
 * Turns an optional one-column filter into a SQL condition with one bound parameter and leaves the
 * walk itself to forEachRow. The column is checked against the table definition before it goes
 * into the SQL text, quoted as an identifier. The filter's value never enters that text; it is
 * bound to the statement by a callback.
 */
#include "vornix/host/internal/row_filter.h"

#include <stdexcept>
#include <type_traits>

#include "vornix/containers/sqlite_sql.h"
#include "vornix/sync/internal/bind_text.h"
#include "vornix/sync/record_rows.h"

namespace vornix {

void checkFilterColumn(const TableDefinition& table, const ColumnFilter& filter) {
  // Accepted by name without a look at table.columns, so a filter on the id works whether or not
  // the definition lists it.
  if (filter.column == "id") {
    return;
  }
  for (const ColumnDefinition& column : table.columns) {
    if (column.name == filter.column) {
      return;
    }
  }
  throw std::invalid_argument("filter on table \"" + table.name + "\": it has no column \"" +
                              filter.column + "\"");
}

namespace internal {
namespace {

// Picks the bind call from the type the variant holds at run time. Index 1 must stay in step with
// the ?1 in the condition below.
void bindFilterValue(sqlite3_stmt* statement, const FilterValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FilterNull>) {
          sqlite3_bind_null(statement, 1);
        } else if constexpr (std::is_same_v<V, std::string>) {
          bindText(statement, 1, v);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          sqlite3_bind_int64(statement, 1, v);
        } else {
          sqlite3_bind_double(statement, 1, v);
        }
      },
      value);
}

}  // namespace

void forEachMatchingRow(sqlite3* db, const TableDefinition& table,
                        const std::optional<ColumnFilter>& filter,
                        const std::function<void(const KeyedDecodingContainer& row)>& visit) {
  if (!filter) {
    forEachRow(db, table, visit);
    return;
  }
  checkFilterColumn(table, *filter);
  // A copy that the binding lambda captures by value, so the lambda does not depend on the
  // caller's filter.
  const FilterValue value = filter->value;
  // IS rather than = lets a null filter find null rows: in SQL, a comparison with = NULL is never
  // true.
  forEachRow(db, table,
             RowFilter{quoteIdentifier(filter->column) + " IS ?1",
                       [value](sqlite3_stmt* statement) { bindFilterValue(statement, value); }},
             visit);
}

}  // namespace internal
}  // namespace vornix
