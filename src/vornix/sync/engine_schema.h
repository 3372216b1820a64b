// The sync engine's schema JSON for a set of record types: one table per type, with the columns of
// its table definition in coding-key order and its flags. This is the text that the engine core's
// `powersync_replace_schema` takes.
//
//   std::string json = vornix::engineSchemaJson(vornix::allRecordTypes().types());
//   //
//   {"tables":[{"name":"app_assets","view_name":null,"local_only":false,...,"columns":[...]},...]}
//
// Tables come in the order given (the registry's: by type name), so the same types always give
// the same text.
#pragma once

#include <boost/json/object.hpp>
#include <span>
#include <string>

#include "vornix/records/core/table_definition.h"
#include "vornix/sync/record_registry.h"

namespace vornix {

// One table of the engine schema, every field from the definition. `direct` has no counterpart
// in this engine's schema and is not written.
boost::json::object engineTableJson(const TableDefinition& table);

// {"tables":[...]} with one entry per type, compact.
std::string engineSchemaJson(std::span<const RecordType> types);
// The same for table definitions that need not belong to a record type of the registry.
std::string engineSchemaJson(std::span<const TableDefinition> tables);

}  // namespace vornix
