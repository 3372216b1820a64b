/*
 * Builds the library's two schemas by collecting the table definitions that the registered record
 * types describe. The constructor derives the version by hashing those definitions.
 */
#include "vornix/host/schemas.h"

#include <boost/json/serialize.hpp>

#include "vornix/files/all_records.h"
#include "vornix/records/erp/all_records.h"
#include "vornix/records/user/all_records.h"
#include "vornix/sync/engine_schema.h"
#include "vornix/sync/record_registry.h"

namespace vornix {
namespace {

std::vector<TableDefinition> tablesOf(const RecordRegistry& registry) {
  std::vector<TableDefinition> tables;
  for (const RecordType& type : registry.types()) {
    tables.push_back(type.table());
  }
  return tables;
}

}  // namespace

// version_ hashes the member tables_, not the parameter, which has been moved from by then; this
// relies on tables_ being declared before version_.
VornSchema::VornSchema(std::string name, std::vector<TableDefinition> tables)
    : name_(std::move(name)), tables_(std::move(tables)), version_(schemaVersion(tables_)) {}

const VornSchema& VornSchema::erp() {
  // Built on the first call, once even when threads race, and kept, so the reference stays valid
  // until static destruction.
  static const VornSchema schema(
      "vorn_erp_core", tablesOf(RecordRegistry::of<VornErpCore::RecordTypesErp>()));
  return schema;
}

const VornSchema& VornSchema::user() {
  static const VornSchema schema(
      "vorn_user_core",
      tablesOf(RecordRegistry::of<VornUserCore::RecordTypesUser, VornUserCore::RecordTypesFiles>()));
  return schema;
}

std::int64_t schemaVersion(std::span<const TableDefinition> tables) {
  // The engine's JSON of a table holds every field but `direct`, which is added beside it.
  std::uint64_t hash = 14695981039346656037ULL;
  const auto feed = [&](std::string_view text) {
    for (const char c : text) {
      // Without the cast, a byte from 0x80 up would sign-extend where char is signed and change
      // the version between platforms.
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ULL;
    }
  };
  for (const TableDefinition& table : tables) {
    feed(boost::json::serialize(engineTableJson(table)));
    feed(table.direct ? "direct" : "indirect");
  }
  // Dropping the lowest bit clears the sign bit.
  return static_cast<std::int64_t>(hash >> 1);
}

}  // namespace vornix
