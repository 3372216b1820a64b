// A filter on one column of a table: the rows whose column holds a given value (bound, never
// written into the SQL), or NULL. Row sets take one to read a part of a table.
//
//   vornix::ColumnFilter children{"parent_id", std::string("prj-company")};
//   vornix::ColumnFilter active{"is_active", std::int64_t{1}};
//   vornix::ColumnFilter roots{"parent_id", vornix::FilterNull{}};
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "vornix/records/core/table_definition.h"

namespace vornix {

struct FilterNull {
  friend bool operator==(FilterNull, FilterNull) = default;
};

// Compared with SQL's IS: a text matches text, a number a number, FilterNull only NULL.
using FilterValue = std::variant<FilterNull, std::string, std::int64_t, double>;

struct ColumnFilter {
  std::string column;
  FilterValue value;
};

// Throws std::invalid_argument naming the table and the column when `table` has no such column
// ("id" is a column of every table).
void checkFilterColumn(const TableDefinition& table, const ColumnFilter& filter);

}  // namespace vornix
