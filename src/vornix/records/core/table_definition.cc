/*
 * Builds table definitions from a record's keys, names the column and value types, and keeps a
 * process-wide count of the definitions built.
 */
#include "vornix/records/core/table_definition.h"

#include <atomic>
#include <utility>

namespace vornix {
namespace {

// Atomic so that builds on different threads lose no increment. Relaxed order is enough because
// the count guards no other data.
std::atomic<std::size_t> definitionsBuilt{0};

}  // namespace

std::string_view columnTypeName(ColumnType type) noexcept {
  switch (type) {
    case ColumnType::text: return "TEXT";
    case ColumnType::integer: return "INTEGER";
    case ColumnType::real: return "REAL";
  }
  // Reached only by a value that matches no case, such as one cast from an integer.
  return "TEXT";
}

std::string_view valueTypeName(ValueType type) noexcept {
  switch (type) {
    case ValueType::text: return "text";
    case ValueType::boolean: return "a boolean";
    case ValueType::integer: return "an integer";
    case ValueType::real: return "a real";
    case ValueType::date: return "a date";
  }
  return "text";
}

std::vector<ColumnDefinition> columnsExceptId(const RecordKeys& keys) {
  std::vector<ColumnDefinition> columns;
  // The id key is skipped, so this bound is never exceeded and the vector does not regrow.
  columns.reserve(keys.keys.size());
  for (const KeyInfo& key : keys.keys) {
    if (key.text != "id") {
      columns.push_back(ColumnDefinition{std::string(key.text), key.columnType});
    }
  }
  return columns;
}

TableDefinition makeTableDefinition(std::string name, std::vector<ColumnDefinition> columns,
                                    bool localOnly) {
  definitionsBuilt.fetch_add(1, std::memory_order_relaxed);
  TableDefinition definition;
  definition.name = std::move(name);
  definition.columns = std::move(columns);
  definition.localOnly = localOnly;
  return definition;
}

std::size_t tableDefinitionsBuilt() noexcept {
  return definitionsBuilt.load(std::memory_order_relaxed);
}

}  // namespace vornix
