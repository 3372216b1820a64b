// The library's two domains as VornSchemaRepresentable values, ready for connect: their names,
// their tables' definitions and a version derived from those definitions, so a change to any
// table (a column, a type, a flag) changes it without anyone remembering to bump it.
//
//   const vornix::VornSchema& erp = vornix::VornSchema::erp();   // "vorn_erp_core", 15 tables
//   vornix::syncWait(sync.connect(erp.tables()));
//   if (erp.version() != storedVersion) { ... }                  // the tables changed
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vornix/contracts/sync_contracts.h"
#include "vornix/records/core/table_definition.h"

namespace vornix {

class VornSchema final : public VornSchemaRepresentable {
 public:
  VornSchema(std::string name, std::vector<TableDefinition> tables);

  // "vorn_erp_core": the 15 tables of VornErpCore.
  static const VornSchema& erp();
  // "vorn_user_core": the 26 tables of VornUserCore (the file record's among them).
  static const VornSchema& user();

  std::string name() const override { return name_; }
  std::vector<TableDefinition> tables() const override { return tables_; }
  std::int64_t version() const override { return version_; }

 private:
  std::string name_;
  std::vector<TableDefinition> tables_;
  std::int64_t version_;
};

// A 63-bit FNV-1a hash of every field of every definition, in order: the same in every process
// and on every machine, and different as soon as a table differs. Never negative.
std::int64_t schemaVersion(std::span<const TableDefinition> tables);

}  // namespace vornix
