// Walks the rows of a table that match an optional one-column filter, as keyed containers for
// the row decoder: the sync glue's forEachRow (strict reads of synced rows, errors that name the
// row) with the filter as its condition.
#pragma once

#include "vornix/sqlite.h"

#include <functional>
#include <optional>

#include "vornix/records/core/keyed_container.h"
#include "vornix/host/column_filter.h"
#include "vornix/records/core/table_definition.h"

namespace vornix::internal {

// Every row of `table` (or those `filter` matches) in scan order; the container is valid only
// during the call. A row that does not decode throws its error with the table, row and id.
void forEachMatchingRow(sqlite3* db, const TableDefinition& table,
                        const std::optional<ColumnFilter>& filter,
                        const std::function<void(const KeyedDecodingContainer& row)>& visit);

}  // namespace vornix::internal
