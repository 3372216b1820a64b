// The steps on one attribute value that the record mechanics (record_mechanics.h) take:
// equality and hashing by the record model's rules, and the text-or-JSON decoding rule. Generated
// sources include it through record_mechanics.h; generated headers include the lighter record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vornix/records/core/coding_error.h"
#include "vornix/records/core/keyed_container.h"
#include "vornix/platform/date.h"
#include "vornix/platform/hasher.h"
#include "vornix/platform/text.h"
#include "vornix/records/core/coding_keys.h"
#include "vornix/records/core/required.h"
#include "vornix/records/core/storage_contracts.h"
#include "vornix/records/core/table_definition.h"

namespace vornix {

// Equality of attribute values: texts by canonical equivalence, reals numerically (0.0 == -0.0,
// NaN equals nothing), dates by instant. Two absent values are equal; absent and present are not.
inline bool attributeEquals(const std::string& a, const std::string& b) {
  return text::canonicallyEqual(a, b);
}
inline bool attributeEquals(bool a, bool b) noexcept { return a == b; }
inline bool attributeEquals(std::int64_t a, std::int64_t b) noexcept { return a == b; }
inline bool attributeEquals(double a, double b) noexcept { return a == b; }
inline bool attributeEquals(Date a, Date b) noexcept { return a == b; }

template <class T>
bool attributeEquals(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  return !a.has_value() || attributeEquals(*a, *b);
}

// Hashing of attribute values, consistent with attributeEquals. An optional feeds the byte 0 when
// absent, or the byte 1 and then its value. A text that needs normalising may throw
// std::bad_alloc.
inline void hashAttribute(Hasher& hasher, const std::string& value) {
  hasher.combineText(value);
}
inline void hashAttribute(Hasher& hasher, bool value) noexcept { hasher.combineBool(value); }
inline void hashAttribute(Hasher& hasher, std::int64_t value) noexcept {
  hasher.combineInt64(value);
}
inline void hashAttribute(Hasher& hasher, double value) noexcept { hasher.combineDouble(value); }
inline void hashAttribute(Hasher& hasher, Date value) noexcept { value.hashInto(hasher); }

template <class T>
void hashAttribute(Hasher& hasher, const std::optional<T>& value) {
  if (!value.has_value()) {
    hasher.combineByte(0);
    return;
  }
  hasher.combineByte(1);
  hashAttribute(hasher, *value);
}

// Text-or-JSON rule: a text value is kept unchanged; any other value becomes its compact JSON text
// with object keys sorted; a missing key or null gives std::nullopt. A value that cannot be written
// as JSON fails the decoding (DecodingError, data corrupted) under the key.
std::optional<std::string> decodeTextOrJsonIfPresent(const KeyedDecodingContainer& from,
                                                     CodingKeyRef key);

// The set of column names of a record type's file-id fields.
template <CodingKeyEnumeration E>
std::unordered_set<std::string> keyStrings(const std::unordered_set<E>& keys) {
  std::unordered_set<std::string> strings;
  for (E key : keys) {
    strings.emplace(rawValue(key));
  }
  return strings;
}

}  // namespace vornix
