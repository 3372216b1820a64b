// The registry of record types: one type-erased entry per record type (its qualified name, coding
// keys, table definition and a transcoding function), so that sync code and tools can walk every
// type without naming it. The entries come from the generated `std::tuple` lists of each schema
// (`VornErpCore::RecordTypesErp`, ...); nothing lists the types by hand.
//
//   const vornix::RecordRegistry& registry = vornix::allRecordTypes();   // all 41, by type name
//   const vornix::RecordType* type = registry.find("vorn_erp_core_projects");
//   type->transcode(vornix::JsonObjectDecoder(object), rowEncoder);      // decode, then encode
//
// `transcode` decodes a record of the type from one container and encodes it into another, so
// import (JSON to row), export (row to JSON) and validation (JSON to JSON) share one path. It
// throws what the record's decoding and encoding throw, and writes nothing before decoding is done.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vornix/records/core/keyed_container.h"
#include "vornix/records/core/coding_keys.h"
#include "vornix/records/core/table_definition.h"

namespace vornix {

struct RecordType {
  std::string_view typeName;  // qualified, e.g. "VornErpCore.Project"
  const RecordKeys* keys;     // every coding key, in coding-key order
  const TableDefinition& (*table)();
  void (*transcode)(const KeyedDecodingContainer& from, KeyedEncodingContainer& to);

  const std::string& tableName() const { return table().name; }
  // The coding key "id" of the type.
  CodingKeyRef idKey() const;
};

template <class Record>
RecordType recordTypeOf() {
  return RecordType{
      Record::kTypeName,
      &codingKeyTable(typename Record::CodingKeys{}),
      &Record::table,
      [](const KeyedDecodingContainer& from, KeyedEncodingContainer& to) {
        Record::decode(from).encode(to);
      },
  };
}

namespace internal {
template <class Tuple>
struct TupleRecordTypes;

template <class... Records>
struct TupleRecordTypes<std::tuple<Records...>> {
  static void appendTo(std::vector<RecordType>& types) {
    (types.push_back(recordTypeOf<Records>()), ...);
  }
};
}  // namespace internal

class RecordRegistry {
 public:
  // The entries of every record type of the given generated tuples, ordered by type name.
  template <class... Tuples>
  static RecordRegistry of() {
    std::vector<RecordType> types;
    (internal::TupleRecordTypes<Tuples>::appendTo(types), ...);
    return RecordRegistry(std::move(types));
  }

  // Orders the entries by type name; a type name or table name given twice is a programming
  // error (std::logic_error).
  explicit RecordRegistry(std::vector<RecordType> types);

  std::span<const RecordType> types() const noexcept { return types_; }
  std::size_t size() const noexcept { return types_.size(); }

  // The type with this qualified name ("VornErpCore.Project") or table name
  // ("vorn_erp_core_projects"), or nullptr. Exact, case-sensitive.
  const RecordType* find(std::string_view typeOrTableName) const;

 private:
  std::vector<RecordType> types_;
};

// Every record type of the library (both domains and the file record), built once.
const RecordRegistry& allRecordTypes();

}  // namespace vornix
