// Operations on coding-key enumerations and on enumerations with text raw values.
//
// Every record type nests `enum class CodingKeys`, one case per coded attribute in coding-key
// order. A case is a plain enumerator, so it is constexpr, switchable and comparable; its
// std::hash is the hash of its text, for `std::unordered_set`. Its text and column type come from
// the record's key table, reached through the hook `codingKeyTable(CodingKeys)` that the
// generated record declares. The operations here work on any such enumeration:
//
//   using Keys = VornUserCore::File::CodingKeys;
//   vornix::rawValue(Keys::fileSize);                  // "file_size"
//   vornix::type(Keys::fileSize);                      // ColumnType::integer
//   vornix::fromRawValue<Keys>("file_size");           // Keys::fileSize; "fileSize" gives nullopt
//   for (Keys key : vornix::allCases<Keys>()) { ... }  // coding-key order
//
// Enumerations with text raw values (`VornErpCore::Thread::AgentStatus`, `OrganizationType`, ...)
// work the same way through the hook `rawValueTable(E)`: `rawValue`, `fromRawValue`, `allCases`.
// Lookups by text are exact and case-sensitive; a text that names no case gives std::nullopt.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vornix/platform/hasher.h"
#include "vornix/records/core/column_type.h"
#include "vornix/records/core/table_definition.h"

namespace vornix {

// An enumeration whose cases are a record type's coding keys.
template <class E>
concept CodingKeyEnumeration = std::is_enum_v<E> && requires(E key) {
  { codingKeyTable(key) } -> std::same_as<const RecordKeys&>;
};

// An enumeration whose cases have text raw values.
template <class E>
concept RawValueEnumeration = std::is_enum_v<E> && requires(E value) {
  { rawValueTable(value) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <class E>
constexpr std::size_t position(E value) noexcept {
  return static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(value));
}

namespace internal {

// Every case of E, in declaration order: the enumerators 0 to count - 1.
template <class E>
std::vector<E> enumerateCases(std::size_t count) {
  std::vector<E> cases;
  cases.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    cases.push_back(static_cast<E>(index));
  }
  return cases;
}

// The first case whose text equals `text` exactly, in declaration order.
template <class E, class Entry, class TextOf>
std::optional<E> caseWithText(std::span<const Entry> entries, std::string_view text,
                              TextOf textOf) noexcept {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (textOf(entries[index]) == text) {
      return static_cast<E>(index);
    }
  }
  return std::nullopt;
}

}  // namespace internal

// --- coding keys -------------------------------------------------------------------------------

template <CodingKeyEnumeration E>
constexpr CodingKeyRef keyRef(E key) noexcept {
  return CodingKeyRef{&codingKeyTable(key), position(key)};
}

template <CodingKeyEnumeration E>
constexpr std::string_view rawValue(E key) noexcept {
  return keyRef(key).text();
}

template <CodingKeyEnumeration E>
constexpr std::string_view stringValue(E key) noexcept {
  return rawValue(key);
}

// Coding keys of records have no integer value.
template <CodingKeyEnumeration E>
constexpr std::optional<int> intValue(E) noexcept {
  return std::nullopt;
}

template <CodingKeyEnumeration E>
constexpr ColumnType type(E key) noexcept {
  return keyRef(key).columnType();
}

template <CodingKeyEnumeration E>
constexpr std::size_t caseCount() noexcept {
  return codingKeyTable(E{}).keys.size();
}

template <CodingKeyEnumeration E>
std::span<const E> allCases() noexcept {
  static const std::vector<E> cases = internal::enumerateCases<E>(codingKeyTable(E{}).keys.size());
  return cases;
}

template <CodingKeyEnumeration E>
std::optional<E> fromRawValue(std::string_view text) noexcept {
  return internal::caseWithText<E>(codingKeyTable(E{}).keys, text,
                                   [](const KeyInfo& key) { return key.text; });
}

template <CodingKeyEnumeration E>
std::optional<E> fromStringValue(std::string_view text) noexcept {
  return fromRawValue<E>(text);
}

// No integer names a coding key of a record.
template <CodingKeyEnumeration E>
constexpr std::optional<E> fromIntValue(int) noexcept {
  return std::nullopt;
}

// The column definitions of every case except `id`, in coding-key order.
template <CodingKeyEnumeration E>
std::vector<ColumnDefinition> allExceptId() {
  return columnsExceptId(codingKeyTable(E{}));
}

// `CodingKeys(stringValue: "file_size", intValue: nil)`
std::string codingKeyDescription(CodingKeyRef key);

template <CodingKeyEnumeration E>
std::string description(E key) {
  return codingKeyDescription(keyRef(key));
}

template <CodingKeyEnumeration E>
std::string debugDescription(E key) {
  return codingKeyDescription(keyRef(key));
}

// A coding key hashes like its text. Key texts are ASCII, which hashes without allocating.
template <CodingKeyEnumeration E>
void hashInto(Hasher& hasher, E key) noexcept {
  hasher.combineText(rawValue(key));
}

// --- enumerations with raw values --------------------------------------------------------------

template <RawValueEnumeration E>
constexpr std::string_view rawValue(E value) noexcept {
  return std::span<const std::string_view>(rawValueTable(value))[position(value)];
}

template <RawValueEnumeration E>
std::span<const E> allCases() noexcept {
  static const std::vector<E> cases =
      internal::enumerateCases<E>(std::span<const std::string_view>(rawValueTable(E{})).size());
  return cases;
}

template <RawValueEnumeration E>
std::optional<E> fromRawValue(std::string_view text) noexcept {
  return internal::caseWithText<E>(std::span<const std::string_view>(rawValueTable(E{})), text,
                                   [](std::string_view raw) { return raw; });
}

// Hashes by raw value.
template <RawValueEnumeration E>
void hashInto(Hasher& hasher, E value) noexcept {
  hasher.combineText(rawValue(value));
}

// std::hash-compatible hashing through the platform hasher, for records and references. Passes on
// std::bad_alloc from normalising a text.
template <class T>
struct HashByHasher {
  std::size_t operator()(const T& value) const {
    Hasher hasher;
    value.hashInto(hasher);
    return static_cast<std::size_t>(hasher.finalize());
  }
};

}  // namespace vornix

// A coding key hashes like its text in std::hash too, so a set of cases (`fileKeys()`) and a set
// of their texts are built from the same hash values. A partial specialisation rather than one per
// record: it must be visible before a record's own class body builds a set of its keys.
template <vornix::CodingKeyEnumeration E>
struct std::hash<E> {
  std::size_t operator()(E key) const noexcept {
    vornix::Hasher hasher;
    vornix::hashInto(hasher, key);
    return static_cast<std::size_t>(hasher.finalize());
  }
};
