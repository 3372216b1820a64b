// Column types of the local database's tables and the static description of a record type's
// coding keys. A record type's generated `CodingKeys` owns one `RecordKeys` table; containers
// receive `CodingKeyRef`s into it, which tell them the key's text, its position in coding-key
// order and the record type it belongs to (so every error can name both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vornix {

// The SQLite storage class a column is declared with.
enum class ColumnType : std::uint8_t { text, integer, real };

std::string_view columnTypeName(ColumnType type) noexcept;  // "TEXT", "INTEGER", "REAL"

// The C++ type of an attribute: std::string, bool, std::int64_t, double or vornix::Date. A
// boolean may sit in a text column ("0"/"1"), a date always does.
enum class ValueType : std::uint8_t { text, boolean, integer, real, date };

std::string_view valueTypeName(ValueType type) noexcept;  // "text", "a boolean", ...

// One coding key: its text (key and column name), its column type, whether decoding requires
// it (a required text), and its attribute's value type.
struct KeyInfo {
  std::string_view text;
  ColumnType columnType;
  bool required;
  ValueType valueType;
};

// All coding keys of one record type, in coding-key order.
struct RecordKeys {
  std::string_view recordType;  // qualified name, e.g. "VornUserCore.File"
  std::span<const KeyInfo> keys;
};

// One coding key of one record type, as handed to keyed containers.
struct CodingKeyRef {
  const RecordKeys* record;
  std::size_t index;  // position in coding-key order

  std::string_view text() const noexcept { return record->keys[index].text; }
  ColumnType columnType() const noexcept { return record->keys[index].columnType; }
  ValueType valueType() const noexcept { return record->keys[index].valueType; }
  std::string_view recordType() const noexcept { return record->recordType; }
};

}  // namespace vornix
