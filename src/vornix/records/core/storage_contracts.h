// The storage contracts that record types take part in, as concepts and traits with provided
// operations. A record type opts into a contract with a trait or by having the member the
// contract requires; the operations below are the same for every conformer.
//
// - TableRepresenting: static `table()`, the type's TableDefinition.
// - DatabaseStorable: decoding, encoding, hashing, identity (`id()`), `updatedAt()` and the static
//   `tableName()`. Provided: `schema<T>()`, `schemaLessTableName<T>()`, and `asDictionary(record)`
//   beside the key-value object it gives (vornix/containers/key_value_object.h).
// - DatabaseModuleStorable: a DatabaseStorable type whose table name is
//   `schema + "_" + schemaLessTableName` (`databaseModuleTableName<T>()`), unless it declares its own.
// - UpdatedAtProtocol / CreatedAtProtocol: read access to `updatedAt()` / `createdAt()`. Only the
//   types that adopt CreatedAtProtocol offer it, although more records have a `createdAt`.
// - TableSchemaIterable: a coding-key enumeration with `type` and `allExceptId` (coding_keys.h).
// - OptionalEncodingReflectable: a record that encodes and names its coding-key enumeration.
// - ModuleModelRepresentable: a DatabaseStorable type with a read-only `moduleName()`; the
//   default comes from `ModuleNameFromTypeName`.
//
// Names: `schema` is the snake_case of the type's namespace ("vorn_erp_core", "vorn_user_core");
// `schemaLessTableName` the snake_case of the type's own name plus "s" unless it ends in "s"
// ("VornErpCore.WidgetStateTransition" -> "widget_state_transitions").
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vornix/records/core/keyed_container.h"
#include "vornix/platform/date.h"
#include "vornix/platform/hasher.h"
#include "vornix/records/core/coding_keys.h"
#include "vornix/records/core/names.h"
#include "vornix/records/core/table_definition.h"

namespace vornix {

// Traits a record type sets to take part in a contract that has no member of its own to check.
template <class T>
inline constexpr bool kAdoptsDatabaseModuleStorable = false;
template <class T>
inline constexpr bool kAdoptsCreatedAtProtocol = false;
template <class T>
inline constexpr bool kAdoptsOptionalEncodingReflectable = false;

template <class T>
concept TableRepresenting = requires {
  { T::table() } -> std::same_as<const TableDefinition&>;
};

template <class T>
concept UpdatedAtProtocol = requires(const T& record) {
  { record.updatedAt() } -> std::convertible_to<std::optional<Date>>;
};

template <class T>
concept CreatedAtProtocol = kAdoptsCreatedAtProtocol<T> && requires(const T& record) {
  { record.createdAt() } -> std::convertible_to<std::optional<Date>>;
};

template <class K>
concept TableSchemaIterable = CodingKeyEnumeration<K>;

template <class T>
concept DatabaseStorable =
    UpdatedAtProtocol<T> && std::equality_comparable<T> &&
    requires(const T& record, const KeyedDecodingContainer& from, KeyedEncodingContainer& to,
             Hasher& hasher) {
      typename T::CodingKeys;
      requires CodingKeyEnumeration<typename T::CodingKeys>;
      { T::kTypeName } -> std::convertible_to<std::string_view>;
      { T::decode(from) } -> std::same_as<T>;
      record.encode(to);
      record.hashInto(hasher);
      { record.id() } -> std::convertible_to<const std::string&>;
      { T::tableName() } -> std::convertible_to<std::string>;
    };

template <class T>
concept DatabaseModuleStorable = DatabaseStorable<T> && kAdoptsDatabaseModuleStorable<T>;

template <class T>
concept OptionalEncodingReflectable =
    kAdoptsOptionalEncodingReflectable<T> && requires(const T& record, KeyedEncodingContainer& to) {
      record.encode(to);
      requires CodingKeyEnumeration<typename T::CodingKeys>;
    };

template <class T>
concept ModuleModelRepresentable = DatabaseStorable<T> && requires(const T& value) {
  { value.moduleName() } -> std::convertible_to<std::optional<std::string>>;
};

namespace internal {
std::string schemaOfQualifiedName(std::string_view qualifiedName);
std::string schemaLessTableNameOfQualifiedName(std::string_view qualifiedName);
}  // namespace internal

template <class T>
std::string schema() {
  return internal::schemaOfQualifiedName(T::kTypeName);
}

template <class T>
std::string schemaLessTableName() {
  return internal::schemaLessTableNameOfQualifiedName(T::kTypeName);
}

template <class T>
std::string databaseModuleTableName() {
  return schema<T>() + "_" + schemaLessTableName<T>();
}

// The hash value of a record: a fresh platform hasher fed the record.
template <class T>
std::size_t hashValue(const T& value) noexcept {
  return HashByHasher<T>{}(value);
}

// Gives `moduleName()` from the type's qualified name (see names.h), for types that take part in
// ModuleModelRepresentable and do not compute their own.
template <class Derived>
class ModuleNameFromTypeName {
 public:
  std::optional<std::string> moduleName() const {
    return moduleNameFromQualifiedName(qualifiedTypeName<Derived>());
  }
};

}  // namespace vornix
