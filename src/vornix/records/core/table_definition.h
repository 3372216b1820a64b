// The definition of one table as the sync engine takes it: name, columns with column types,
// indexes and flags. Every record type builds its own once (`R::table()`); see
// storage_contracts.h for how names are formed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vornix/records/core/column_type.h"

namespace vornix {

struct ColumnDefinition {
  std::string name;
  ColumnType type;

  friend bool operator==(const ColumnDefinition&, const ColumnDefinition&) = default;
};

struct IndexedColumn {
  std::string name;
  bool ascending = true;

  friend bool operator==(const IndexedColumn&, const IndexedColumn&) = default;
};

struct IndexDefinition {
  std::string name;
  std::vector<IndexedColumn> columns;

  friend bool operator==(const IndexDefinition&, const IndexDefinition&) = default;
};

// How the engine records previous values of updated rows.
struct TrackPreviousValuesOptions {
  std::optional<std::vector<std::string>> columnFilter;  // absent: every column
  bool onlyWhenChanged = false;

  friend bool operator==(const TrackPreviousValuesOptions&,
                         const TrackPreviousValuesOptions&) = default;
};

// Fields in the order in which the sync engine's table constructor takes them.
struct TableDefinition {
  std::string name;
  std::vector<ColumnDefinition> columns;  // coding-key order, never "id"
  std::vector<IndexDefinition> indexes;
  bool localOnly = false;
  bool insertOnly = false;
  std::optional<std::string> viewNameOverride;
  bool trackMetadata = false;
  std::optional<TrackPreviousValuesOptions> trackPreviousValues;
  bool ignoreEmptyUpdates = false;
  bool direct = false;

  friend bool operator==(const TableDefinition&, const TableDefinition&) = default;
};

// One column per key except "id", in key order.
std::vector<ColumnDefinition> columnsExceptId(const RecordKeys& keys);

// The definition this library gives every table: no indexes, every other flag at its default.
TableDefinition makeTableDefinition(std::string name, std::vector<ColumnDefinition> columns,
                                    bool localOnly);

// How many table definitions this process has built so far (each record type builds one).
std::size_t tableDefinitionsBuilt() noexcept;

}  // namespace vornix
