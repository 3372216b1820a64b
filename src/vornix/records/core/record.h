// What a generated record header needs and nothing more: the attribute table's types, the
// coding-key operations, the storage contracts and the keyed-container interfaces, with the
// key-value object only declared. The mechanics the generated sources call (decoding, encoding,
// equality, hashing over the attribute table) are in record_mechanics.h; the containers themselves
// are in vornix/containers/. So a file that uses one record parses neither Boost.JSON nor SQLite.
#pragma once

#include "vornix/records/core/attribute_table.h"
#include "vornix/records/core/coding_keys.h"
#include "vornix/records/core/condition.h"
#include "vornix/records/core/keyed_container.h"
#include "vornix/records/core/required.h"
#include "vornix/records/core/storage_contracts.h"
#include "vornix/records/core/table_definition.h"

namespace vornix {

class KeyValueObject;  // vornix/containers/key_value_object.h

namespace internal {
// Reading JSON text straight into records: vornix/containers/internal/flat_object_reader.h.
class FlatObjectReader;
struct JsonRecordAccess;
}  // namespace internal

}  // namespace vornix
