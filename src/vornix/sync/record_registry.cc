/*
 * Orders the record types by name, rejects ambiguous names and looks entries up. The constructor's
 * check is what lets find return the first match.
 */
#include "vornix/sync/record_registry.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "vornix/records/all_record_types.h"

namespace vornix {

CodingKeyRef RecordType::idKey() const {
  for (std::size_t index = 0; index < keys->keys.size(); ++index) {
    if (keys->keys[index].text == "id") {
      return CodingKeyRef{keys, index};
    }
  }
  // Every record type has a required text id; the generator rejects a schema entry without one.
  throw std::logic_error(std::string(typeName) + " has no coding key \"id\"");
}

RecordRegistry::RecordRegistry(std::vector<RecordType> types) : types_(std::move(types)) {
  std::sort(types_.begin(), types_.end(),
            [](const RecordType& a, const RecordType& b) { return a.typeName < b.typeName; });
  // Type and table names share one set because find accepts either: a table name equal to some
  // type name would make a lookup ambiguous, so it is refused too.
  std::unordered_set<std::string_view> names;
  for (const RecordType& type : types_) {
    if (!names.insert(type.typeName).second || !names.insert(type.tableName()).second) {
      throw std::logic_error("record registry: " + std::string(type.typeName) +
                             " repeats a type or table name");
    }
  }
}

const RecordType* RecordRegistry::find(std::string_view typeOrTableName) const {
  for (const RecordType& type : types_) {
    if (type.typeName == typeOrTableName || type.tableName() == typeOrTableName) {
      return &type;
    }
  }
  return nullptr;
}

const RecordRegistry& allRecordTypes() {
  // Built on the first call and shared afterwards; C++ makes this initialization thread-safe. A
  // repeated name therefore throws from that call.
  static const RecordRegistry registry =
      RecordRegistry::of<AllRecordTypes>();
  return registry;
}

}  // namespace vornix
