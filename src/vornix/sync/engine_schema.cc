/*
 * Turns table definitions into the engine's schema JSON. Both engineSchemaJson overloads end in
 * one path: record types are reduced to their table definitions, each definition becomes an object
 * through engineTableJson, and the collected array is serialized once under "tables". No state is
 * kept between calls, and the order of the input decides the order of the output.
 */
#include "vornix/sync/engine_schema.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <vector>

namespace vornix {
namespace {

// Looks a column up by name, because an index names its columns without repeating their types.
ColumnType typeOfColumn(const TableDefinition& table, const std::string& name) {
  for (const ColumnDefinition& column : table.columns) {
    if (column.name == name) {
      return column.type;
    }
  }
  return ColumnType::text;  // "id", the only column not listed, is text
}

// Gives an empty array for a table without indexes, so the "indexes" member is still written.
// Columns keep the order of the index definition, which need not be the table's.
boost::json::array indexesJson(const TableDefinition& table) {
  boost::json::array indexes;
  for (const IndexDefinition& index : table.indexes) {
    boost::json::array columns;
    for (const IndexedColumn& column : index.columns) {
      columns.push_back(
          boost::json::object{{"name", column.name},
                              {"ascending", column.ascending},
                              {"type", columnTypeName(typeOfColumn(table, column.name))}});
    }
    indexes.push_back(boost::json::object{{"name", index.name}, {"columns", std::move(columns)}});
  }
  return indexes;
}

// false, true (every column) or the list of columns whose previous values the engine keeps.
boost::json::value includeOldJson(const std::optional<TrackPreviousValuesOptions>& options) {
  if (!options) {
    return false;
  }
  // Tracking without a filter means every column. A filter that is present but empty is a
  // different case and gives an empty array.
  if (!options->columnFilter) {
    return true;
  }
  boost::json::array columns;
  for (const std::string& column : *options->columnFilter) {
    columns.push_back(boost::json::string(column));
  }
  return columns;
}

}  // namespace

boost::json::object engineTableJson(const TableDefinition& table) {
  boost::json::array columns;
  for (const ColumnDefinition& column : table.columns) {
    columns.push_back(
        boost::json::object{{"name", column.name}, {"type", columnTypeName(column.type)}});
  }
  // Members are written in insertion order: the engine's own field order.
  boost::json::object json;
  json["name"] = table.name;
  // The member is written as null when there is no override, rather than left out.
  json["view_name"] = table.viewNameOverride ? boost::json::value(*table.viewNameOverride)
                                             : boost::json::value(nullptr);
  json["local_only"] = table.localOnly;
  json["insert_only"] = table.insertOnly;
  json["columns"] = std::move(columns);
  json["indexes"] = indexesJson(table);
  json["include_metadata"] = table.trackMetadata;
  json["include_old"] = includeOldJson(table.trackPreviousValues);
  // The && tests the optional before it is dereferenced, so a table that tracks no previous values
  // gets false here.
  json["include_old_only_when_changed"] =
      table.trackPreviousValues && table.trackPreviousValues->onlyWhenChanged;
  json["ignore_empty_update"] = table.ignoreEmptyUpdates;
  return json;
}

std::string engineSchemaJson(std::span<const RecordType> types) {
  // The other overload needs the definitions side by side in memory, while each type only hands
  // out a reference to its own, so they are copied here. The explicit span below selects that
  // overload.
  std::vector<TableDefinition> tables;
  tables.reserve(types.size());
  for (const RecordType& type : types) {
    tables.push_back(type.table());
  }
  return engineSchemaJson(std::span<const TableDefinition>(tables));
}

std::string engineSchemaJson(std::span<const TableDefinition> tables) {
  boost::json::array json;
  for (const TableDefinition& table : tables) {
    json.push_back(engineTableJson(table));
  }
  return boost::json::serialize(boost::json::object{{"tables", std::move(json)}});
}

}  // namespace vornix
