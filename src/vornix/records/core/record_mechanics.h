// The mechanics every record shares, written once over its attribute table (attribute_table.h):
// decoding from and encoding into a keyed container (JSON, SQLite rows, key-value objects),
// reading one member of a JSON object straight into the record, equality, hashing and one-field
// copies. A generated record's member functions are one call each into these:
//
//   Device Device::decode(const vornix::KeyedDecodingContainer& from) {
//     return vornix::internal::decodeRecord<Device>(from);
//   }
//
// Each mechanic walks the table with a fold over its entries, so every attribute is a step of its
// own with its member, key and rules known at compile time: after inlining, the code is what one
// would write out attribute by attribute. Coding-key order (decoding, encoding, JSON members) is
// derived from the table's keys; field order (equality, hashing) is the table's own.
//
// Generated sources include this header; record headers include only attribute_table.h. All
// functions are stateless: safe from any thread for records that no other thread changes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vornix/platform/date.h"
#include "vornix/platform/hasher.h"
#include "vornix/records/core/attribute_table.h"
#include "vornix/records/core/coding_keys.h"
#include "vornix/records/core/column_type.h"
#include "vornix/records/core/keyed_container.h"
#include "vornix/records/core/record_support.h"

namespace vornix::internal {

template <class Value>
constexpr ValueType valueTypeOf() noexcept {
  if constexpr (std::is_same_v<Value, std::string>) {
    return ValueType::text;
  } else if constexpr (std::is_same_v<Value, bool>) {
    return ValueType::boolean;
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    return ValueType::integer;
  } else if constexpr (std::is_same_v<Value, double>) {
    return ValueType::real;
  } else {
    static_assert(std::is_same_v<Value, Date>, "an attribute is a text, bool, int64, real or date");
    return ValueType::date;
  }
}

// For each coding key (by position), the index in the table of its attribute. The key table
// (kCodingKeyTable) and the attribute table are generated side by side; they are checked against
// each other here, so a generator fault is a compile error instead of a record read wrongly.
template <class Record>
constexpr auto makeKeyOrder() {
  constexpr std::size_t keyCount = Record::kCodingKeyTable.size();
  std::array<std::size_t, keyCount> order{};
  std::array<bool, keyCount> seen{};
  std::size_t index = 0;
  bool consistent = true;
  forEachAttribute<Record>([&](const auto& attribute) {
    using Attr = std::remove_cvref_t<decltype(attribute)>;
    if (attribute.coded()) {
      const std::size_t at = position(*attribute.key);
      const KeyInfo& info = Record::kCodingKeyTable[at];
      consistent = consistent && !seen[at] && info.required == Attr::kRequired &&
                   info.valueType == valueTypeOf<typename Attr::Value>() &&
                   (!attribute.textOrJson() || info.valueType == ValueType::text);
      seen[at] = true;
      order[at] = index;
    }
    ++index;
  });
  for (bool each : seen) {
    consistent = consistent && each;
  }
  if (!consistent) {
    throw "the attribute table and the coding-key table of the record disagree";
  }
  return order;
}

template <class Record>
inline constexpr auto kKeyOrder = makeKeyOrder<Record>();

// The attribute of Record's coding key at `position`.
template <class Record, std::size_t keyIndex>
inline constexpr const auto& kAttributeOfKey =
    std::get<kKeyOrder<Record>[keyIndex]>(kAttributesOf<Record>);

// Calls function(attribute) for every coded attribute of Record, in coding-key order.
template <class Record, class Function>
void forEachCodedAttribute(Function&& function) {
  [&]<std::size_t... keyIndex>(std::index_sequence<keyIndex...>) {
    (function(kAttributeOfKey<Record, keyIndex>), ...);
  }(std::make_index_sequence<kKeyOrder<Record>.size()>());
}

// --- decoding and encoding -----------------------------------------------------------------

template <class Attr>
auto decodeAttribute(const KeyedDecodingContainer& from, const Attr& attribute) {
  using Value = typename Attr::Value;
  const CodingKeyRef key = keyRef(*attribute.key);
  if constexpr (Attr::kRequired) {
    static_assert(std::is_same_v<Value, std::string>, "only a text can be required");
    return from.decodeText(key);
  } else if constexpr (std::is_same_v<Value, std::string>) {
    return attribute.textOrJson() ? decodeTextOrJsonIfPresent(from, key)
                                  : from.decodeIfPresent<Value>(key);
  } else {
    return from.decodeIfPresent<Value>(key);
  }
}

// Reads every key in coding-key order; the first failure ends decoding. Attributes without a
// coding key stay absent.
template <class Record>
Record decodeRecord(const KeyedDecodingContainer& from) {
  Record record = RecordAccess::blank<Record>();
  forEachCodedAttribute<Record>([&](const auto& attribute) {
    record.*attribute.member = decodeAttribute(from, attribute);
  });
  return record;
}

// Writes id and every present attribute in coding-key order; absent ones are left out.
template <class Record>
void encodeRecord(const Record& record, KeyedEncodingContainer& to) {
  forEachCodedAttribute<Record>([&](const auto& attribute) {
    const auto& value = record.*attribute.member;
    if constexpr (std::remove_cvref_t<decltype(attribute)>::kRequired) {
      to.encode(keyRef(*attribute.key), value);
    } else if (value) {
      to.encode(keyRef(*attribute.key), *value);
    }
  });
}

// --- reading a JSON member -----------------------------------------------------------------

// Reads the value at `from` into the attribute of the coding key at `keyIndex`. Reader is the
// JSON reader's FlatObjectReader (vornix/containers/internal/flat_object_reader.h), a template
// parameter here so that the record model needs no header of the containers.
template <class Record, class Reader, std::size_t keyIndex>
bool readJsonAttribute(Record& record, Reader& from) {
  constexpr const auto& attribute = kAttributeOfKey<Record, keyIndex>;
  if constexpr (attribute.textOrJson()) {
    return from.readTextOrJson(record.*attribute.member);
  } else {
    return from.read(record.*attribute.member);
  }
}

// One member of a JSON object, by the position of its coding key: one indirect call through a
// table of readers, one per key. An unknown position reads nothing and declines.
template <class Record, class Reader>
bool readJsonMember(Record& record, Reader& from, std::size_t codingKey) {
  using ReadOne = bool (*)(Record&, Reader&);
  static constexpr auto kReaders = []<std::size_t... keyIndex>(std::index_sequence<keyIndex...>) {
    return std::array<ReadOne, sizeof...(keyIndex)>{
        &readJsonAttribute<Record, Reader, keyIndex>...};
  }(std::make_index_sequence<kKeyOrder<Record>.size()>());
  return codingKey < kReaders.size() && kReaders[codingKey](record, from);
}

// --- equality, hashing, copies -------------------------------------------------------------

// The compared attributes in field order: texts by canonical equivalence, reals numerically,
// dates by instant (attributeEquals).
template <class Record>
bool recordsEqual(const Record& a, const Record& b) {
  return std::apply(
      [&](const auto&... attribute) {
        return ((!attribute.compared() ||
                 attributeEquals(a.*attribute.member, b.*attribute.member)) &&
                ...);
      },
      kAttributesOf<Record>);
}

// The compared attributes in field order, consistent with recordsEqual.
template <class Record>
void hashRecord(const Record& record, Hasher& hasher) {
  forEachAttribute<Record>([&](const auto& attribute) {
    if (attribute.compared()) {
      hashAttribute(hasher, record.*attribute.member);
    }
  });
}

// A copy of `record` with one member set to `value`.
template <class Record, class Member>
Record copyWith(const Record& record, Member Record::*member, Member value) {
  Record copy(record);
  copy.*member = std::move(value);
  return copy;
}

}  // namespace vornix::internal
