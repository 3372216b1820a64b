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

// One coding key: its text (key and column name), its column type, and whether decoding
// requires it (a required text).
struct KeyInfo {
  std::string_view text;
  ColumnType columnType;
  bool required;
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
  std::string_view recordType() const noexcept { return record->recordType; }
};

}  // namespace vornix
